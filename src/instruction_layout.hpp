// How each instruction kind reads and prints: its mnemonic, its form, and for each operand its
// name, its text style and the fields it lies in. Shared by the decoder, the formatter and the
// assembler; built from the field constants of encoding.hpp. Internal to the library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "corvex/disassembly.hpp"
#include "corvex/host_programs.hpp"
#include "encoding.hpp"

namespace corvex::layout {

using encoding::BitField;
using encoding::Form;

inline constexpr std::size_t KIND_COUNT = static_cast<std::size_t>(InstructionKind::word) + 1;

constexpr std::size_t index_of(InstructionKind kind) noexcept {
  return static_cast<std::size_t>(kind);
}
constexpr bool is_valid(InstructionKind kind) noexcept {
  return index_of(kind) < KIND_COUNT;
}

// How an operand is written: a register ($m8), a decimal or hexadecimal number, or a whole word
// (0x%08x).
enum class Style : std::uint8_t { reg, dec, hex, word };

// Where an operand lies in its word. `high` holds the upper bits of an operand split over two
// fields (the send_off count); `scale` turns a word-address field into the byte address the
// encoder takes; a signed operand is the field's two's complement. The default operand lies in no
// field and reads as 0.
struct Operand {
  Style style = Style::dec;
  BitField field{0, 0};
  BitField high{0, 0};
  std::uint8_t scale = 1;
  bool is_signed = false;

  constexpr std::int64_t read(Word word) const noexcept {
    const std::uint32_t bits = field.get(word) | high.get(word) << field.width;
    std::int64_t value = bits;
    if (is_signed && (bits >> (field.width - 1)) != 0) value -= std::int64_t{1} << field.width;
    return value * scale;
  }

