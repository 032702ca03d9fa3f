// Words and other integers between Python and the library: NumPy arrays read and given without a
// copy where they can be, sequences checked to fit before they are copied, and plan rows.
#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>

#include "bindings.hpp"

namespace corvex::python {

// Two paths. An array that is already 1-D, C-contiguous and exactly of T is borrowed as it stands,
// whatever `convert` says. Anything else goes through numpy.asarray and a range check, and is only
// tried when pybind11's conversion pass allows it. For example, [1, 2, 3] becomes an int64 array
// with min 1 and max 3 and is cast to T, while [1.5] gives kind 'f' and is refused.
template <ArrayInteger T>
std::optional<py::array_t<T>> integers_of(py::handle value, bool convert) {
  if (py::isinstance<py::array>(value)) {
    auto array = py::reinterpret_borrow<py::array>(value);
    if (array.dtype().is(py::dtype::of<T>()) && array.ndim() == 1 &&
        (array.flags() & py::array::c_style) != 0) {
      return py::reinterpret_borrow<py::array_t<T>>(value);
    }
  }
  // Text and bytes are sequences too, but not of integers.
  if (!convert || py::isinstance<py::str>(value) || py::isinstance<py::bytes>(value)) {
    return std::nullopt;
  }
  const py::module_ numpy = py::module_::import("numpy");
  py::array array;
  try {
    // A bare integer such as 5 gives a 0-d array and is refused by the ndim test below; a value
    // NumPy cannot turn into an array gives nothing rather than letting the exception through.
    array = numpy.attr("asarray")(value);
  } catch (const py::error_already_set&) {
    return std::nullopt;
  }
  if (array.ndim() != 1) return std::nullopt;
  // Checked before min and max, which raise on an empty array.
  if (array.size() == 0) return py::array_t<T>(0);
  const char kind = array.dtype().kind();
  // Integers beyond 64 bits give an array of Python objects, whose range is tested below.
  const bool objects = kind == 'O';
  if (kind != 'i' && kind != 'u' && !objects) return std::nullopt;
  if (objects) {
    for (const py::handle item : array) {
      if (!py::isinstance<py::int_>(item)) return std::nullopt;
    }
  }
  // min and max stay Python objects and are compared with py::int_, so an object array holding
  // 2**70 is compared exactly. For T = uint16, [0, 70000] raises "integers from 0 to 70000 do not
  // all fit in 16 unsigned bits".
  const py::object low = numpy.attr("min")(array);
  const py::object high = numpy.attr("max")(array);
  if (low < py::int_(0) || high > py::int_(std::numeric_limits<T>::max())) {
    throw py::value_error(std::string("integers from ") + py::str(low).cast<std::string>() +
                          " to " + py::str(high).cast<std::string>() + " do not all fit in " +
                          std::to_string(8 * sizeof(T)) + " unsigned bits");
  }
  return py::array_t<T>(array.attr("astype")(py::dtype::of<T>()));
}

// Defined here and only declared in bindings.hpp, so these two instantiations, the two types
// ArrayInteger allows, are the only ones that link.
template std::optional<py::array_t<Word>> integers_of<Word>(py::handle, bool);
template std::optional<py::array_t<std::uint16_t>> integers_of<std::uint16_t>(py::handle, bool);

template <ArrayInteger T>
py::array_t<T> view_of(std::span<const T> data, py::handle owner, bool writable) {
  // NumPy wants a pointer to something; an empty view points at a value of its own.
  static const T nothing{};
  // The array takes `owner` as its base, which keeps the memory alive while any view of it exists.
  // An empty view is always made read-only, since it points at the shared static `nothing`.
  py::array_t<T> array({static_cast<py::ssize_t>(data.size())},
                       {static_cast<py::ssize_t>(sizeof(T))}, data.empty() ? &nothing : data.data(),
                       owner);
  if (!writable || data.empty()) {
    py::detail::array_proxy(array.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
  }
  return array;
}

template py::array_t<Word> view_of<Word>(std::span<const Word>, py::handle, bool);
template py::array_t<std::uint16_t> view_of<std::uint16_t>(std::span<const std::uint16_t>,
                                                           py::handle, bool);

template <ArrayInteger T>
py::array_t<T> array_of(std::vector<T>&& values) {
  // The vector moves to the heap and the capsule deletes it when the last array over it dies.
  // Ownership is released only after the capsule exists, so a failure in building the capsule
  // still frees the vector. The span stays valid because nothing touches the vector afterwards.
  auto owned = std::make_unique<std::vector<T>>(std::move(values));
  const std::span<const T> data(*owned);
  py::capsule owner(owned.get(), [](void* vector) { delete static_cast<std::vector<T>*>(vector); });
  owned.release();
  return view_of<T>(data, owner, true);
}

template py::array_t<Word> array_of<Word>(std::vector<Word>&&);
template py::array_t<std::uint16_t> array_of<std::uint16_t>(std::vector<std::uint16_t>&&);

py::array_t<Word> row_array(const PlanRow& row) {
  return py::array_t<Word>(static_cast<py::ssize_t>(row.size()), row.data());
}

// Takes any sequence, since conversion is on. A value that is not a sequence of integers raises
// TypeError, a wrong length raises ValueError, and integers_of may itself raise ValueError for a
// word that does not fit.
PlanRow row_of(py::handle row) {
  const auto words = integers_of<Word>(row, true);
  if (!words) throw py::type_error("a row is 9 words: a sequence of integers");
  if (words->size() != 9) {
    throw py::value_error("a row is 9 words, not " + std::to_string(words->size()));
  }
  PlanRow result;
  std::copy_n(words->data(), 9, result.begin());
  return result;
}

// Unlike integers_of, nothing is converted: only an array of uint32 that is writable, 1-D,
// C-contiguous and of the given size is accepted.
std::span<Word> words_in_place(py::handle words, std::optional<std::size_t> size) {
  if (py::isinstance<py::array>(words)) {
    auto array = py::reinterpret_borrow<py::array>(words);
    if (array.dtype().is(py::dtype::of<Word>()) && array.ndim() == 1 &&
        (!size || static_cast<std::size_t>(array.size()) == *size) &&
        (array.flags() & py::array::c_style) != 0 && array.writeable()) {
      return {static_cast<Word*>(array.mutable_data()), static_cast<std::size_t>(array.size())};
    }
  }
  throw py::type_error(
      std::string("the words are changed in place, so they must be a writable "
                  "1-D numpy.uint32 array") +
      (size ? " of " + std::to_string(*size) + " words, such as plan.sender" : ""));
}

std::string hex_words(std::span<const Word> words, std::size_t most) {
  std::string text;
  char hex[16];
  for (std::size_t i = 0; i < words.size() && i < most; ++i) {
    // The buffer holds ", 0x" plus eight hex digits and the terminator, 13 bytes. With 15 words
    // and most = 12 the text ends "..., ... (15 words)".
    std::snprintf(hex, sizeof hex, "%s0x%08x", i == 0 ? "" : ", ", words[i]);
    text += hex;
  }
  if (words.size() > most) text += ", ... (" + std::to_string(words.size()) + " words)";
  return text;
}

}  // namespace corvex::python
