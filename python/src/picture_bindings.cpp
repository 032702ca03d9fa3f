// Pictures in notebooks: _repr_svg_ on plans, programs, phases and compiled collectives gives
// the timeline the corvex tool draws for the same thing, or None when there is nothing to draw.
#include "corvex_render/render.hpp"

#include "bindings.hpp"

namespace corvex::python {

namespace {

// The chip every picture is drawn for, built once.
const Topology& chip() {
  static const Topology topology = Topology::c600();
  return topology;
}

// The lanes picture of a timeline, as the tool draws it with this title.
render::Rendered<std::string> svg_text(const render::Rendered<render::Timeline>& timeline,
                                       std::string title) {
  if (!timeline) return std::unexpected{timeline.error()};
  render::PictureOptions options;
  options.title = std::move(title);
  return render::render_svg(*timeline, chip(), options);
}

// The picture as Python gives it: a str, or None when it was refused, so that Jupyter shows the
// repr instead.
std::optional<std::string> python_svg(render::Rendered<std::string>&& svg) {
  if (!svg) return std::nullopt;
  return std::move(*svg);
}

// The same for large things: drawn without the GIL, which is safe as `draw` reads only values
// that Python cannot change.
template <class Draw>
std::optional<std::string> svg_without_gil(Draw draw) {
  std::optional<render::Rendered<std::string>> svg;
  {
    py::gil_scoped_release release;
    svg = draw();
  }
  return python_svg(std::move(*svg));
}

// A title: the timeline's first transfer label, as the tool's summary line words it.
std::string first_label(const render::Rendered<render::Timeline>& timeline) {
  return timeline && !timeline->transfer_labels.empty() ? timeline->transfer_labels.front()
                                                        : std::string{};
}

std::string phase_title(const ExchangePhase& phase) {
  return "exchange phase: " + std::to_string(phase.placements.size()) +
         (phase.placements.size() == 1 ? " transfer, " : " transfers, ") +
         std::to_string(phase.steps.size()) + (phase.steps.size() == 1 ? " step" : " steps");
}

}  // namespace

void bind_pictures(py::module_& m) {
  constexpr const char* doc =
      "The timeline as an SVG document, as the corvex tool draws it; None when it cannot be "
      "drawn.";

  auto plan = py::reinterpret_borrow<py::class_<PlanObject>>(m.attr("Plan"));
  plan.def(
      "_repr_svg_",
      [](const PlanObject& p) -> std::optional<std::string> {
        if (!p.sender_tile || !p.receiver_tile) return std::nullopt;
        const auto timeline =
            render::plan_timeline(chip(), p.plan, *p.sender_tile, *p.receiver_tile);
        return python_svg(svg_text(timeline, first_label(timeline)));
      },
      doc);

  auto multicast = py::reinterpret_borrow<py::class_<MulticastObject>>(m.attr("MulticastPlan"));
  multicast.def(
      "_repr_svg_",
      [](const MulticastObject& p) -> std::optional<std::string> {
        if (!p.sender_tile) return std::nullopt;
        const auto timeline =
            render::multicast_timeline(chip(), p.plan, *p.sender_tile, p.receiver_tiles);
        return python_svg(svg_text(timeline, first_label(timeline)));
      },
      doc);

  auto program = py::reinterpret_borrow<py::class_<ProgramObject>>(m.attr("TileProgram"));
  program.def(
      "_repr_svg_",
      [](const ProgramObject& p) {
        const TileProgram one{p.tile, {p.words.data(), static_cast<std::size_t>(p.words.size())}};
        return python_svg(svg_text(render::programs_timeline(chip(), {&one, 1}),
                                   "tile " + std::to_string(p.tile) + ": " +
                                       std::to_string(one.words.size()) +
                                       (one.words.size() == 1 ? " word" : " words")));
      },
      doc);

  auto phase = py::reinterpret_borrow<py::class_<ExchangePhase>>(m.attr("ExchangePhase"));
  phase.def(
      "_repr_svg_",
      [](const ExchangePhase& p) {
        return svg_without_gil(
            [&] { return svg_text(render::phase_timeline(chip(), p), phase_title(p)); });
      },
      "The timeline as an SVG document, each send labelled by its tile and cycle (the phase "
      "does not hold its transfers); None when it cannot be drawn. Drawn without the GIL.");

  auto collective =
      py::reinterpret_borrow<py::class_<CollectiveProgram>>(m.attr("CollectiveProgram"));
  collective.def(
      "_repr_svg_",
      [](const CollectiveProgram& p) {
        return svg_without_gil([&] {
          std::vector<render::PhaseRun> runs;
          runs.reserve(p.phases.size());
          for (const CollectivePhase& c : p.phases) runs.push_back({&c.phase, c.transfers});
          std::string title = to_string(p.kind) + " by " + to_string(p.algorithm) +
                              (p.shape.empty() ? "" : " " + p.shape) + ": " +
                              std::to_string(p.phases.size()) +
                              (p.phases.size() == 1 ? " phase" : " phases");
          return svg_text(render::phases_timeline(chip(), runs), std::move(title));
        });
      },
      "The timeline of its phases, one after the other, as an SVG document; None when it cannot "
      "be drawn. Drawn without the GIL.");
}

}  // namespace corvex::python
