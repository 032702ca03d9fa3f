// Exchange phases: transfers, compile_phase and verify_phase without the GIL, and the compiled
// phase as read-only objects whose programs are NumPy views into each step's one word buffer.
//
// A phase and its steps cannot change once Python holds them, so the long operations read them
// without the GIL and without a copy, and the views of their words stay valid.
#include "bindings.hpp"

namespace corvex::python {

namespace {

// Program `index` of a step that Python holds as `step`, its words a view that keeps it alive.
ProgramObject program_of(py::handle step, std::size_t index) {
  // The index is not checked here: the program method checks it against program_count first, and
  // find and __iter__ pass only indices below it.
  const TileProgram program = step.cast<const PhaseStep&>().program(index);
  return {program.tile, view_of<Word>(program.words, step)};
}

// A step built from (tile, words) programs or TileProgram values.
PhaseStep step_of(std::uint32_t horizon, const py::iterable& programs) {
  PhaseStep step;
  step.horizon = horizon;
  for (const py::handle item : programs) {
    // Tested first so a TileProgram is added from its own words and never taken apart as a pair.
    if (py::isinstance<ProgramObject>(item)) {
      const auto& program = item.cast<const ProgramObject&>();
      step.add_program(program.tile,
                       {program.words.data(), static_cast<std::size_t>(program.words.size())});
      continue;
    }
    // Anything else must be a sequence of exactly two items, tile then words; an item that is not
    // a sequence fails in this cast.
    const auto pair = item.cast<py::sequence>();
    if (pair.size() != 2)
      throw py::type_error("a program is a TileProgram or a (tile, words) pair");
    // integers_of gives nothing when the second item is not a sequence of integers, and that
    // becomes the TypeError below.
    const auto words = integers_of<Word>(pair[1], true);
    if (!words) throw py::type_error("a program's words are a sequence of integers");
    // The tile is cast to uint16_t, so a tile outside 0..65535 fails in pybind11's cast rather
    // than wrapping.
    step.add_program(pair[0].cast<std::uint16_t>(),
                     {words->data(), static_cast<std::size_t>(words->size())});
  }
  return step;
}

// Renders, for example, <PhaseStep: 3 programs, horizon 120, 57 words>, the word count covering
// the whole buffer.
std::string step_repr(const PhaseStep& step) {
  return "<PhaseStep: " + std::to_string(step.program_count()) + " programs, horizon " +
         std::to_string(step.horizon) + ", " + std::to_string(step.words.size()) + " words>";
}

void bind_transfers(py::module_& m) {
  py::class_<Transfer> transfer(
      m, "Transfer",
      "One transfer of a phase: count words from the sender's source_address to every "
      "receiver's destination_address. Tiles are logical.");
  transfer
      .def(py::init([](std::uint16_t sender, std::vector<std::uint16_t> receivers,
                       std::uint32_t count, std::uint32_t source_address,
                       std::uint32_t destination_address, std::vector<std::uint32_t> depends_on) {
             return Transfer{sender,         std::move(receivers), count,
                             source_address, destination_address,  std::move(depends_on)};
           }),
           py::arg("sender") = 0, py::arg("receivers") = std::vector<std::uint16_t>{},
           py::arg("count") = 0, py::arg("source_address") = 0, py::arg("destination_address") = 0,
           py::arg("depends_on") = std::vector<std::uint32_t>{})
      .def_readwrite("sender", &Transfer::sender)
      .def_readwrite("count", &Transfer::count)
      .def_readwrite("source_address", &Transfer::source_address)
      .def_readwrite("destination_address", &Transfer::destination_address);
  tuple_field(transfer, "receivers", &Transfer::receivers, "The receiving tiles.");
  tuple_field(transfer, "depends_on", &Transfer::depends_on,
              "Indices of the transfers whose data it sends.");
  value_class(transfer, {"sender", "receivers", "count", "source_address", "destination_address",
                         "depends_on"});

  py::class_<Placement> placement(m, "Placement", "Where a transfer landed.");
  placement
      .def(py::init([](std::size_t step, std::uint32_t start_cycle,
                       std::vector<std::uint32_t> receive_cycles) {
             return Placement{step, start_cycle, std::move(receive_cycles)};
           }),
           py::arg("step") = 0, py::arg("start_cycle") = 0,
           py::arg("receive_cycles") = std::vector<std::uint32_t>{})
      .def_readwrite("step", &Placement::step)
      .def_readwrite("start_cycle", &Placement::start_cycle);
  tuple_field(placement, "receive_cycles", &Placement::receive_cycles,
              "One receive cycle per receiver, in the transfer's order.");
  value_class(placement, {"step", "start_cycle", "receive_cycles"});
}

void bind_steps(py::module_& m) {
  py::class_<ProgramObject> program(m, "TileProgram",
                                    "One tile's program in a step: its tile and its words, a "
                                    "read-only view into the step when the step gave it.");
  program
      .def(py::init([](std::uint16_t tile, std::span<const Word> words) {
             // A TileProgram made from Python copies its words into an array of its own, unlike
             // the views program_of gives out of a step.
             return ProgramObject{tile, copy_of(words)};
           }),
           py::arg("tile"), py::arg("words"))
      .def_readonly("tile", &ProgramObject::tile, "The logical tile.")
      .def_readonly("words", &ProgramObject::words, "The program the tile runs in the step.")
      .def("__eq__",
           [](const ProgramObject& a, py::handle other) {
             // other is taken as a handle so that comparing with anything else gives False instead
             // of a TypeError.
             if (!py::isinstance<ProgramObject>(other)) return false;
             const auto& b = other.cast<const ProgramObject&>();
             // Sizes are compared before std::equal, which reads as many of b's words as a has;
             // words [1, 2] against [1, 2, 3] stop at the size test.
             return a.tile == b.tile && a.words.size() == b.words.size() &&
                    std::equal(a.words.data(), a.words.data() + a.words.size(), b.words.data());
           })
      .def("__repr__", [](const ProgramObject& p) {
        return "TileProgram(tile=" + std::to_string(p.tile) + ", words=[" +
               hex_words({p.words.data(), static_cast<std::size_t>(p.words.size())}) + "])";
      });

  py::class_<PhaseStep> step(
      m, "PhaseStep",
      "One step: every participating tile's program, sorted by tile, back to back in one word "
      "buffer. Read-only: build a changed step anew.");
  step.def(py::init(&step_of), py::arg("horizon"), py::arg("programs"),
           "A step of the given programs: TileProgram values or (tile, words) pairs.")
      .def(py::init([](std::uint32_t horizon, std::vector<std::uint16_t> tiles,
                       std::vector<std::uint32_t> program_ends, std::span<const Word> words) {
             // The buffers are taken as given, with the words copied into the step; nothing checks
             // that they fit until well_formed() is asked.
             return PhaseStep{
                 horizon, std::move(tiles), std::move(program_ends), {words.begin(), words.end()}};
           }),
           py::arg("horizon"), py::arg("tiles"), py::arg("program_ends"), py::arg("words"),
           "A step of the given buffers, as they are; well_formed() tells whether they fit.")
      .def_readonly("horizon", &PhaseStep::horizon,
                    "The cycle at which every program of the step ends.")
      .def_property_readonly(
          "tiles",
          [](py::handle self) {
            // tiles, program_ends and words are views with self as owner, not copies, so each
            // array keeps the step alive.
            return view_of<std::uint16_t>(self.cast<const PhaseStep&>().tiles, self);
          },
          "Each program's logical tile, ascending.")
      .def_property_readonly(
          "program_ends",
          [](py::handle self) {
            // Program i runs from the previous end (0 for the first) up to its own end: ends [3,
            // 7] give program 0 words 0..2 and program 1 words 3..6.
            return view_of<Word>(self.cast<const PhaseStep&>().program_ends, self);
          },
          "Each program's end in `words`.")
      .def_property_readonly(
          "words",
          [](py::handle self) { return view_of<Word>(self.cast<const PhaseStep&>().words, self); },
          "Every program's words, back to back.")
      .def("program_count", &PhaseStep::program_count, "The number of programs.")
      .def(
          "program",
          [](py::handle self, std::size_t index) {
            // Checked here because program_of does not check; a bad index raises IndexError.
            if (index >= self.cast<const PhaseStep&>().program_count()) {
              throw py::index_error("the step has no program " + std::to_string(index));
            }
            return program_of(self, index);
          },
          py::arg("index"), "Program `index`, its words a view into the step.")
      .def(
          "find",
          [](py::handle self, std::uint16_t tile) -> std::optional<ProgramObject> {
            const PhaseStep& s = self.cast<const PhaseStep&>();
            // A binary search, valid because tiles ascend, and the position found is also the
            // program's index. With tiles [2, 5, 9], find(5) gives program 1, while find(6) lands
            // on 9 and returns None.
            const auto at = std::lower_bound(s.tiles.begin(), s.tiles.end(), tile);
            if (at == s.tiles.end() || *at != tile) return std::nullopt;
            return program_of(self, static_cast<std::size_t>(at - s.tiles.begin()));
          },
          py::arg("tile"), "The program of `tile`, or None when it has none in the step.")
      .def("well_formed", &PhaseStep::well_formed,
           "True when every program has an end, the ends ascend and the last ends the buffer.")
      .def("__len__", &PhaseStep::program_count)
      .def("__iter__",
           [](py::handle self) {
             // All programs are built into a list up front and its iterator returned; each
             // program's words are a view that keeps the step alive.
             py::list programs;
             const std::size_t count = self.cast<const PhaseStep&>().program_count();
             for (std::size_t i = 0; i < count; ++i) programs.append(py::cast(program_of(self, i)));
             return programs.attr("__iter__")();
           })
      .def(py::self == py::self)
      .def("__repr__", &step_repr);
}

void bind_phases(py::module_& m) {
  py::class_<ExchangePhase> phase_class(
      m, "ExchangePhase",
      "A compiled phase: its steps, where each transfer landed, and its length against two "
      "lower bounds. Read-only.");
  phase_class
      .def(py::init([](std::vector<PhaseStep> steps, std::vector<Placement> placements,
                       std::uint64_t total_cycles, std::uint64_t lower_bound_cycles,
                       std::uint64_t structural_bound_cycles) {
             return ExchangePhase{std::move(steps), std::move(placements), total_cycles,
                                  lower_bound_cycles, structural_bound_cycles};
           }),
           py::arg("steps") = std::vector<PhaseStep>{},
           py::arg("placements") = std::vector<Placement>{}, py::arg("total_cycles") = 0,
           py::arg("lower_bound_cycles") = 0, py::arg("structural_bound_cycles") = 0)
      .def_property_readonly(
          "steps",
          [](py::handle self) {
            const auto& p = self.cast<const ExchangePhase&>();
            py::list steps;
            for (const PhaseStep& s : p.steps) {
              // With reference_internal and self as parent, each PhaseStep object refers to the
              // step inside the phase, not a copy, and keeps the phase alive. Word views taken
              // from such a step chain back to the phase. A new list is made on each access.
              steps.append(py::cast(&s, py::return_value_policy::reference_internal, self));
            }
            return steps;
          },
          "The steps, run one after the other.")
      .def_property_readonly(
          "placements", [](const ExchangePhase& p) { return p.placements; },
          "Where each transfer landed, in input order (copies).")
      .def_readonly("total_cycles", &ExchangePhase::total_cycles, "The sum of the step horizons.")
      .def_readonly("lower_bound_cycles", &ExchangePhase::lower_bound_cycles,
                    "The busiest tile's least busy time.")
      .def_readonly("structural_bound_cycles", &ExchangePhase::structural_bound_cycles,
                    "A bound at least lower_bound_cycles that also counts what the transfers' "
                    "structure forces.")
      .def(py::self == py::self)
      .def("__repr__", [](const ExchangePhase& p) {
        // For example <ExchangePhase: 2 steps, 5 transfers, 100 cycles (bound 90)>, with one
        // placement counted per transfer and the bound being structural_bound_cycles.
        return "<ExchangePhase: " + std::to_string(p.steps.size()) + " steps, " +
               std::to_string(p.placements.size()) + " transfers, " +
               std::to_string(p.total_cycles) + " cycles (bound " +
               std::to_string(p.structural_bound_cycles) + ")>";
      });

  py::class_<PhaseError> error(m, "PhaseError", "The first refused transfer, and why.");
  // Registered in PhaseError's scope, as PhaseError.Reason, and before the constructor below,
  // since pybind11 converts the reason default when that constructor is defined.
  py::enum_<PhaseError::Reason>(error, "Reason", "What was wrong.")
      .value("transfer", PhaseError::Reason::transfer)
      .value("dependency_range", PhaseError::Reason::dependency_range)
      .value("dependency_sender", PhaseError::Reason::dependency_sender)
      .value("dependency_cycle", PhaseError::Reason::dependency_cycle)
      .value("internal", PhaseError::Reason::internal);
  error
      .def(py::init([](std::size_t transfer, std::optional<ExchangeError> exchange_error,
                       PhaseError::Reason reason, std::size_t prerequisite) {
             // error defaults to None, which becomes an empty optional ExchangeError.
             return PhaseError{transfer, exchange_error, reason, prerequisite};
           }),
           py::arg("transfer") = 0, py::arg("error") = py::none(),
           py::arg("reason") = PhaseError::Reason::transfer, py::arg("prerequisite") = 0)
      .def_readwrite("transfer", &PhaseError::transfer)
      .def_readwrite("error", &PhaseError::error)
      .def_readwrite("reason", &PhaseError::reason)
      .def_readwrite("prerequisite", &PhaseError::prerequisite)
      .def("__str__", [](const PhaseError& e) { return to_string(e); });
  value_class(error, {"transfer", "error", "reason", "prerequisite"});

  py::enum_<PhaseEffort>(m, "PhaseEffort", "How hard compile_phase searches for a short schedule.")
      .value("fast", PhaseEffort::fast)
      .value("thorough", PhaseEffort::thorough);
  // Registered before compile_phase, whose options default pybind11 converts when compile_phase is
  // defined; PhaseEffort is registered just above for the same reason.
  py::class_<PhaseOptions> options_class(m, "PhaseOptions", "What compile_phase may spend.");
  options_class
      .def(py::init([](PhaseEffort effort) { return PhaseOptions{effort}; }),
           py::arg("effort") = PhaseEffort::fast)
      .def_readwrite("effort", &PhaseOptions::effort);
  value_class(options_class, {"effort"});

  m.def(
      "explain",
      [](const ExchangeError& e, const Transfer& transfer) { return explain(e, transfer); },
      py::arg("error"), py::arg("transfer"),
      "An error of one transfer in words that name what is at fault.");
  // Two overloads under one name: pybind11 picks by the error's type, an ExchangeError with one
  // transfer or a PhaseError with the whole list.
  m.def(
      "explain",
      [](const PhaseError& e, const std::vector<Transfer>& transfers) {
        return explain(e, transfers);
      },
      py::arg("error"), py::arg("transfers"),
      "'transfer 3: ' and the explanation of the refused transfer's error.");

  m.def(
      "compile_phase",
      [](const Topology& topology, const std::vector<Transfer>& transfers,
         const PhaseOptions& options) {
        // Declared outside the block so the result outlives the release; topology, transfers and
        // options are already C++ values before the GIL is let go.
        std::expected<ExchangePhase, PhaseError> phase;
        {
          // The GIL is released only around compile_phase; the block closes before refuse, which
          // needs the GIL back to raise Refused.
          py::gil_scoped_release release;
          phase = compile_phase(topology, transfers, options);
        }
        if (!phase) refuse(phase.error(), transfers);
        // The phase is moved out of the expected into the object Python receives.
        return std::move(*phase);
      },
      py::arg("topology"), py::arg("transfers"), py::arg("options") = PhaseOptions{},
      "Compiles a phase; raises Refused for the first refused transfer. Runs without the GIL.");

  py::class_<PhaseFinding> finding(m, "PhaseFinding", "One thing wrong with a phase.");
  finding
      .def(py::init([](std::size_t s, std::uint16_t tile, std::size_t word, std::string message) {
             return PhaseFinding{s, tile, word, std::move(message)};
           }),
           py::arg("step") = 0, py::arg("tile") = 0, py::arg("word") = 0, py::arg("message") = "")
      .def_readwrite("step", &PhaseFinding::step)
      .def_readwrite("tile", &PhaseFinding::tile)
      .def_readwrite("word", &PhaseFinding::word)
      .def_readwrite("message", &PhaseFinding::message)
      .def("__str__", [](const PhaseFinding& f) { return to_string(f); });
  value_class(finding, {"step", "tile", "word", "message"});

  m.def(
      "verify_phase",
      [](const Topology& topology, const std::vector<Transfer>& transfers,
         const ExchangePhase& phase) {
        // Released for the whole body; the guard is destroyed on return, before pybind11 turns the
        // findings into a list, so the GIL is held again for that conversion.
        py::gil_scoped_release release;
        return verify_phase(topology, transfers, phase);
      },
      py::arg("topology"), py::arg("transfers"), py::arg("phase"),
      "Checks a phase against its transfers by reading only its programs' words; an empty list "
      "means verified. Runs without the GIL.");
}

}  // namespace

// bind_transfers and bind_steps run first, so Transfer, Placement and PhaseStep are registered
// when bind_phases defines ExchangePhase and the functions that take them.
void bind_phase(py::module_& m) {
  bind_transfers(m);
  bind_steps(m);
  bind_phases(m);
}

}  // namespace corvex::python
