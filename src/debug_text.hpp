// Debug text helpers shared by the value types: a value's text through its operator<<, and
// lists of numbers written as [1, 2, 3].
#pragma once

#include <ostream>
#include <sstream>
#include <string>

namespace corvex::detail {

template <class T>
std::string debug_text(const T& value) {
  std::ostringstream out;
  out << value;
  return std::move(out).str();
}

// Writes each element with `write` (by default its operator<<), separated by ", ", in brackets.
template <class Range, class Write>
std::ostream& write_list(std::ostream& out, const Range& elements, Write write) {
  out << '[';
  bool first = true;
  for (const auto& element : elements) {
    if (!first) out << ", ";
    first = false;
    write(out, element);
  }
  return out << ']';
}

template <class Range>
std::ostream& write_list(std::ostream& out, const Range& numbers) {
  return write_list(out, numbers, [](std::ostream& o, const auto& n) { o << +n; });
}

template <class Range>
std::string list_text(const Range& numbers) {
  std::ostringstream out;
  write_list(out, numbers);
  return std::move(out).str();
}

}  // namespace corvex::detail
