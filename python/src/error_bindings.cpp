// ExchangeError and its contexts, and corvex.Refused: the ValueError that every refusal raises,
// with the refused error's kind, payload and debug text as attributes and its explanation as the
// message.
#include "bindings.hpp"

namespace corvex::python {

namespace {

// corvex.Refused, created once with the module and kept for the life of the process.
py::handle refused_type;

// The Schedule context's text, the number of Tile, Count and Address, None for the rest.
py::object payload_of(const ExchangeError& error) {
  // Only Tile, Count and Address carry a number, so they give an int; Schedule gives its context's
  // text instead. DuplicateTile, ReceiverSet and HostPacket give None. For example, Count(0) gives
  // the payload 0.
  switch (error.kind()) {
    case ExchangeError::Kind::Tile:
    case ExchangeError::Kind::Count:
    case ExchangeError::Kind::Address:
      return py::int_(error.number());
    case ExchangeError::Kind::Schedule:
      return py::str(std::string(error.context_text()));
    default:
      return py::none();
  }
}

// `ExchangeError.count(0)`: the call that makes the error.
std::string repr_of(const ExchangeError& error) {
  // Every enumerator has its own case, so the fallback after the switch is reached only for a
  // value outside the seven kinds. The text each case gives is a call to the static constructors
  // bound in bind_errors.
  switch (error.kind()) {
    case ExchangeError::Kind::Tile:
      return "ExchangeError.tile(" + std::to_string(error.number()) + ")";
    case ExchangeError::Kind::DuplicateTile:
      return "ExchangeError.duplicate_tile()";
    case ExchangeError::Kind::Count:
      return "ExchangeError.count(" + std::to_string(error.number()) + ")";
    case ExchangeError::Kind::ReceiverSet:
      return "ExchangeError.receiver_set()";
    case ExchangeError::Kind::Schedule:
      // The name comes from the Python enum ScheduleContext, so py::cast needs bind_errors to have
      // registered it first. The result reads like
      // ExchangeError.schedule(ScheduleContext.sender_delay).
      return "ExchangeError.schedule(ScheduleContext." +
             py::cast(error.context()).attr("name").cast<std::string>() + ")";
    case ExchangeError::Kind::Address:
      return "ExchangeError.address(" + std::to_string(error.number()) + ")";
    case ExchangeError::Kind::HostPacket:
      return "ExchangeError.host_packet()";
  }
  return to_string(error);
}

// Builds a Refused instance with the message as its argument and sets only the attributes this
// refusal supplies. The rest fall back to the class-level None defaults set in bind_errors. The
// phase is tested before assembly, collective and error. A phase refusal also carries an
// ExchangeError (see the PhaseError overload of refuse), so `error` holds the PhaseError, while
// kind and payload come from the ExchangeError inside it.
void raise_refused(const Refusal& refusal) {
  const py::object exception = refused_type(refusal.message);
  exception.attr("debug") = refusal.debug;
  if (refusal.error) {
    exception.attr("kind") = std::string(kind_name(refusal.error->kind()));
    exception.attr("payload") = payload_of(*refusal.error);
  }
  if (refusal.phase) {
    exception.attr("error") = py::cast(*refusal.phase);
    exception.attr("transfer") = refusal.phase->transfer;
    exception.attr("reason") = py::cast(refusal.phase->reason).attr("name");
    // Set only when the phase has no ExchangeError, the case the Refused docstring calls a
    // dependency fault. Otherwise prerequisite stays None.
    if (!refusal.error) exception.attr("prerequisite") = refusal.phase->prerequisite;
  } else if (refusal.assembly) {
    exception.attr("error") = py::cast(*refusal.assembly);
  } else if (refusal.collective) {
    exception.attr("error") = py::cast(*refusal.collective);
  } else if (refusal.error) {
    exception.attr("error") = py::cast(*refusal.error);
  }
  // Raising the instance itself, not the type with a message, keeps the attributes set above on
  // the exception Python sees.
  PyErr_SetObject(refused_type.ptr(), exception.ptr());
}

constexpr const char* REFUSED_DOC =
    "An operation refused its input. A ValueError whose message explains the refusal in words.\n"
    "\n"
    "Attributes:\n"
    "  kind     the ExchangeError's kind: 'Tile', 'DuplicateTile', 'Count', 'ReceiverSet',\n"
    "           'Schedule', 'Address' or 'HostPacket'; None when no ExchangeError was refused\n"
    "           (an assembly text, a phase's dependency)\n"
    "  payload  the number of Tile, Count and Address, the context text of Schedule, else None\n"
    "  debug    the debug text, such as 'Count(0)' or 'transfer 3: Count(0)'\n"
    "  error    the refused value: an ExchangeError, a PhaseError, an AssemblyError or a\n"
    "           CollectiveError\n"
    "  transfer, reason, prerequisite\n"
    "           for a phase: the refused transfer's index, why ('transfer', 'dependency_range',\n"
    "           'dependency_sender', 'dependency_cycle', 'internal') and, for a dependency\n"
    "           fault, the transfer it names; None otherwise";

}  // namespace

// Refusal's fields are, in order: message, debug text, ExchangeError, phase, assembly, collective.
// Only ExchangeError and PhaseError have an explain form for the message.
void refuse(const ExchangeError& error) {
  throw Refusal{explain(error), to_string(error), error, {}, {}, {}};
}

// The PhaseError's inner error fills the ExchangeError slot, which gives Refused its kind and
// payload. `transfers` is needed only to word the explanation.
void refuse(const PhaseError& error, std::span<const Transfer> transfers) {
  throw Refusal{explain(error, transfers), to_string(error), error.error, error, {}, {}};
}

// An AssemblyError has no explain form, so its message and its debug text are the same string. The
// CollectiveError overload below does the same.
void refuse(const AssemblyError& error) {
  throw Refusal{to_string(error), to_string(error), {}, {}, error, {}};
}

void refuse(const CollectiveError& error) {
  throw Refusal{to_string(error), to_string(error), {}, {}, {}, error};
}

void bind_errors(py::module_& m) {
  // The handle does not release its reference, so the new ValueError subclass stays alive for the
  // whole process. raise_refused relies on this every time it runs.
  refused_type =
      PyErr_NewExceptionWithDoc("corvex.Refused", REFUSED_DOC, PyExc_ValueError, nullptr);
  // Class-level None defaults make every documented attribute readable on any Refused, even one
  // raised from Python code or one whose refusal set only some of them.
  for (const char* attribute :
       {"kind", "payload", "debug", "error", "transfer", "reason", "prerequisite"}) {
    py::setattr(refused_type, attribute, py::none());
  }
  m.attr("Refused") = refused_type;
  // Only a Refusal is caught here. Any other exception leaves the lambda and is offered to
  // pybind11's other translators.
  py::register_exception_translator([](std::exception_ptr thrown) {
    try {
      if (thrown) std::rethrow_exception(thrown);
    } catch (const Refusal& refusal) {
      raise_refused(refusal);
    }
  });

  py::enum_<ScheduleContext> contexts(m, "ScheduleContext",
                                      "Names the field, timing value or program step that a "
                                      "Schedule error refers to.");
  // Each enumerator is registered by casting its index, so NAMES[i] must be the name of the
  // ScheduleContext whose value is i. Reordering one list without the other would give the Python
  // names the wrong values.
  for (std::size_t i = 0; i < SCHEDULE_CONTEXT_COUNT; ++i) {
    // The enumerator names are the C++ ones: the texts with '_' for ' ', shortened where the
    // C++ names are.
    static constexpr const char* NAMES[SCHEDULE_CONTEXT_COUNT] = {
        "branch_register",
        "setzi_operand",
        "put_source_register",
        "ld32_operand",
        "st32_operand",
        "add_immediate_operand",
        "add_register_operand",
        "and_operand",
        "brz_operand",
        "call_operand",
        "send_instruction_operand",
        "zero_event_advance",
        "delay_advance_overflow",
        "pic_delay_advance_overflow",
        "xpic_delay_advance_overflow",
        "first_event_not_a_delay",
        "plan_event_horizon_overflow",
        "exchange_row_entry",
        "exchange_row_return",
        "exchange_row_no_timed_event",
        "overlapping_exchange_roles",
        "plan_horizon_precedes_events",
        "plan_offset_entry",
        "plan_offset_return",
        "plan_offset_range",
        "point_receiver_patch_index",
        "sender_delay",
        "multicast_start_cycle",
        "multicast_receive_cycle",
        "host_target_operation_return",
        "local_host_operation_return",
        "local_host_operation_prefix",
    };
    contexts.value(NAMES[i], static_cast<ScheduleContext>(i));
  }
  // Exported so Python can range over every context value, 0 to SCHEDULE_CONTEXT_COUNT - 1.
  m.attr("SCHEDULE_CONTEXT_COUNT") = SCHEDULE_CONTEXT_COUNT;
  m.def(
      "context_text", [](ScheduleContext context) { return std::string(context_text(context)); },
      py::arg("context"), "The fixed text of a context, as a Schedule error shows it.");
  m.def(
      "context_explanation",
      [](ScheduleContext context) { return std::string(context_explanation(context)); },
      py::arg("context"), "The sentence that explains a context.");

  py::class_<ExchangeError> error_class(m, "ExchangeError",
                                        "What an operation refused: a kind and, for four kinds, a "
                                        "payload. str() gives the debug text, such as Count(0).");
  py::enum_<ExchangeError::Kind>(error_class, "Kind", "Which limit was broken.")
      .value("Tile", ExchangeError::Kind::Tile)
      .value("DuplicateTile", ExchangeError::Kind::DuplicateTile)
      .value("Count", ExchangeError::Kind::Count)
      .value("ReceiverSet", ExchangeError::Kind::ReceiverSet)
      .value("Schedule", ExchangeError::Kind::Schedule)
      .value("Address", ExchangeError::Kind::Address)
      .value("HostPacket", ExchangeError::Kind::HostPacket);
  // The static constructors take the same forms that repr_of writes, so a repr such as
  // ExchangeError.count(0) can be evaluated to rebuild the error.
  error_class
      .def_static("tile", &ExchangeError::tile, py::arg("logical"),
                  "Tile(logical): a logical tile the numbering does not contain.")
      .def_static("duplicate_tile", &ExchangeError::duplicate_tile,
                  "DuplicateTile: sender and receiver are the same tile.")
      .def_static("count", &ExchangeError::count, py::arg("count"),
                  "Count(count): a word count outside 1..4148.")
      .def_static("receiver_set", &ExchangeError::receiver_set,
                  "ReceiverSet: an empty receiver list, or one that repeats a tile, names the "
                  "sender or names a tile the numbering does not contain.")
      .def_static("schedule", &ExchangeError::schedule, py::arg("context"),
                  "Schedule(context): what could not be encoded, named by its context.")
      .def_static("address", &ExchangeError::address, py::arg("byte_address"),
                  "Address(byte_address): an address that cannot be patched into a row.")
      .def_static("host_packet", &ExchangeError::host_packet,
                  "HostPacket: a host transfer, packet or program request that cannot be encoded.")
      .def("kind", &ExchangeError::kind, "Which limit was broken.")
      .def("number", &ExchangeError::number, "The payload of Tile, Count and Address; else 0.")
      .def("context", &ExchangeError::context,
           "The context of a Schedule error; meaningful only for that kind.")
      .def(
          "context_text", [](const ExchangeError& e) { return std::string(e.context_text()); },
          "The context text of a Schedule error; empty for the other kinds.")
      .def(py::self == py::self)
      .def("__hash__",
           [](const ExchangeError& e) {
             // The hash is built from the kind's integer value, the number and the context text.
             // For example, Count(0) hashes the tuple (int(Count), 0, '').
             return py::hash(py::make_tuple(static_cast<int>(e.kind()), e.number(),
                                            std::string(e.context_text())));
           })
      .def("__repr__", &repr_of)
      .def("__str__", [](const ExchangeError& e) { return to_string(e); });

  m.def(
      "kind_name", [](ExchangeError::Kind kind) { return std::string(kind_name(kind)); },
      py::arg("kind"), "The name of a kind as the debug text writes it: 'Tile', 'Schedule', ...");
  m.def(
      "explain", [](const ExchangeError& error) { return explain(error); }, py::arg("error"),
      "The error in words for a person: 'count 5000 is outside 1 to 4148', ...");
}

}  // namespace corvex::python
