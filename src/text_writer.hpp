// A line of text built in a fixed buffer with std::to_chars, and the `<2 words from 0x501e4>`
// note of the send kinds, shared by the formatter and the assembler. Internal to the library.
#pragma once

#include <array>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "corvex/disassembly.hpp"
#include "instruction_layout.hpp"

namespace corvex::text {

// Appends stay within the buffer: what would not fit is cut off. Every line the library writes
// is far shorter.
class Writer {
 public:
  static constexpr std::size_t CAPACITY = 512;

  void text(std::string_view part) noexcept {
    const std::size_t n = part.size() < room() ? part.size() : room();
    part.copy(buffer_.data() + size_, n);
    size_ += n;
  }

  template <std::integral T>
  void decimal(T value) noexcept {
    number(value, 10);
  }

  // 0x1f, -0x20.
  template <std::integral T>
  void hex(T value) noexcept {
    if constexpr (std::is_signed_v<T>) {
      if (value < 0) {
        text("-0x");
        // The magnitude of the most negative value still fits the unsigned type.
        number(std::make_unsigned_t<T>(0) - static_cast<std::make_unsigned_t<T>>(value), 16);
        return;
      }
    }
    text("0x");
    number(value, 16);
  }

  // Eight lowercase hex digits, no prefix.
  void word_digits(Word word) noexcept {
    static constexpr char DIGITS[] = "0123456789abcdef";
    char digits[8];
    for (std::size_t i = 0; i < 8; ++i) digits[i] = DIGITS[(word >> (28 - 4 * i)) & 0xF];
    text({digits, 8});
  }

  // A whole word: 0x0000abcd; a value outside 32 bits as plain hex.
  void word_hex(std::int64_t value) noexcept {
    if (!std::in_range<Word>(value)) return hex(value);
    text("0x");
    word_digits(static_cast<Word>(value));
  }

  void decimal_right(std::size_t value, std::size_t width) noexcept {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    const auto length = static_cast<std::size_t>(end - digits);
    for (std::size_t i = length; i < width; ++i) text(" ");
    text({digits, length});
  }

  // Spaces up to column `column` (counted from 0), at least one when the line is already there.
  void pad_to(std::size_t column) noexcept {
    if (size_ >= column) return text(" ");
    while (size_ < column && room() > 0) buffer_[size_++] = ' ';
  }

  void truncate(std::size_t size) noexcept {
    if (size < size_) size_ = size;
  }

  std::size_t size() const noexcept { return size_; }
  std::string_view view() const noexcept { return {buffer_.data(), size_}; }

 private:
  std::size_t room() const noexcept { return CAPACITY - size_; }

  template <std::integral T>
  void number(T value, int base) noexcept {
    char digits[72];
    const auto end = std::to_chars(digits, digits + sizeof digits, value, base).ptr;
    text({digits, static_cast<std::size_t>(end - digits)});
  }

  std::array<char, CAPACITY> buffer_;
  std::size_t size_ = 0;
};

// The words a send or send_off reads: how many, and the byte address of the first.
struct SentWords {
  std::uint64_t count = 0;
  std::uint64_t byte_address = 0;

  friend bool operator==(const SentWords&, const SentWords&) = default;
};

// Nothing for operands far outside their fields (such a text does not assemble anyway). Operands
// just outside them still give a note, so that the assembler can point at the operand that its
// encoder refuses.
inline std::optional<SentWords> sent_words(const Instruction& instruction) noexcept {
  const std::int64_t count_minus_one = instruction.operands[layout::SEND_COUNT_OPERAND];
  const std::int64_t base_word = instruction.operands[layout::SEND_BASE_WORD_OPERAND];
  if (!std::in_range<std::uint32_t>(count_minus_one) || !std::in_range<std::uint32_t>(base_word)) {
    return std::nullopt;
  }
  return SentWords{static_cast<std::uint64_t>(count_minus_one) + 1,
                   static_cast<std::uint64_t>(base_word) * 4};
}

// <1 word from 0x0>, <2 words from 0x501e4>
inline void write_sent_words(Writer& out, const SentWords& sent) noexcept {
  out.text("<");
  out.decimal(sent.count);
  out.text(sent.count == 1 ? " word from " : " words from ");
  out.hex(sent.byte_address);
  out.text(">");
}

}  // namespace corvex::text