  // Whether `value` is one that read() can give: what the operand's fields can hold.
  constexpr bool holds(std::int64_t value) const noexcept {
    if (value % scale != 0) return false;
    const std::int64_t raw = value / scale;
    const unsigned bits = field.width + high.width;
    if (is_signed) {
      const std::int64_t half = std::int64_t{1} << (bits - 1);
      return raw >= -half && raw < half;
    }
    return raw >= 0 && raw < std::int64_t{1} << bits;
  }
};

struct Layout {
  std::string_view mnemonic;
  Form form;
  std::size_t operand_count = 0;
  std::array<std::string_view, MAX_OPERANDS> names{};
  std::array<Operand, MAX_OPERANDS> operands{};
};

struct Named {
  std::string_view name;
  Operand operand;
};

constexpr Layout make(std::string_view mnemonic, Form form, std::initializer_list<Named> named) {
  Layout layout{mnemonic, form};
  for (const Named& n : named) {
    layout.names[layout.operand_count] = n.name;
    layout.operands[layout.operand_count] = n.operand;
    ++layout.operand_count;
  }
  return layout;
}

constexpr Named reg(std::string_view name, BitField field) {
  return {name, {Style::reg, field}};
}
constexpr Named dec(std::string_view name, BitField field) {
  return {name, {Style::dec, field}};
}
constexpr Named hex(std::string_view name, BitField field) {
  return {name, {Style::hex, field}};
}
// A branch target: the field holds a word address, the operand is its byte address.
constexpr Named target(std::string_view name) {
  return {name, {Style::hex, encoding::BRANCH_TARGET, {0, 0}, 4}};
}
constexpr Form fixed(Word word) {
  return {word, ~Word{0}};
}

// The send_off count: the low six bits in one field, the high six in another.
inline constexpr Named SEND_OFF_COUNT{
    "count_minus_one", {Style::dec, encoding::SEND_OFF_COUNT_LOW, encoding::SEND_OFF_COUNT_HIGH}};

namespace e = encoding;

// Indexed by InstructionKind. The raw word matches every word and is handled apart.
inline constexpr std::array<Layout, KIND_COUNT> LAYOUTS{
    make("br_m", e::BR_M_FORM, {reg("reg", e::REG_HIGH)}),
    make("setzi_m", e::SETZI_FORM, {reg("reg", e::REG_HIGH), hex("immediate", e::SETZI_IMMEDIATE)}),
    make("put_special_m", e::PUT_SPECIAL_FORM,
         {hex("special", e::SPECIAL), reg("reg", e::REG_HIGH)}),
    make("ld32_m_immediate", e::LD32_FORM,
         {reg("destination", e::REG_LOW), reg("base", e::REG_HIGH), reg("delta", e::DELTA),
          dec("word_offset", e::WORD_OFFSET)}),
    make("st32_m_immediate", e::ST32_FORM,
         {reg("source", e::REG_LOW), reg("base", e::REG_HIGH), reg("delta", e::DELTA),
          dec("word_offset", e::WORD_OFFSET)}),
    make("add_m_immediate", e::ADD_FORM,
         {reg("destination", e::REG_LOW),
          reg("source", e::REG_HIGH),
          {"immediate", {Style::dec, e::ADD_IMMEDIATE, {0, 0}, 1, true}}}),
    make("and_m_immediate", e::AND_FORM,
         {reg("destination", e::REG_LOW), reg("source", e::REG_HIGH),
          hex("immediate", e::AND_IMMEDIATE)}),
    make("brz_m_immediate", e::BRZ_FORM, {reg("reg", e::REG_HIGH), target("target_address")}),
    make("call_m_immediate", e::CALL_FORM,
         {reg("return_register", e::REG_HIGH), target("target_address")}),
    make("delay", e::DELAY_FORM, {dec("cycles", e::DELAY_CYCLES)}),
    make("delay_pic", e::DELAY_PIC_FORM,
         {dec("a", e::PIC_A), dec("b", e::PIC_B), hex("c", e::PIC_C)}),
    make("delay_xpic", e::DELAY_XPIC_FORM,
         {dec("a", e::XPIC_A), dec("b", e::XPIC_B), hex("c", e::XPIC_C)}),
    make("send", e::SEND_FORM,
         {dec("count_minus_one", e::SEND_COUNT), dec("direction", e::SEND_DIRECTION),
          hex("base_word", e::SEND_BASE_WORD)}),
    make("send_off", e::SEND_OFF_FORM,
         {SEND_OFF_COUNT, dec("direction", e::SEND_OFF_DIRECTION),
          hex("base_word", e::SEND_OFF_BASE_WORD)}),
    make("row_entry", fixed(ROW_ENTRY_WORD), {}),
    make("sync_all", fixed(SYNC_ALL_INSTRUCTION), {}),
    make("sync_host", fixed(SYNC_HOST_INSTRUCTION), {}),
    make("sync_end", fixed(e::SYNC_END_WORD), {}),
    make("ret", fixed(RETURN_WORD), {}),
    make(".word", {0, 0}, {{"value", {Style::word}}}),
};

constexpr const Layout& of(InstructionKind kind) noexcept {
  return LAYOUTS[index_of(kind)];
}

// Never defined: reaching it while compiling operand_index() fails the build.
void no_such_operand() noexcept;

// The position of a kind's operand by its name, found while compiling, so that a misspelt name
// is a build error rather than a wrong operand.
consteval std::size_t operand_index(InstructionKind kind, std::string_view name) {
  const Layout& form = of(kind);
  for (std::size_t i = 0; i < form.operand_count; ++i) {
    if (form.names[i] == name) return i;
  }
  no_such_operand();
  return MAX_OPERANDS;
}

// The operands of the two send kinds, which name them alike at the same positions.
inline constexpr std::size_t SEND_COUNT_OPERAND =
    operand_index(InstructionKind::send, "count_minus_one");
inline constexpr std::size_t SEND_DIRECTION_OPERAND =
    operand_index(InstructionKind::send, "direction");
inline constexpr std::size_t SEND_BASE_WORD_OPERAND =
    operand_index(InstructionKind::send, "base_word");
static_assert(SEND_COUNT_OPERAND == operand_index(InstructionKind::send_off, "count_minus_one") &&
              SEND_DIRECTION_OPERAND == operand_index(InstructionKind::send_off, "direction") &&
              SEND_BASE_WORD_OPERAND == operand_index(InstructionKind::send_off, "base_word"));

// The two kinds whose operands end with the words they send: `<2 words from 0x501e4>`.
constexpr bool is_send_kind(InstructionKind kind) noexcept {
  return kind == InstructionKind::send || kind == InstructionKind::send_off;
}

}  // namespace corvex::layout
