// Reading programs back into timelines, and running phases on tile memories: the reader's
// results are copied out of its buffers, and emulation runs without the GIL on copies of its
// inputs.
#include "bindings.hpp"
#include "corvex/emulator.hpp"
#include "corvex/timeline.hpp"

namespace corvex::python {

namespace {

void bind_reader(py::module_& m) {
  // Exported so Python can compare against it: an event whose link equals NO_INDEX is one the
  // reader did not link, which is how reference.cpp counts linked events.
  m.attr("NO_INDEX") = NO_INDEX;
  m.attr("NO_ADDRESS") = NO_ADDRESS;

  // Each EventKind value is bound by hand under its C++ name, so a kind added to the enum stays
  // invisible in Python until it is listed here.
  py::enum_<EventKind>(m, "EventKind", "What an event is.")
      .value("row_entry", EventKind::row_entry)
      .value("send", EventKind::send)
      .value("receive", EventKind::receive)
      .value("delay", EventKind::delay)
      .value("sync", EventKind::sync)
      .value("ret", EventKind::ret);

  py::class_<TimelineEvent> event(m, "TimelineEvent",
                                  "One event of a program: the words it takes and the cycles it "
                                  "covers.");
  // A default constructor and writable fields let Python build its own events, for example to
  // compare them with what a reader returned.
  event.def(py::init<>())
      .def_readwrite("kind", &TimelineEvent::kind)
      .def_readwrite("sender", &TimelineEvent::sender)
      .def_readwrite("sender_physical", &TimelineEvent::sender_physical)
      .def_readwrite("word", &TimelineEvent::word)
      .def_readwrite("last_word", &TimelineEvent::last_word)
      .def_readwrite("second_word", &TimelineEvent::second_word)
      .def_readwrite("count", &TimelineEvent::count)
      .def_readwrite("address", &TimelineEvent::address)
      .def_readwrite("link", &TimelineEvent::link)
      .def_readwrite("start", &TimelineEvent::start)
      .def_readwrite("end", &TimelineEvent::end);
  // This list repeats the eleven fields bound just above, in the same order, so a field added to
  // TimelineEvent needs adding in both places.
  value_class(event, {"kind", "sender", "sender_physical", "word", "last_word", "second_word",
                      "count", "address", "link", "start", "end"});

  // Findings point at a word by index and carry a message.
  py::class_<TimelineFinding> finding(m, "TimelineFinding",
                                      "Something wrong with a program's words.");
  finding.def(py::init<>())
      .def_readwrite("word", &TimelineFinding::word)
      .def_readwrite("message", &TimelineFinding::message);
  value_class(finding, {"word", "message"});

  py::class_<ProgramTimeline> program(m, "ProgramTimeline", "One program read back.");
  program.def(py::init<>())
      .def_readwrite("events", &ProgramTimeline::events, "In cycle order, which is word order.")
      .def_readwrite("findings", &ProgramTimeline::findings, "In word order.")
      .def_readwrite("end_cycle", &ProgramTimeline::end_cycle, "The sum of every word's advance.");
  value_class(program, {"events", "findings", "end_cycle"});

  // events_end and end_cycle together give where a program's events stop in the step's shared
  // event list and the cycle it ends on.
  py::class_<StepProgram> step_program(m, "StepProgram", "A program of a step that was read.");
  step_program.def(py::init<>())
      .def_readwrite("tile", &StepProgram::tile)
      .def_readwrite("index", &StepProgram::index)
      .def_readwrite("events_end", &StepProgram::events_end)
      .def_readwrite("end_cycle", &StepProgram::end_cycle);
  value_class(step_program, {"tile", "index", "events_end", "end_cycle"});

  // `event` is an index into the owning StepTimeline's `events`, which is why event_of checks it
  // against that list's size before looking it up.
  py::class_<StepSend> send(m, "StepSend", "A send of a step: its tile and its event.");
  send.def(py::init<>())
      .def_readwrite("tile", &StepSend::tile)
      .def_readwrite("event", &StepSend::event);
  value_class(send, {"tile", "event"});

  py::class_<StepTimeline> step(m, "StepTimeline",
                                "A step read back, each receive linked to the send it picks up.");
  step.def(py::init<>())
      .def_readwrite("programs", &StepTimeline::programs)
      .def_readwrite("events", &StepTimeline::events)
      .def_readwrite("sends", &StepTimeline::sends)
      .def_readwrite("findings", &StepTimeline::findings)
      .def(
          "first_event",
          [](const StepTimeline& s, std::size_t k) {
            // Checked here so that a bad index from Python raises IndexError instead of reaching
            // first_event; for example, k = 4 on a step of four programs is refused.
            if (k >= s.programs.size()) throw py::index_error("no program " + std::to_string(k));
            return s.first_event(k);
          },
          py::arg("k"), "The index in `events` of program k's first event.")
      .def(
          "events_of",
          [](const StepTimeline& s, std::size_t k) {
            if (k >= s.programs.size()) throw py::index_error("no program " + std::to_string(k));
            // events_of gives a range over the step's storage; copying it into a vector hands
            // Python a list of its own.
            const auto events = s.events_of(k);
            return std::vector<TimelineEvent>(events.begin(), events.end());
          },
          py::arg("k"), "The sends and receives of program k.")
      .def(
          "event_of",
          [](const StepTimeline& s, const StepSend& sent) {
            // A StepSend can be built in Python with any index, so the index is checked against
            // this step's events before the lookup.
            if (sent.event >= s.events.size()) throw py::index_error("no such event");
            return s.event_of(sent);
          },
          py::arg("send"), "The event of a send.")
      .def("__repr__", [](const StepTimeline& s) {
        // Only counts are shown, because a step can hold many thousands of events.
        return "<StepTimeline: " + std::to_string(s.programs.size()) + " programs, " +
               std::to_string(s.events.size()) + " events, " + std::to_string(s.sends.size()) +
               " sends, " + std::to_string(s.findings.size()) + " findings>";
      });

  // The reader's results live in its buffers until its next read: Python gets copies. Its calls
  // keep the GIL, which keeps two threads from reading with one reader at once.
  py::class_<TimelineReader>(m, "TimelineReader",
                             "Reads programs on one chip, keeping the tile tables and a memo of "
                             "decoded words between reads.")
      .def(py::init<const Topology&>(), py::arg("topology"))
      .def(
          "read_program",
          [](TimelineReader& r, std::span<const Word> words) { return r.read_program(words); },
          py::arg("words"), "Reads one program.")
      .def(
          "read_step",
          [](TimelineReader& r, const PhaseStep& s, std::size_t step_index) {
            // step_index defaults to 0 and is passed through unchanged; the same copy-by-return
            // applies to the StepTimeline.
            return r.read_step(s, step_index);
          },
          py::arg("step"), py::arg("step_index") = 0,
          "Reads every program of a step and links the receives.");

  m.def(
      "read_program",
      [](const Topology& topology, std::span<const Word> words) {
        // This one keeps the GIL, unlike the free read_step below, so a reader is built and used
        // for the single call.
        return read_program(topology, words);
      },
      py::arg("topology"), py::arg("words"), "Reads one program with a reader of its own.");
  m.def(
      "read_step",
      [](const Topology& topology, const PhaseStep& s, std::size_t step_index) {
        // The reader inside read_step belongs to this call alone, so no other thread can share it
        // while the GIL is released.
        py::gil_scoped_release release;
        return read_step(topology, s, step_index);
      },
      py::arg("topology"), py::arg("step"), py::arg("step_index") = 0,
      "Reads a step with a reader of its own. Runs without the GIL.");
}

// Registers the memory types, the issue enum, findings, the outcome of a run and the two emulate
// overloads.
void bind_emulator(py::module_& m) {
  m.attr("TILE_MEMORY_BYTES") = TILE_MEMORY_BYTES;

  py::class_<MemoryBlock> block(m, "MemoryBlock", "Words at consecutive addresses of one tile.");
  block
      .def(py::init([](std::uint16_t tile, std::uint32_t address, std::span<const Word> words) {
             // The span from Python is copied into the block's own vector, so later changes to the
             // Python sequence do not reach the block.
             return MemoryBlock{tile, address, {words.begin(), words.end()}};
           }),
           py::arg("tile") = 0, py::arg("address") = 0, py::arg("words") = std::vector<Word>{})
      .def_readwrite("tile", &MemoryBlock::tile)
      .def_readwrite("address", &MemoryBlock::address)
      .def_property_readonly(
          "words",
          [](py::handle self) {
            return view_of<Word>(self.cast<const MemoryBlock&>().words, self, true);
          },
          "The words, one every 4 bytes: a writable view.");
  value_class(block, {"tile", "address", "words"});
  // The words' repr is NumPy's; equality compares the values.
  block.def("__repr__", [](const MemoryBlock& b) {
    // The words are printed as hex through hex_words, with the tile and address in decimal.
    return "MemoryBlock(tile=" + std::to_string(b.tile) + ", address=" + std::to_string(b.address) +
           ", words=[" + hex_words(b.words) + "])";
  });

  py::class_<TileMemory>(m, "TileMemory",
                         "The memories of any number of tiles, kept sparsely: a word never "
                         "written reads as None.")
      .def(py::init<>())
      .def(
          "write",
          [](TileMemory& memory, std::uint16_t tile, std::uint32_t address,
             std::span<const Word> words) { take(memory.write(tile, address, words)); },
          py::arg("tile"), py::arg("address"), py::arg("words"),
          "Writes words at a byte address of a tile's memory.")
      .def(
          "write", [](TileMemory& memory, const MemoryBlock& b) { take(memory.write(b)); },
          py::arg("block"), "Writes a block.")
      .def("read", &TileMemory::read, py::arg("tile"), py::arg("address"),
           "The word at a byte address, or None when it was never written.")
      .def(
          "blocks", [](const TileMemory& memory) { return memory.blocks(); },
          "Every run of consecutive written words, by tile and then address.")
      .def(
          "blocks",
          [](const TileMemory& memory, std::uint16_t tile) { return memory.blocks(tile); },
          py::arg("tile"), "The runs of one tile, by address.")
      .def("tiles", &TileMemory::tiles, "The tiles with a written word, ascending.")
      .def("word_count", &TileMemory::word_count, "The number of written words.")
      .def(py::self == py::self)
      .def("__copy__", [](const TileMemory& memory) { return TileMemory(memory); })
      .def(
          "__deepcopy__", [](const TileMemory& memory, py::dict) { return TileMemory(memory); },
          py::arg("memo"))
      .def("__repr__", [](const TileMemory& memory) {
        // Counts only; the tile count comes from building the tiles() list.
        return "<TileMemory: " + std::to_string(memory.word_count()) + " words on " +
               std::to_string(memory.tiles().size()) + " tiles>";
      });

  py::enum_<EmulationIssue> issue(m, "EmulationIssue", "What a finding of the emulator is about.");
  // Every value from program to unwritten_read is registered by its number and named by
  // issue_name, so Python's names always match issue_name's, but this needs the issues to be
  // numbered contiguously: an issue added outside that range is not bound.
  for (auto i = static_cast<std::uint8_t>(EmulationIssue::program);
       i <= static_cast<std::uint8_t>(EmulationIssue::unwritten_read); ++i) {
    const auto value = static_cast<EmulationIssue>(i);
    issue.value(std::string(issue_name(value)).c_str(), value);
  }
  // This is the same function the enum loop above uses, so the name returned and the enum member's
  // name agree.
  m.def(
      "issue_name", [](EmulationIssue i) { return std::string(issue_name(i)); }, py::arg("issue"),
      "The name of an issue, for example 'read_before_write'.");

  py::class_<EmulationFinding> finding(m, "EmulationFinding",
                                       "One thing wrong with the programs run.");
  finding.def(py::init<>())
      .def_readwrite("phase", &EmulationFinding::phase)
      .def_readwrite("step", &EmulationFinding::step)
      .def_readwrite("tile", &EmulationFinding::tile)
      .def_readwrite("word", &EmulationFinding::word)
      .def_readwrite("issue", &EmulationFinding::issue)
      .def_readwrite("message", &EmulationFinding::message)
      .def("__str__", [](const EmulationFinding& f) { return to_string(f); });
  // Findings are plain values that Python can build and compare; `__str__` uses the library's
  // to_string for the one-line text.
  value_class(finding, {"phase", "step", "tile", "word", "issue", "message"});

  py::class_<Emulation>(m, "Emulation", "The outcome of a run: the memories and the findings.")
      .def_readwrite("memory", &Emulation::memory, "The initial memory with every receive's words.")
      .def_readwrite("findings", &Emulation::findings,
                     "Empty when the data flowed as the words say.")
      .def("__repr__", [](const Emulation& e) {
        // Counts the written words in the resulting memory and the findings, not the blocks.
        return "<Emulation: " + std::to_string(e.memory.word_count()) + " words, " +
               std::to_string(e.findings.size()) + " findings>";
      });

  // The steps, phases and memory are copies taken while the GIL is held; the run needs none.
  m.def(
      "emulate",
      [](const Topology& topology, std::vector<PhaseStep> steps, TileMemory initial) {
        py::gil_scoped_release release;
        // initial is moved into emulate, so the copy made for the argument is the one the run
        // fills and returns.
        return emulate(topology, steps, std::move(initial));
      },
      py::arg("topology"), py::arg("steps"), py::arg("initial"),
      "Runs the steps one after the other on `initial`. Runs without the GIL.");
  m.def(
      "emulate",
      [](const Topology& topology, std::vector<ExchangePhase> phases, TileMemory initial) {
        // pybind11 tries overloads in the order they are defined, so a list is first tried as
        // PhaseSteps and only then as ExchangePhases.
        py::gil_scoped_release release;
        return emulate(topology, phases, std::move(initial));
      },
      py::arg("topology"), py::arg("phases"), py::arg("initial"),
      "Runs the phases one after the other, each step by step. Runs without the GIL.");
}

}  // namespace

void bind_timeline(py::module_& m) {
  // Registers the reader half first and then the emulator half on the same module.
  bind_reader(m);
  bind_emulator(m);
}

}  // namespace corvex::python
