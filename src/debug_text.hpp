// Debug text helpers shared by the value types: a value's text through its operator<<, lists of
// numbers written as [1, 2, 3], hexadecimal numbers and quoted text.
#pragma once

#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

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

// `0x1F4`: how findings write addresses and words.
inline std::string hex_text(std::uint64_t value) {
  std::ostringstream out;
  out << "0x" << std::hex << std::uppercase << value;
  return std::move(out).str();
}

// Writes text in double quotes, escaping quotes, backslashes and control characters, so that
// the text stays on one line and its end is unambiguous.
inline std::ostream& write_quoted(std::ostream& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out << '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out << "\\\"";
        break;
      case '\\':
        out << "\\\\";
        break;
      case '\n':
        out << "\\n";
        break;
      case '\r':
        out << "\\r";
        break;
      case '\t':
        out << "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out << "\\u{" << hex[byte >> 4] << hex[byte & 0xF] << '}';
        } else {
          out << c;
        }
    }
  }
  return out << '"';
}

}  // namespace corvex::detail
