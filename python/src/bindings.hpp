// What the binding files share: refusals raised as corvex.Refused, words to and from NumPy arrays,
// and the function of each file that adds its part of the module.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/operators.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "corvex/collectives.hpp"
#include "corvex/disassembly.hpp"
#include "corvex/error.hpp"
#include "corvex/exchange.hpp"
#include "corvex/instructions.hpp"
#include "corvex/phase.hpp"

namespace corvex::python {

namespace py = pybind11;

// ---- Words and other integers ------------------------------------------------------------------

// An unsigned integer type that crosses as a NumPy array: words, tiles, program ends.
template <class T>
concept ArrayInteger = std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint16_t>;

// The integers of a Python value as an array of T: a 1-D C-contiguous array of T as it is, and,
// when `convert` allows, any other sequence of integers, checked to fit T and copied. Gives
// nothing for a value that is no sequence of integers; raises ValueError for integers that do not
// fit T.
template <ArrayInteger T>
std::optional<py::array_t<T>> integers_of(py::handle value, bool convert);

// A view of `data` as a 1-D array that keeps `owner` alive; read-only unless `writable`. The data
// must stay where it is while `owner` lives.
template <ArrayInteger T>
py::array_t<T> view_of(std::span<const T> data, py::handle owner, bool writable = false);

// A new array that takes the vector's storage.
template <ArrayInteger T>
py::array_t<T> array_of(std::vector<T>&& values);

// A new array holding a copy of `values`.
template <ArrayInteger T>
py::array_t<T> copy_of(std::span<const T> values) {
  return py::array_t<T>(static_cast<py::ssize_t>(values.size()), values.data());
}

// A copy of a row as a new array of 9 words.
py::array_t<Word> row_array(const PlanRow& row);
// The 9 words of a row given as any sequence of integers.
PlanRow row_of(py::handle row);
// Words that an operation rewrites in place: a writable 1-D C-contiguous uint32 array, such as a
// plan's row, of `size` words when a size is given. Anything else raises TypeError: a copy made
// here would take the change and lose it.
std::span<Word> words_in_place(py::handle words, std::optional<std::size_t> size = std::nullopt);

// `0x41800003, 0x40a00086, ...`: words as a repr shows them.
std::string hex_words(std::span<const Word> words, std::size_t most = 12);

// ---- Refusals --------------------------------------------------------------------------------

// What an operation refused, carried out of the call (perhaps one that runs without the GIL) and
// raised as corvex.Refused once the GIL is held again.
struct Refusal {
  std::string message;  // the explanation in words: the exception's message
  std::string debug;    // the debug text of what was refused
  std::optional<ExchangeError> error;
  std::optional<PhaseError> phase;
  std::optional<AssemblyError> assembly;
  std::optional<CollectiveError> collective;
};

[[noreturn]] void refuse(const ExchangeError& error);
[[noreturn]] void refuse(const PhaseError& error, std::span<const Transfer> transfers);
[[noreturn]] void refuse(const AssemblyError& error);
[[noreturn]] void refuse(const CollectiveError& error);

// The value of a result, or Refused raised for its error.
template <class T, class E>
T take(std::expected<T, E>&& result) {
  if (!result) refuse(result.error());
  return std::move(*result);
}
inline void take(Status&& status) {
  if (!status) refuse(status.error());
}

// A value as Python takes it: words as an array, anything else as it is.
inline py::array_t<Word> python_value(std::vector<Word>&& words) {
  return array_of(std::move(words));
}
template <class T>
T python_value(T&& value) {
  return std::forward<T>(value);
}

// A fallible function as Python calls it: its value, or Refused raised for its error.
template <class R, class... A>
auto raising(R (*function)(A...)) {
  return [function](A... arguments) {
    if constexpr (std::is_same_v<R, Status>) {
      take(function(arguments...));
    } else {
      return python_value(take(function(arguments...)));
    }
  };
}

// ---- Plans ------------------------------------------------------------------------------------

// A plan as Python holds it: the library's plan and, when a planner made it, the logical tiles it
// was planned for, so that a notebook can draw its timeline.
struct PlanObject {
  Plan plan;
  std::optional<std::uint16_t> sender_tile;
  std::optional<std::uint16_t> receiver_tile;
};

// A multicast plan as Python holds it, with its tiles when a planner made it. The receiver rows
// never move once the object exists: Python holds views of them.
struct MulticastObject {
  MulticastPlan plan;
  std::optional<std::uint16_t> sender_tile;
  std::vector<std::uint16_t> receiver_tiles;
};

// A tile's program as Python holds it: the tile and its words, often a view into a phase step.
struct ProgramObject {
  std::uint16_t tile = 0;
  py::array_t<Word> words;
};

// ---- Value classes ----------------------------------------------------------------------------

// Gives a value class == and a repr that names its fields: `SendFields(continuation=False, ...)`.
template <class T, class... Options>
void value_class(py::class_<T, Options...>& cls, std::initializer_list<const char*> fields) {
  if constexpr (std::equality_comparable<T>) cls.def(py::self == py::self);
  cls.def("__repr__", [names = std::vector<const char*>(fields)](py::handle self) {
    std::string text = py::type::handle_of(self).attr("__name__").cast<std::string>() + "(";
    for (std::size_t i = 0; i < names.size(); ++i) {
      text += std::string(i == 0 ? "" : ", ") + names[i] + "=" +
              py::repr(self.attr(names[i])).cast<std::string>();
    }
    return text + ")";
  });
}

// A list field of a value class as a tuple: a list given out would be a copy, and appending to
// it would change nothing. Any sequence may be assigned.
template <class T, class Item, class... Options>
void tuple_field(py::class_<T, Options...>& cls, const char* name, std::vector<Item> T::*member,
                 const char* doc) {
  cls.def_property(
      name, [member](const T& value) { return py::tuple(py::cast(value.*member)); },
      [member](T& value, std::vector<Item> items) { value.*member = std::move(items); }, doc);
}

// ---- The parts of the module
// ---------------------------------------------------------------------

void bind_errors(py::module_& m);
void bind_instructions(py::module_& m);
void bind_exchange(py::module_& m);
void bind_host(py::module_& m);
void bind_phase(py::module_& m);
void bind_timeline(py::module_& m);
void bind_diagnostics(py::module_& m);
void bind_collectives(py::module_& m);
// After the classes it draws: _repr_svg_ on them.
void bind_pictures(py::module_& m);

}  // namespace corvex::python

namespace pybind11::detail {

// std::span<const T> parameters take NumPy arrays without a copy, and other sequences of integers
// by conversion (see integers_of).
template <corvex::python::ArrayInteger T>
struct type_caster<std::span<const T>> {
  PYBIND11_TYPE_CASTER(std::span<const T>, const_name("numpy.typing.ArrayLike"));

  bool load(handle source, bool convert) {
    auto array = corvex::python::integers_of<T>(source, convert);
    if (!array) return false;
    storage_ = std::move(*array);
    value = std::span<const T>(storage_.data(), static_cast<std::size_t>(storage_.size()));
    return true;
  }

  static handle cast(std::span<const T> values, return_value_policy, handle) {
    return array_t<T>(static_cast<ssize_t>(values.size()), values.data()).release();
  }

 private:
  array_t<T> storage_;
};

}  // namespace pybind11::detail
