// corvex.diagnostics: the planners' events delivered to a Python subscriber. The library calls a
// subscriber from any thread, also from calls that run without the GIL, so every call into
// Python takes the GIL first, and an exception of the subscriber is reported as unraisable
// rather than let through the library.
#include <algorithm>
#include <sstream>
#include <variant>

#include "bindings.hpp"
#include "corvex/diagnostics.hpp"

namespace corvex::python {

namespace {

namespace diag = corvex::diagnostics;

// An event kept after its delivery: the library's views are valid only while it is delivered.
struct EventCopy {
  diag::Level level = diag::Level::trace;
  std::string target;
  std::vector<std::pair<std::string, diag::Value>> fields;

  // The event's text, as the library writes it.
  std::string text() const {
    // The names' storage lives in `fields`; Field holds views of them.
    std::vector<diag::Field> views;
    for (const auto& [name, value] : fields) views.push_back({name, value});
    std::ostringstream out;
    out << diag::Event{level, target, views};
    return out.str();
  }
};

// The Python object installed as the library's subscriber: any object with levels() and
// on_event(event), and optionally wants_target(target).
class PythonSubscriber final : public diag::Subscriber {
 public:
  explicit PythonSubscriber(py::object subscriber)
      : subscriber_{std::move(subscriber)},
        levels_{subscriber_.attr("levels")().cast<diag::LevelSet>()},
        filters_targets_{py::hasattr(subscriber_, "wants_target")} {}

  ~PythonSubscriber() override {
    // The last owner may be a library thread without the GIL, or the process after Python ended.
    if (!Py_IsInitialized()) {
      subscriber_.release();
      return;
    }
    const py::gil_scoped_acquire gil;
    subscriber_ = py::object();
  }

  PythonSubscriber(const PythonSubscriber&) = delete;
  PythonSubscriber& operator=(const PythonSubscriber&) = delete;

  const py::object& object() const { return subscriber_; }

  diag::LevelSet levels() const noexcept override { return levels_; }

  bool wants_target(std::string_view target) const noexcept override {
    if (!filters_targets_) return true;
    const py::gil_scoped_acquire gil;
    try {
      return subscriber_.attr("wants_target")(std::string(target)).cast<bool>();
    } catch (py::error_already_set& error) {
      error.discard_as_unraisable("corvex.diagnostics subscriber wants_target");
    } catch (const std::exception&) {
      // A result that is not a bool: the event is not wanted.
    }
    return false;
  }

  void on_event(const diag::Event& event) override {
    EventCopy copy{event.level, std::string(event.target), {}};
    for (const diag::Field& field : event.fields) {
      copy.fields.emplace_back(std::string(field.name), field.value);
    }
    const py::gil_scoped_acquire gil;
    try {
      subscriber_.attr("on_event")(std::move(copy));
    } catch (py::error_already_set& error) {
      error.discard_as_unraisable("corvex.diagnostics subscriber on_event");
    }
  }

 private:
  py::object subscriber_;
  diag::LevelSet levels_;
  bool filters_targets_;
};

// Installs a Python subscriber (None removes it) and gives the Python subscriber it replaces,
// or None.
py::object set_python_subscriber(const py::object& subscriber) {
  std::shared_ptr<diag::Subscriber> installed;
  if (!subscriber.is_none()) installed = std::make_shared<PythonSubscriber>(subscriber);
  const std::shared_ptr<diag::Subscriber> previous = diag::set_subscriber(std::move(installed));
  const auto* python = dynamic_cast<const PythonSubscriber*>(previous.get());
  return python ? python->object() : py::none();
}

// A LevelSet of the levels listed. The set is built from a list of fixed length, so the levels
// are taken once each and the list is filled up with the first.
diag::LevelSet level_set(const std::vector<diag::Level>& listed) {
  std::vector<diag::Level> levels;
  for (const diag::Level level : listed) {
    if (std::find(levels.begin(), levels.end(), level) == levels.end()) levels.push_back(level);
  }
  if (levels.empty()) return {};
  levels.resize(5, levels.front());
  return {levels[0], levels[1], levels[2], levels[3], levels[4]};
}

// A subscriber installed for a `with` block, or until the object is dropped; then the one it
// replaced is installed again.
class ScopedPythonSubscriber {
 public:
  explicit ScopedPythonSubscriber(const py::object& subscriber)
      : previous_{diag::set_subscriber(
            subscriber.is_none() ? nullptr : std::make_shared<PythonSubscriber>(subscriber))} {}
  ~ScopedPythonSubscriber() { restore(); }
  ScopedPythonSubscriber(const ScopedPythonSubscriber&) = delete;
  ScopedPythonSubscriber& operator=(const ScopedPythonSubscriber&) = delete;

