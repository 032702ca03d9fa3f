// Writing JSON, and the binary phase format's integers, straight into a Sink through a buffer
// of a megabyte, laid out as write_json lays out any document: short lists on one line.
#pragma once

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

#include "corvex/instructions.hpp"
#include "output.hpp"

namespace corvex::tool {

// An integer in little-endian byte order, the binary phase format's.
template <class T>
T little_endian(T value) {
  if constexpr (std::endian::native == std::endian::little || sizeof(T) == 1) {
    return value;
  } else {
    return std::byteswap(value);
  }
}

// Gathers text or bytes and hands them to the sink a megabyte at a time.
class Buffered {
 public:
  explicit Buffered(Sink& sink) : sink_{sink} { buffer_.reserve(CHUNK + 256); }

  void text(std::string_view text) {
    buffer_.append(text);
    if (buffer_.size() >= CHUNK) flush();
  }
  void number(std::uint64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text({digits, static_cast<std::size_t>(end - digits)});
  }
  // "0x..." without leading zeros, quoted: an address.
  void hex(std::uint32_t value) {
    char quoted[12] = {'"', '0', 'x'};
    const auto end = std::to_chars(quoted + 3, quoted + 11, value, 16).ptr;
    *end = '"';
    text({quoted, static_cast<std::size_t>(end + 1 - quoted)});
  }
  // "0x%08x", quoted.
  void word(Word value) {
    static constexpr char hex[] = "0123456789abcdef";
    char quoted[12] = {'"', '0', 'x'};
    for (int i = 0; i < 8; ++i) quoted[3 + i] = hex[(value >> (28 - 4 * i)) & 0xF];
    quoted[11] = '"';
    text({quoted, sizeof quoted});
  }
  template <class T>
  void binary(T value) {
    value = little_endian(value);
    text({reinterpret_cast<const char*>(&value), sizeof value});
  }
  template <class T>
  void binary(std::span<const T> values) {
    if constexpr (std::endian::native == std::endian::little) {
      // In pieces, so that the buffer never holds more than a chunk and a piece.
      const auto* bytes = reinterpret_cast<const char*>(values.data());
      std::size_t left = values.size_bytes();
      while (left > 0) {
        const std::size_t piece = std::min<std::size_t>(left, CHUNK);
        text({bytes, piece});
        bytes += piece;
        left -= piece;
      }
    } else {
      for (const T value : values) binary(value);
    }
  }
  void flush() {
    sink_.write(buffer_);
    buffer_.clear();
  }

 private:
  static constexpr std::size_t CHUNK = std::size_t{1} << 20;
  Sink& sink_;
  std::string buffer_;
};

// A list as write_json lays it out: "[]" when empty, one element per line at `indent` + 2
// otherwise.
template <class Range, class Element>
void multi_line_list(Buffered& out, const Range& elements, int indent, Element element) {
  if (std::empty(elements)) {
    out.text("[]");
    return;
  }
  const std::string open(static_cast<std::size_t>(indent) + 2, ' ');
  out.text("[");
  bool first = true;
  for (const auto& e : elements) {
    out.text(first ? "\n" : ",\n");
    out.text(open);
    element(e);
    first = false;
  }
  out.text("\n");
  out.text(std::string(static_cast<std::size_t>(indent), ' '));
  out.text("]");
}

// [1, 2, 3] on one line.
template <class Range, class Element>
void one_line_list(Buffered& out, const Range& elements, Element element) {
  out.text("[");
  bool first = true;
  for (const auto& e : elements) {
    if (!first) out.text(", ");
    element(e);
    first = false;
  }
  out.text("]");
}

}  // namespace corvex::tool
