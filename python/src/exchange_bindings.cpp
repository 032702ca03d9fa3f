// Tile exchange planning: the topology and tile numbering, route timing, point-to-point and
// multicast plans whose rows are NumPy views, and the operations that patch rows in place.
#include <algorithm>

#include "bindings.hpp"

namespace corvex::python {

namespace {

// Rewrites a row in place with `patch`, which is given a copy: the row changes only when the
// patch succeeds, as the library's own rows do.
template <class Patch>
void patch_in_place(py::handle row, Patch patch) {
  // The row is read as 9 words. The patch works on a PlanRow copy, and the words are written back
  // only after take has accepted the patch's result. A refused patch therefore leaves the caller's
  // array unchanged.
  const std::span<Word> words = words_in_place(row, 9);
  PlanRow copy;
  std::copy(words.begin(), words.end(), copy.begin());
  take(patch(copy));
  std::copy(copy.begin(), copy.end(), words.begin());
}

// The receiver rows of a multicast plan as one (receivers, 9) array of views.
py::array receivers_view(const MulticastObject& object, py::handle owner) {
  // The array points straight into the receivers vector and is tied to `owner`, so it keeps the
  // MulticastPlan alive while it exists. Receiver r's word w sits r*sizeof(PlanRow) +
  // w*sizeof(Word) bytes past the first row. With no receivers the shape is (0, 9), and a static
  // word gives the array a non-null data pointer.
  const std::vector<PlanRow>& rows = object.plan.receivers;
  static const Word nothing{};
  return py::array_t<Word>(
      {static_cast<py::ssize_t>(rows.size()), py::ssize_t{9}},
      {static_cast<py::ssize_t>(sizeof(PlanRow)), static_cast<py::ssize_t>(sizeof(Word))},
      rows.empty() ? &nothing : rows.front().data(), owner);
}

void bind_plans(py::module_& m) {
  py::class_<PlanObject> plan(m, "Plan",
                              "A point-to-point exchange: the sender's executable row and the "
                              "receiver's relocatable row, 9 words each, as writable uint32 "
                              "views.");
  // Copies both rows. The tile fields stay empty, so a Plan built from raw rows reports None for
  // sender_tile and receiver_tile.
  plan.def(py::init([](py::handle sender, py::handle receiver) {
             return PlanObject{{row_of(sender), row_of(receiver)}, {}, {}};
           }),
           py::arg("sender"), py::arg("receiver"))
      .def_property(
          "sender",
          [](py::handle self) {
            // The view shares the plan's own storage and is tied to self, so writes through it
            // change this Plan. The setter below replaces the row with a copy instead.
            return view_of<Word>(self.cast<PlanObject&>().plan.sender, self, true);
          },
          [](PlanObject& p, py::handle row) { p.plan.sender = row_of(row); }, "The sender's row.")
      .def_property(
          "receiver",
          [](py::handle self) {
            return view_of<Word>(self.cast<PlanObject&>().plan.receiver, self, true);
          },
          [](PlanObject& p, py::handle row) { p.plan.receiver = row_of(row); },
          "The receiver's row; word 0 is the index of the word that takes the sending tile.")
      .def_readonly("sender_tile", &PlanObject::sender_tile,
                    "The logical sender, when a planner made the plan; else None.")
      .def_readonly("receiver_tile", &PlanObject::receiver_tile,
                    "The logical receiver, when a planner made the plan; else None.")
      .def("__eq__",
           [](const PlanObject& a, py::handle b) {
             // Only the rows are compared, not the logical tiles. Any object that is not a Plan
             // compares unequal.
             return py::isinstance<PlanObject>(b) && a.plan == b.cast<const PlanObject&>().plan;
           })
      .def("__repr__",
           [](const PlanObject& p) {
             return "Plan(sender=[" + hex_words(p.plan.sender) + "], receiver=[" +
                    hex_words(p.plan.receiver) + "])";
           })
      .def("__str__", [](const PlanObject& p) { return to_string(p.plan); });
  // The rows can change through their views, so Plan is made unhashable alongside its custom
  // __eq__.
  plan.attr("__hash__") = py::none();

  py::class_<MulticastObject> multicast(m, "MulticastPlan",
                                        "A multicast exchange: the sender's row and one row per "
                                        "receiver, as writable uint32 views.");
  multicast
      .def(py::init([](py::handle sender, py::iterable receivers) {
             // Any iterable of rows is accepted. Each row is copied, in the order given, and
             // receiver_tiles stays empty.
             MulticastObject object{{row_of(sender), {}}, {}, {}};
             for (const py::handle row : receivers) object.plan.receivers.push_back(row_of(row));
             return object;
           }),
           py::arg("sender"), py::arg("receivers"))
      .def_property(
          "sender",
          [](py::handle self) {
            return view_of<Word>(self.cast<MulticastObject&>().plan.sender, self, true);
          },
          [](MulticastObject& p, py::handle row) { p.plan.sender = row_of(row); },
          "The sender's row.")
      .def_property_readonly(
          "receivers",
          [](py::handle self) { return receivers_view(self.cast<const MulticastObject&>(), self); },
          "One row per receiver, in the order given: a (receivers, 9) array.")
      .def_readonly("sender_tile", &MulticastObject::sender_tile,
                    "The logical sender, when a planner made the plan; else None.")
      .def_readonly("receiver_tiles", &MulticastObject::receiver_tiles,
                    "The logical receivers, when a planner made the plan; else empty.")
      .def("__eq__",
           [](const MulticastObject& a, py::handle b) {
             return py::isinstance<MulticastObject>(b) &&
                    a.plan == b.cast<const MulticastObject&>().plan;
           })
      .def("__repr__",
           [](const MulticastObject& p) {
             std::string text =
                 "MulticastPlan(sender=[" + hex_words(p.plan.sender) + "], receivers=[";
             // At most four receiver rows are written. With 6 receivers, for example, the first
             // four are shown, followed by "... (6 receivers)".
             for (std::size_t i = 0; i < p.plan.receivers.size() && i < 4; ++i) {
               text += (i == 0 ? "[" : ", [") + hex_words(p.plan.receivers[i]) + "]";
             }
             if (p.plan.receivers.size() > 4) {
               text += ", ... (" + std::to_string(p.plan.receivers.size()) + " receivers)";
             }
             return text + "])";
           })
      .def("__str__", [](const MulticastObject& p) { return to_string(p.plan); });
  // Unhashable for the same reason as Plan: its rows can be changed through the views.
  multicast.attr("__hash__") = py::none();

  // The format_listing overloads share one Python name, and pybind11 picks one by the argument's
  // type. host_bindings adds a third overload for TileToHostProgram.
  m.def(
      "format_listing", [](const PlanObject& p) { return format_listing(p.plan); }, py::arg("plan"),
      "The listing of a point-to-point plan's rows: the sender row, then the receiver row.");
  m.def(
      "format_listing", [](const MulticastObject& p) { return format_listing(p.plan); },
      py::arg("plan"),
      "The listing of a multicast plan's rows: the sender row, then each receiver row.");
}

void bind_topology(py::module_& m) {
  m.def("c600_logical_to_physical", &c600_logical_to_physical, py::arg("logical"),
        "The physical number of a logical tile of the 1472-tile chip.");

  py::class_<Topology>(m, "Topology",
                       "The table from logical to physical tile numbers, and the planners that "
                       "use it. Only read once built, so threads may share one.")
      .def_static("c600", &Topology::c600, "The table of the 1472-tile chip.")
      .def("tile_count", &Topology::tile_count, "The number of logical tiles.")
      .def(
          "physical",
          [](const Topology& t, std::uint16_t logical) { return take(t.physical(logical)); },
          py::arg("logical"), "The physical number of a logical tile.")
      .def(
          "point_to_point",
          [](const Topology& t, std::uint16_t sender_logical, std::uint16_t receiver_logical,
             std::uint32_t count) {
            // A plan made here records the logical tiles it was planned for, which lets
            // sender_tile and receiver_tile report them.
            return PlanObject{take(t.point_to_point(sender_logical, receiver_logical, count)),
                              sender_logical, receiver_logical};
          },
          py::arg("sender_logical"), py::arg("receiver_logical"), py::arg("count"),
          "Plans a transfer of count words (1 to 4148) from one tile to another.")
      .def(
          "multicast",
          [](const Topology& t, std::uint16_t sender_logical,
             std::span<const std::uint16_t> receiver_logical, std::uint32_t count,
             std::uint32_t schedule_offset) {
            MulticastPlan plan =
                take(t.multicast(sender_logical, receiver_logical, count, schedule_offset));
            // The logical receivers are copied into the plan object after planning, in the order
            // the caller listed them.
            return MulticastObject{std::move(plan),
                                   sender_logical,
                                   {receiver_logical.begin(), receiver_logical.end()}};
          },
          py::arg("sender_logical"), py::arg("receiver_logical"), py::arg("count"),
          py::arg("schedule_offset"),
          "Plans one send of count words that every listed receiver picks up, starting "
          "schedule_offset cycles after the earliest possible start.")
      .def("__repr__", [](const Topology& t) {
        return "<Topology: " + std::to_string(t.tile_count()) + " tiles>";
      });
}

void bind_routes_and_rows(py::module_& m) {
  m.def("route_displacement", &route_displacement, py::arg("source"), py::arg("destination"),
        "Signed distance from the source's multiplexer to the destination's slot.");
  m.def("direction", &direction, py::arg("source"), py::arg("destination"),
        "The send direction: 1 when the displacement is positive, else 2.");
  m.def("time_to_mux", &time_to_mux, py::arg("source"), py::arg("destination"),
        "Cycles from the sender issuing a send to the data reaching the destination's "
        "multiplexer.");
  m.def("validate_count", raising(&validate_count), py::arg("count"),
        "Returns for 1 <= count <= 4148; otherwise raises Refused (Count).");

  m.def(
      "patch_sender_address",
      [](py::handle row, std::uint32_t byte_address) {
        patch_in_place(row, [&](PlanRow& r) { return patch_sender_address(r, byte_address); });
      },
      py::arg("row"), py::arg("byte_address"),
      "Writes the word address of byte_address into the row's first send, in place.");
  m.def(
      "normalize_sender_instruction",
      [](py::handle row) { return normalize_sender_instruction(words_in_place(row)); },
      py::arg("row"),
      "Clears the address field of the first send word in place; gives its index and previous "
      "value, or None when there is no send word.");
  m.def(
      "patch_receiver_address",
      [](py::handle row, std::uint32_t byte_address) {
        patch_in_place(row, [&](PlanRow& r) { return patch_receiver_address(r, byte_address); });
      },
      py::arg("row"), py::arg("byte_address"),
      "Points the row's first PIC delay at byte_address (0x50000-0x57FFC), in place.");
  m.def(
      "offset_plan",
      [](py::handle row, std::uint32_t cycles) {
        patch_in_place(row, [&](PlanRow& r) { return offset_plan(r, cycles); });
      },
      py::arg("row"), py::arg("cycles"),
      "Delays every event of the row by cycles (0 to 524288), in place.");
  m.def(
      "finalize_point_receiver",
      [](py::handle row, std::uint16_t source_physical) {
        // row_of copies the input, so the given row stays as it was, and the executable form comes
        // back as a new array.
        return row_array(take(finalize_point_receiver(row_of(row), source_physical)));
      },
      py::arg("row"), py::arg("source_physical"),
      "The executable form of a relocatable receiver row, as a new row.");
}

}  // namespace

// Plan and MulticastPlan are bound first so that they are registered types when the Topology
// methods that return them are defined.
void bind_exchange(py::module_& m) {
  bind_plans(m);
  bind_topology(m);
  bind_routes_and_rows(m);
}

}  // namespace corvex::python