  void restore() {
    if (!active_) return;
    active_ = false;
    diag::set_subscriber(std::move(previous_));
  }

 private:
  std::shared_ptr<diag::Subscriber> previous_;
  bool active_ = true;
};

}  // namespace

void bind_diagnostics(py::module_& parent) {
  py::module_ m = parent.def_submodule(
      "diagnostics",
      "Structured diagnostics: the planners emit one debug event per plan, target 'corvex'. "
      "Install a subscriber (an object with levels() and on_event(event)) to receive them.");

  py::enum_<diag::Level>(m, "Level", "How much an event matters, from the least to the most.")
      .value("trace", diag::Level::trace)
      .value("debug", diag::Level::debug)
      .value("info", diag::Level::info)
      .value("warn", diag::Level::warn)
      .value("error", diag::Level::error);
  m.def(
      "level_name", [](diag::Level level) { return std::string(diag::level_name(level)); },
      py::arg("level"), "The level's name: 'trace', 'debug', 'info', 'warn' or 'error'.");

  py::class_<diag::LevelSet> levels(m, "LevelSet", "A set of levels.");
  levels
      .def(py::init(&level_set), py::arg("levels") = std::vector<diag::Level>{},
           "The levels listed.")
      .def_static("at_least", &diag::LevelSet::at_least, py::arg("lowest"),
                  "Every level from `lowest` up to error.")
      .def("contains", &diag::LevelSet::contains, py::arg("level"),
           "Whether the set holds `level`.")
      .def("bits", &diag::LevelSet::bits, "The set as bits: bit n stands for level value n.");

  py::class_<EventCopy>(m, "Event", "One event: its level, target and named fields.")
      .def_readonly("level", &EventCopy::level)
      .def_readonly("target", &EventCopy::target)
      .def_readonly("fields", &EventCopy::fields,
                    "(name, value) pairs, the message first; values are int or str.")
      .def(
          "message",
          [](const EventCopy& e) {
            const auto* text =
                e.fields.empty() ? nullptr : std::get_if<std::string>(&e.fields.front().second);
            return text ? *text : std::string();
          },
          "The text of the message field.")
      .def("__str__", &EventCopy::text)
      .def("__repr__", [](const EventCopy& e) { return "<Event " + e.text() + ">"; });

  m.def("set_subscriber", &set_python_subscriber, py::arg("subscriber"),
        "Installs a subscriber process-wide (None removes it) and returns the Python subscriber "
        "it replaces, or None. The subscriber's levels() is asked once, now.");
  py::class_<ScopedPythonSubscriber>(
      m, "ScopedSubscriber",
      "Installs a subscriber until the `with` block ends (or the object is dropped), then the "
      "one it replaced again.")
      .def(py::init<const py::object&>(), py::arg("subscriber"))
      .def("__enter__", [](py::handle self) { return self; })
      .def("__exit__", [](ScopedPythonSubscriber& s, const py::args&) { s.restore(); });
  m.def("level_enabled", &diag::level_enabled, py::arg("level"),
        "Whether an event of this level would reach a subscriber.");

  // A subscriber still installed when Python ends would outlive its objects.
  py::module_::import("atexit").attr("register")(
      py::cpp_function([] { diag::set_subscriber(nullptr); }));
}

}  // namespace corvex::python
