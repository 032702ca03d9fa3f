// The lane picture: one lane per tile, cycles left to right; and the choice of picture.
#include <algorithm>
#include <map>

#include "corvex/error.hpp"
#include "pictures.hpp"
#include "svg_writer.hpp"

namespace corvex::render {
namespace detail {
namespace {

// The lanes to draw, as indices into the timeline's lanes (lanes added for idle tiles that the
// caller asked for are appended to `extra`), and what the subtitle says about the choice.
Rendered<std::vector<std::size_t>> chosen_lanes(const Timeline& timeline, const Topology& topology,
                                                const PictureOptions& options,
                                                std::vector<Timeline::Lane>& extra,
                                                std::string& note) {
  std::vector<std::size_t> chosen;
  if (!options.tiles.empty()) {
    for (const std::uint16_t tile : options.tiles) {
      const auto it = std::find_if(timeline.lanes.begin(), timeline.lanes.end(),
                                   [&](const Timeline::Lane& lane) { return lane.tile == tile; });
      if (it != timeline.lanes.end()) {
        chosen.push_back(static_cast<std::size_t>(it - timeline.lanes.begin()));
        continue;
      }
      const Result<std::uint16_t> physical = topology.physical(tile);
      if (!physical) return std::unexpected{RenderError{"tiles: " + explain(physical.error())}};
      extra.push_back({tile, *physical});
      chosen.push_back(timeline.lanes.size() + extra.size() - 1);
    }
    note = std::to_string(chosen.size()) + " chosen of " + std::to_string(timeline.lanes.size()) +
           " tiles";
    return chosen;
  }
  for (std::size_t i = 0; i < timeline.lanes.size(); ++i) chosen.push_back(i);
  if (options.max_lanes != 0 && chosen.size() > options.max_lanes) {
    // The critical tiles say why the timeline is as long as it is, the busiest what bounds it,
    // and among equally busy ones those that finish last what holds it up.
    std::stable_sort(chosen.begin(), chosen.end(), [&](std::size_t a, std::size_t b) {
      const Timeline::Lane& x = timeline.lanes[a];
      const Timeline::Lane& y = timeline.lanes[b];
      if (x.critical != y.critical) return x.critical;
      if (x.busy_cycles != y.busy_cycles) return x.busy_cycles > y.busy_cycles;
      return x.finish_cycle > y.finish_cycle;
    });
    chosen.resize(options.max_lanes);
    std::sort(chosen.begin(), chosen.end());
    note = std::to_string(options.max_lanes) + " of " + std::to_string(timeline.lanes.size()) +
           " tiles: the critical, then the busiest and latest";
  }
  return chosen;
}

// Digits of the step labels (font size 10) are at most this wide.
constexpr double DIGIT_WIDTH = 6.4;

// Where each step's label goes: its row (0 the upper, 1 the lower) or NONE when it is left out.
// Labels are placed left to right in the first row where they keep clear of the labels before
// them; a label in the upper row also keeps clear of the lower one, which its dashed line
// crosses. Whatever the number of steps, no two labels overlap.
std::vector<std::size_t> step_label_rows(const std::vector<double>& xs, double right_edge) {
  constexpr double GAP = 5;
  std::vector<std::size_t> rows(xs.size(), NONE);
  double upper_end = -GAP;
  double lower_end = -GAP;
  for (std::size_t step = 0; step < xs.size(); ++step) {
    const double width = DIGIT_WIDTH * static_cast<double>(std::to_string(step).size());
    const double x = xs[step];
    if (x + width > right_edge) continue;
    if (x >= std::max(upper_end, lower_end) + GAP) {
      rows[step] = 0;
      upper_end = x + width;
    } else if (x >= lower_end + GAP) {
      rows[step] = 1;
      lower_end = x + width;
    }
  }
  return rows;
}

// The hover title of a bar.
std::string bar_title(const Timeline& timeline, const Timeline::Bar& bar,
                      const Timeline::Lane& lane) {
  const std::string where =
      " tile " + std::to_string(lane.tile) + " (p" + std::to_string(lane.physical) + ")";
  const std::string cycles = "cycles " + std::to_string(bar.start) + " to " +
                             std::to_string(bar.start + bar.length) + ", " +
                             std::to_string(bar.length) + (bar.length == 1 ? " word" : " words");
  const std::string step =
      timeline.step_starts.size() > 1 ? ", step " + std::to_string(bar.step) : std::string{};
  if (bar.send) {
    return timeline.transfer_labels[bar.transfer] + "\nsend on" + where + ": " + cycles + " from " +
           hex(bar.address) + step;
  }
  const std::string from = " from tile " + std::to_string(bar.sender);
  if (bar.transfer == NONE) {
    return "receive on" + where + from + " at cycle " + std::to_string(bar.start) +
           ": no send of that tile arrives then" + step;
  }
  return timeline.transfer_labels[bar.transfer] + "\nreceive on" + where + from + ": " + cycles +
         (bar.address == NO_ADDRESS ? ", receive window not enabled" : " to " + hex(bar.address)) +
         step;
}

}  // namespace

Rendered<std::string> lanes_svg(const Timeline& timeline, const Topology& topology,
                                const PictureOptions& options) {
  std::vector<Timeline::Lane> extra;
  std::string note;
  const Rendered<std::vector<std::size_t>> chosen =
      chosen_lanes(timeline, topology, options, extra, note);
  if (!chosen) return std::unexpected{chosen.error()};
  const std::vector<std::size_t>& lanes = *chosen;
  const auto lane_at = [&](std::size_t index) -> const Timeline::Lane& {
    return index < timeline.lanes.size() ? timeline.lanes[index]
                                         : extra[index - timeline.lanes.size()];
  };
  std::map<std::size_t, std::size_t> row_of;  // lane index -> drawn row
  for (std::size_t row = 0; row < lanes.size(); ++row) row_of[lanes[row]] = row;

  // Geometry, in pixels. Above the lanes: title, subtitle, step labels and the upper scale.
  constexpr double WIDTH = 1200, LABELS = 130, RIGHT = 40, PLOT = WIDTH - LABELS - RIGHT;
  const bool steps = timeline.step_starts.size() > 1;
  const double lane_height = lanes.size() <= 16 ? 24 : 15;
  const double bar_inset = lanes.size() <= 16 ? 4 : 2;
  const double top = steps ? 104 : 92;
  const double step_rows[2] = {60, 72};
  const double plot_height = lane_height * static_cast<double>(lanes.size());
  const double bottom = top + plot_height;
  const std::uint64_t total = std::max<std::uint64_t>(timeline.total_cycles, 1);
  const double scale = PLOT / static_cast<double>(total);
  const auto x_of = [&](std::uint64_t cycle) {
    return LABELS + static_cast<double>(cycle) * scale;
  };
  const auto y_of = [&](std::size_t row) { return top + lane_height * static_cast<double>(row); };

  // Legend: the symbols, then one entry per drawn transfer (at most eight named).
  std::vector<std::size_t> transfers;
  for (const Timeline::Bar& bar : timeline.bars) {
    if (bar.send && row_of.contains(bar.lane)) transfers.push_back(bar.transfer);
  }
  std::sort(transfers.begin(), transfers.end());
  transfers.erase(std::unique(transfers.begin(), transfers.end()), transfers.end());
  constexpr std::size_t NAMED = 8;
  const std::size_t named = std::min(transfers.size(), NAMED);
  const double legend_top = bottom + 50;
  const double legend_rows = 2 + static_cast<double>(named) + (transfers.size() > NAMED ? 1 : 0);
  const double height = legend_top + 18 * legend_rows + 10;

  std::string subtitle = std::to_string(timeline.total_cycles) + " cycles, " +
                         std::to_string(timeline.step_starts.size()) + (steps ? " steps" : " step");
  if (!note.empty()) subtitle += "; lanes: " + note;
  Svg svg{WIDTH, height, options.title, subtitle};

  // Lanes: alternate stripes across the whole width, labelled logical / physical.
  svg.text(LABELS - 8, top - 8, "tile / phys", "text-anchor=\"end\" fill=\"#444444\"");
  const std::string label_font = lanes.size() <= 16 ? "12" : "10";
  for (std::size_t row = 0; row < lanes.size(); ++row) {
    const Timeline::Lane& lane = lane_at(lanes[row]);
    svg.rect("lane", 0, y_of(row), WIDTH, lane_height, row % 2 == 0 ? 0xf2f2f2 : 0xfbfbfb, {},
             tile_summary(lane, timeline.total_cycles));
    svg.text(LABELS - 8, y_of(row) + lane_height / 2 + 4,
             std::to_string(lane.tile) + " / p" + std::to_string(lane.physical),
             "text-anchor=\"end\" font-family=\"DejaVu Sans Mono, monospace\" font-size=\"" +
                 label_font + "\"");
  }

  // The scale, above and below the lanes, with grid lines.
  const std::uint64_t spacing = tick_spacing(total);
  for (std::uint64_t cycle = 0; cycle <= total; cycle += spacing) {
    const double x = x_of(cycle);
    svg.line(x, top, x, bottom, "stroke=\"#d0d0d0\" stroke-width=\"1\"");
    svg.line(x, top - 4, x, top, "stroke=\"#444444\"");
    svg.line(x, bottom, x, bottom + 4, "stroke=\"#444444\"");
    svg.text(x, top - 14, std::to_string(cycle), "text-anchor=\"middle\" font-size=\"10\"");
    svg.text(x, bottom + 16, std::to_string(cycle), "text-anchor=\"middle\" font-size=\"10\"");
  }
  svg.line(LABELS, top, LABELS + PLOT, top, "stroke=\"#444444\"");
  svg.line(LABELS, bottom, LABELS + PLOT, bottom, "stroke=\"#444444\"");
  svg.text(LABELS + PLOT / 2, bottom + 32, "cycle", "text-anchor=\"middle\" fill=\"#444444\"");

  // Step boundaries: dashed lines, each step numbered where it starts as far as the labels keep
  // clear of each other.
  if (steps) {
    std::vector<double> xs;
    for (const std::uint64_t start : timeline.step_starts) xs.push_back(x_of(start) + 3);
    const std::vector<std::size_t> rows = step_label_rows(xs, WIDTH - 4);
    svg.text(LABELS - 8, step_rows[0], "step", "text-anchor=\"end\" fill=\"#444444\"");
    const std::string dashed = "stroke=\"#333333\" stroke-dasharray=\"5 3\"";
    for (std::size_t step = 0; step < xs.size(); ++step) {
      // The line runs from its label down, leaving out the band of the scale's numbers.
      const double x = xs[step] - 3;
      if (step > 0) {
        if (rows[step] != NONE) svg.line(x, step_rows[rows[step]] - 9, x, top - 25, dashed);
        svg.line(x, top, x, bottom, dashed);
      }
      if (rows[step] != NONE) {
        svg.text(xs[step], step_rows[rows[step]], std::to_string(step),
                 "class=\"step\" font-size=\"10\"");
      }
    }
  }

  // Each receive is linked to its send: by a line from the send's start on the sender's lane
  // to the receive's start (drawn first, under the bars), or, when there are too many lines to
  // follow or the sender's lane is not drawn, by the sender's tile written at the receive's left
  // end.
  const auto drawn_row = [&](std::size_t lane) {
    const auto it = row_of.find(lane);
    return it == row_of.end() ? NONE : it->second;
  };
  std::size_t lines = 0;
  for (const Timeline::Bar& bar : timeline.bars) {
    if (!bar.send && bar.sender_lane != NONE && drawn_row(bar.lane) != NONE &&
        drawn_row(bar.sender_lane) != NONE) {
      ++lines;
    }
  }
  constexpr std::size_t MAX_LINES = 48;
  const bool link_lines = lines <= MAX_LINES;
  for (const Timeline::Bar& bar : timeline.bars) {
    if (!link_lines || bar.send || bar.sender_lane == NONE) continue;
    const std::size_t receiver = drawn_row(bar.lane);
    const std::size_t sender = drawn_row(bar.sender_lane);
    if (receiver == NONE || sender == NONE) continue;
    svg.line(x_of(bar.send_start), y_of(sender) + lane_height / 2, x_of(bar.start),
             y_of(receiver) + lane_height / 2,
             "stroke=\"" + colour_text(transfer_colour(bar.transfer)) +
                 "\" stroke-width=\"1\" stroke-opacity=\"0.7\"");
  }
  const double label_size = lane_height > 20 ? 10 : 8;
  for (const Timeline::Bar& bar : timeline.bars) {
    const std::size_t row = drawn_row(bar.lane);
    if (row == NONE) continue;
    const std::uint32_t colour = transfer_colour(bar.transfer);
    const double width = std::max(static_cast<double>(bar.length) * scale, 2.0);
    const double y = y_of(row) + bar_inset;
    const double h = lane_height - 2 * bar_inset;
    const std::string title = bar_title(timeline, bar, timeline.lanes[bar.lane]);
    if (bar.send) {
      svg.rect("send", x_of(bar.start), y, width, h, colour, {}, title);
      continue;
    }
    svg.rect("receive", x_of(bar.start), y, width, h, tint(colour),
             "stroke=\"" + colour_text(colour) + "\" stroke-width=\"1\"", title);
    // Without a line to its sender (too many lines, or the sender's lane is not drawn) the
    // receive names its sender, in the left half of the bar.
    const bool lined = link_lines && bar.sender_lane != NONE && drawn_row(bar.sender_lane) != NONE;
    if (!lined && bar.sender_lane != NONE && width >= 44) {
      svg.text(x_of(bar.start) + 2, y + h / 2 + label_size / 2 - 1,
               "\u2190" + std::to_string(timeline.lanes[bar.sender_lane].tile),
               "font-size=\"" + number(label_size) + "\" fill=\"#222222\"");
    }
  }

  // Legend.
  double y = legend_top;
  svg.rect("key", LABELS, y - 10, 24, 12, PALETTE[0]);
  svg.text(LABELS + 30, y, "send (issued at its cycle, one cycle per word)", "");
  svg.rect("key", LABELS + 380, y - 10, 24, 12, tint(PALETTE[0]),
           "stroke=\"" + colour_text(PALETTE[0]) + "\" stroke-width=\"1\"");
  svg.text(LABELS + 410, y, "receive (data at the multiplexer)", "");
  y += 18;
  if (link_lines) {
    svg.line(LABELS, y - 4, LABELS + 24, y - 4, "stroke=\"#4e79a7\" stroke-width=\"1\"");
    svg.text(LABELS + 30, y, "receive linked to its send (\u2190tile: sender not drawn)", "");
  } else {
    svg.rect("key", LABELS, y - 10, 40, 12, tint(PALETTE[0]),
             "stroke=\"" + colour_text(PALETTE[0]) + "\" stroke-width=\"1\"");
    svg.text(LABELS + 2, y - 1, "\u21907", "font-size=\"9\" fill=\"#222222\"");
    svg.text(LABELS + 48, y, "receive from tile 7 (too many to link by lines)", "");
  }
  svg.line(LABELS + 380, y - 10, LABELS + 380, y + 2,
           "stroke=\"#333333\" stroke-dasharray=\"5 3\"");
  svg.line(LABELS + 392, y - 10, LABELS + 392, y + 2,
           "stroke=\"#333333\" stroke-dasharray=\"5 3\"");
  svg.text(LABELS + 410, y, "step boundary", "");
  for (std::size_t i = 0; i < named; ++i) {
    y += 18;
    svg.rect("key", LABELS, y - 10, 24, 12, transfer_colour(transfers[i]));
    svg.text(LABELS + 30, y, timeline.transfer_labels[transfers[i]], "");
  }
  if (transfers.size() > NAMED) {
    y += 18;
    svg.text(LABELS, y,
             "and " + std::to_string(transfers.size() - NAMED) +
                 " more transfers sent from these lanes; the colours repeat every ten transfers",
             "fill=\"#444444\"");
  }
  return std::move(svg).take();
}

}  // namespace detail

Rendered<std::string> render_svg(const Timeline& timeline, const Topology& topology,
                                 const PictureOptions& options) {
  return options.view == View::chip ? detail::chip_svg(timeline, topology, options)
                                    : detail::lanes_svg(timeline, topology, options);
}

}  // namespace corvex::render
