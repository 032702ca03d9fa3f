// Collectives: requests, the candidate plans, compiled collectives and their refusals. Compiling
// runs without the GIL.
#include "bindings.hpp"
#include "corvex/collectives.hpp"

namespace corvex::python {

namespace {

// Gives one plain function per type for __str__: to_string is overloaded across the library's
// types, so its address cannot be handed to def without naming an overload, while
// &text_of<CollectiveError> picks one.
template <class T>
std::string text_of(const T& value) {
  return to_string(value);
}

// Must run before bind_request: pybind11 converts a default argument to a Python object when the
// function is defined, so the Algorithm::automatic default of CollectiveRequest needs Algorithm
// registered first, or the module fails to import.
void bind_kinds(py::module_& m) {
  py::enum_<Collective>(m, "Collective", "What a collective moves.")
      .value("broadcast", Collective::broadcast)
      .value("scatter", Collective::scatter)
      .value("gather", Collective::gather)
      .value("all_gather", Collective::all_gather)
      .value("all_to_all", Collective::all_to_all);
  py::enum_<Algorithm>(m, "Algorithm", "How a collective is run.")
      .value("automatic", Algorithm::automatic)
      .value("direct", Algorithm::direct)
      .value("hierarchical", Algorithm::hierarchical)
      .value("staged", Algorithm::staged)
      .value("pairwise", Algorithm::pairwise);
  py::enum_<CollectiveBuffer>(m, "CollectiveBuffer",
                              "A buffer of a collective, as refusals name it.")
      .value("source", CollectiveBuffer::source)
      .value("destination", CollectiveBuffer::destination)
      .value("scratch", CollectiveBuffer::scratch);
  // Bound directly rather than through raising, so an unknown name gives None as the docstring
  // says, never Refused.
  m.def("collective_named", &collective_named, py::arg("name"),
        "The collective named `name` ('broadcast', 'all_gather', ...), or None.");
  m.def("algorithm_named", &algorithm_named, py::arg("name"),
        "The algorithm named `name` ('automatic', 'direct', ...), or None.");
}

void bind_request(py::module_& m) {
  py::class_<Scratch> scratch(m, "Scratch",
                              "Tile memory a collective may use for intermediate data, at the "
                              "same byte address on every tile.");
  // The factory builds the aggregate by brace order, so its parameters must follow the field order
  // of Scratch, address then bytes; the lambda also lets both keywords default to 0.
  scratch
      .def(py::init([](std::uint32_t address, std::uint32_t bytes) {
             return Scratch{address, bytes};
           }),
           py::arg("address") = 0, py::arg("bytes") = 0)
      .def_readwrite("address", &Scratch::address)
      .def_readwrite("bytes", &Scratch::bytes);
  // The names must match the attributes defined just above, since the repr reads each one by
  // getattr; a name with no attribute would make repr raise.
  value_class(scratch, {"address", "bytes"});

  py::class_<CollectiveRequest> request(m, "CollectiveRequest",
                                        "A collective to compile; buffers lie at the same byte "
                                        "address on every tile.");
  // As with Scratch, the brace list fills CollectiveRequest by position: kind, tiles, count,
  // source_address, destination_address, root, scratch, algorithm, phase_options. A field added or
  // reordered in the struct must be matched here, or values land in the wrong field. A scratch
  // left as None arrives as an empty std::optional.
  request
      .def(py::init([](Collective kind, std::vector<std::uint16_t> tiles, std::uint32_t count,
                       std::uint32_t source_address, std::uint32_t destination_address,
                       std::uint16_t root, std::optional<Scratch> scratch_region,
                       Algorithm algorithm, PhaseOptions phase_options) {
             return CollectiveRequest{kind,           std::move(tiles),    count,
                                      source_address, destination_address, root,
                                      scratch_region, algorithm,           phase_options};
           }),
           py::arg("kind"), py::arg("tiles"), py::arg("count"), py::arg("source_address"),
           py::arg("destination_address"), py::arg("root") = 0, py::arg("scratch") = py::none(),
           py::arg("algorithm") = Algorithm::automatic, py::arg("phase_options") = PhaseOptions{})
      .def_readwrite("kind", &CollectiveRequest::kind)
      .def_readwrite("count", &CollectiveRequest::count)
      .def_readwrite("source_address", &CollectiveRequest::source_address)
      .def_readwrite("destination_address", &CollectiveRequest::destination_address)
      .def_readwrite("root", &CollectiveRequest::root)
      .def_readwrite("scratch", &CollectiveRequest::scratch)
      .def_readwrite("algorithm", &CollectiveRequest::algorithm)
      .def_readwrite("phase_options", &CollectiveRequest::phase_options);
  // Reading request.tiles gives a fresh tuple each time, so the only way to change the tiles from
  // Python is to assign a whole new sequence.
  tuple_field(request, "tiles", &CollectiveRequest::tiles, "Logical tiles, in block order.");
  value_class(request, {"kind", "tiles", "count", "source_address", "destination_address", "root",
                        "scratch", "algorithm", "phase_options"});

  // No constructor is bound, so Python only receives CollectiveError objects from the library and
  // never builds one; every field below is read-only.
  py::class_<CollectiveError> error(m, "CollectiveError",
                                    "Why a collective was refused. str() says what and why.");
  // Defined on the class object, so Python sees it as CollectiveError.Kind.
  py::enum_<CollectiveError::Kind>(error, "Kind", "What was wrong.")
      .value("no_tiles", CollectiveError::Kind::no_tiles)
      .value("tile", CollectiveError::Kind::tile)
      .value("duplicate_tile", CollectiveError::Kind::duplicate_tile)
      .value("root", CollectiveError::Kind::root)
      .value("count", CollectiveError::Kind::count)
      .value("alignment", CollectiveError::Kind::alignment)
      .value("fit", CollectiveError::Kind::fit)
      .value("overlap", CollectiveError::Kind::overlap)
      .value("scratch", CollectiveError::Kind::scratch)
      .value("algorithm", CollectiveError::Kind::algorithm)
      .value("internal", CollectiveError::Kind::internal);
  error.def_readonly("kind", &CollectiveError::kind)
      .def_readonly("tile", &CollectiveError::tile)
      .def_readonly("place", &CollectiveError::place)
      .def_readonly("other_place", &CollectiveError::other_place)
      .def_readonly("buffer", &CollectiveError::buffer)
      .def_readonly("other", &CollectiveError::other)
      .def_readonly("address", &CollectiveError::address)
      .def_readonly("bytes", &CollectiveError::bytes)
      .def_readonly("available", &CollectiveError::available)
      .def_readonly("phase_error", &CollectiveError::phase_error)
      .def(py::self == py::self)
      .def("__str__", &text_of<CollectiveError>)
      .def("__repr__",
           [](const CollectiveError& e) { return "<CollectiveError: " + to_string(e) + ">"; });
}

void bind_programs(py::module_& m) {
  // Python gets these only from plan_collective and hands them back to compile_collective_plan;
  // the fields are read-only, and each read of phases converts the vector anew, so editing the
  // result changes nothing in the plan.
  py::class_<CollectivePlan> plan(m, "CollectivePlan",
                                  "One way to run a collective, before compiling: its algorithm, "
                                  "its groups and each phase's transfers.");
  plan.def_readonly("algorithm", &CollectivePlan::algorithm)
      .def_readonly("shape", &CollectivePlan::shape, "The groups, e.g. '16 x 92' ('' for none).")
      .def_readonly("phases", &CollectivePlan::phases, "Each phase's transfers (copies).")
      .def_readonly("scratch_bytes", &CollectivePlan::scratch_bytes)
      .def_readonly("cycles_at_least", &CollectivePlan::cycles_at_least,
                    "A lower bound on the cycles of its compiled phases.")
      .def(py::self == py::self)
      .def("__repr__", [](const CollectivePlan& p) {
        // With algorithm text A, shape "16 x 92", 3 phases and a bound of 1200 this gives
        // "<CollectivePlan: A 16 x 92, 3 phases, at least 1200 cycles>"; an empty shape drops both
        // the space and the shape.
        return "<CollectivePlan: " + to_string(p.algorithm) +
               (p.shape.empty() ? "" : " " + p.shape) + ", " + std::to_string(p.phases.size()) +
               " phases, at least " + std::to_string(p.cycles_at_least) + " cycles>";
      });

  py::class_<CollectiveCandidate> candidate(m, "CollectiveCandidate",
                                            "What became of one candidate in a choice.");
  // Nested like CollectiveError.Kind, so Python names it CollectiveCandidate.Outcome.
  py::enum_<CollectiveCandidate::Outcome>(candidate, "Outcome", "Whether it was compiled.")
      .value("compiled", CollectiveCandidate::Outcome::compiled)
      .value("skipped", CollectiveCandidate::Outcome::skipped)
      .value("no_scratch", CollectiveCandidate::Outcome::no_scratch);
  candidate.def_readonly("algorithm", &CollectiveCandidate::algorithm)
      .def_readonly("shape", &CollectiveCandidate::shape)
      .def_readonly("outcome", &CollectiveCandidate::outcome)
      .def_readonly("phase_count", &CollectiveCandidate::phase_count)
      .def_readonly("total_cycles", &CollectiveCandidate::total_cycles)
      .def_readonly("program_words", &CollectiveCandidate::program_words)
      .def_readonly("scratch_bytes", &CollectiveCandidate::scratch_bytes)
      .def(py::self == py::self);
  value_class(candidate, {"algorithm", "shape", "outcome", "phase_count", "total_cycles",
                          "program_words", "scratch_bytes"});

  // Not kept in a variable, so it gets no value_class and shows pybind11's default repr.
  py::class_<CollectivePhase>(m, "CollectivePhase",
                              "One compiled phase of a collective: its transfers and the phase.")
      .def_readonly("transfers", &CollectivePhase::transfers, "As compile_phase took them.")
      .def_readonly("phase", &CollectivePhase::phase, "Compiled; its steps run in order.");

  py::class_<CollectiveProgram>(m, "CollectiveProgram",
                                "A compiled collective: its phases, run one after the other, "
                                "their cycles against a lower bound, and every candidate.")
      .def_readonly("kind", &CollectiveProgram::kind)
      .def_readonly("algorithm", &CollectiveProgram::algorithm)
      .def_readonly("shape", &CollectiveProgram::shape)
      .def_readonly("phases", &CollectiveProgram::phases)
      .def_readonly("total_cycles", &CollectiveProgram::total_cycles)
      .def_readonly("lower_bound_cycles", &CollectiveProgram::lower_bound_cycles)
      .def_readonly("candidates", &CollectiveProgram::candidates)
      .def("program_words", &CollectiveProgram::program_words,
           "The words of all programs of all phases.")
      .def(py::self == py::self)
      .def("__repr__", [](const CollectiveProgram& p) {
        // Like the plan's repr but naming the collective as well, e.g. "<CollectiveProgram: K by A
        // 16 x 92, 3 phases, 1500 cycles (bound 1200)>", which puts the compiled cycles beside the
        // lower bound.
        return "<CollectiveProgram: " + to_string(p.kind) + " by " + to_string(p.algorithm) +
               (p.shape.empty() ? "" : " " + p.shape) + ", " + std::to_string(p.phases.size()) +
               " phases, " + std::to_string(p.total_cycles) + " cycles (bound " +
               std::to_string(p.lower_bound_cycles) + ")>";
      });
}

// Each compiling call follows one pattern: the result is declared outside an inner scope, the GIL
// is released only inside it, and take runs after the scope ends, because a refusal is raised as a
// Python exception, which needs the GIL held again.
void bind_compiling(py::module_& m) {
  m.def(
      "plan_collective",
      [](const Topology& topology, const CollectiveRequest& request) {
        std::expected<std::vector<CollectivePlan>, CollectiveError> plans;
        {
          py::gil_scoped_release release;
          plans = plan_collective(topology, request);
        }
        // On success the vector of plans crosses to Python as a list.
        return take(std::move(plans));
      },
      py::arg("topology"), py::arg("request"),
      "Checks a request and lays out its candidate plans. Runs without the GIL.");
  m.def(
      "compile_collective_plan",
      [](const Topology& topology, const CollectiveRequest& request, const CollectivePlan& plan) {
        std::expected<CollectiveProgram, CollectiveError> program;
        {
          py::gil_scoped_release release;
          program = compile_collective_plan(topology, request, plan);
        }
        return take(std::move(program));
      },
      py::arg("topology"), py::arg("request"), py::arg("plan"),
      "Compiles one plan of the request. Runs without the GIL.");
  m.def(
      "compile_collective",
      [](const Topology& topology, const CollectiveRequest& request) {
        std::expected<CollectiveProgram, CollectiveError> program;
        {
          py::gil_scoped_release release;
          program = compile_collective(topology, request);
        }
        return take(std::move(program));
      },
      py::arg("topology"), py::arg("request"),
      "Compiles the request, keeping the fastest plan; every plan is among the candidates. Runs "
      "without the GIL.");
  // No take is needed here: a refused request yields 0, not an error. The release lasts until the
  // lambda returns, and the plain number is converted after the GIL is back.
  m.def(
      "collective_lower_bound",
      [](const Topology& topology, const CollectiveRequest& request) {
        py::gil_scoped_release release;
        return collective_lower_bound(topology, request);
      },
      py::arg("topology"), py::arg("request"),
      "The least number of cycles in which any program can run the request (0 when refused).");
}

}  // namespace

// bind_kinds comes first for the Algorithm default; the other three only need the types they name
// to exist by the time they are called from Python.
void bind_collectives(py::module_& m) {
  bind_kinds(m);
  bind_request(m);
  bind_programs(m);
  bind_compiling(m);
}

}  // namespace corvex::python
