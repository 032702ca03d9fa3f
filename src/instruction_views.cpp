// The typed views of a decoded instruction: its operands by meaning. Each operand is found by its
// name in the layout table while compiling, so the views and the decoder share one description
// of every word.
#include <cstdint>
#include <optional>
#include <utility>

#include "corvex/disassembly.hpp"
#include "encoding.hpp"
#include "instruction_layout.hpp"

namespace corvex {

namespace {

using K = InstructionKind;
using layout::operand_index;

// Whether the instruction is of one of the kinds and every operand lies within its fields.
bool is_valid_of(const Instruction& instruction, K kind, K other) noexcept {
  // The view accepts an instruction of either kind; the one-kind overload below passes the same
  // kind twice, so only that kind matches.
  if (instruction.kind != kind && instruction.kind != other) return false;
  // The layout is looked up by the instruction's own kind, so in a two-kind view each operand is
  // checked against the fields of whichever kind it actually is.
  const layout::Layout& form = layout::of(instruction.kind);
  for (std::size_t i = 0; i < form.operand_count; ++i) {
    // Only the layout's first operand_count operands are checked; holds() tests one operand's
    // value against the range of its field.
    if (!form.operands[i].holds(instruction.operands[i])) return false;
  }
  return true;
}
bool is_valid_of(const Instruction& instruction, K kind) noexcept {
  return is_valid_of(instruction, kind, kind);
}

// Operand `index` as T; is_valid_of() has made sure that it fits.
template <class T>
T get(const Instruction& instruction, std::size_t index) noexcept {
  // The narrowing cast loses nothing only because holds() accepted this operand first; without
  // is_valid_of() a value wider than T would be truncated.
  return static_cast<T>(instruction.operands[index]);
}

// A delay's advance is its first operand plus one.
constexpr std::size_t DELAY_CYCLES = operand_index(K::delay, "cycles");
// The PIC and XPIC delays take the same plus-one on their `a` operand, so these indices are fixed
// once, alongside the delay's.
constexpr std::size_t PIC_A = operand_index(K::delay_pic, "a");
constexpr std::size_t XPIC_A = operand_index(K::delay_xpic, "a");

}  // namespace

std::optional<BranchRegisterFields> Instruction::as_br_m() const noexcept {
  if (!is_valid_of(*this, K::br_m)) return std::nullopt;
  // Each view returns nothing unless the kind matches and every operand fits. It then reads each
  // field by its name in that kind's layout.
  return BranchRegisterFields{get<std::uint8_t>(*this, operand_index(K::br_m, "reg"))};
}

std::optional<SetziFields> Instruction::as_setzi_m() const noexcept {
  if (!is_valid_of(*this, K::setzi_m)) return std::nullopt;
  return SetziFields{get<std::uint8_t>(*this, operand_index(K::setzi_m, "reg")),
                     get<std::uint32_t>(*this, operand_index(K::setzi_m, "immediate"))};
}

std::optional<PutSpecialFields> Instruction::as_put_special_m() const noexcept {
  if (!is_valid_of(*this, K::put_special_m)) return std::nullopt;
  return PutSpecialFields{get<std::uint8_t>(*this, operand_index(K::put_special_m, "special")),
                          get<std::uint8_t>(*this, operand_index(K::put_special_m, "reg"))};
}

std::optional<MemoryAccessFields> Instruction::as_memory_access() const noexcept {
  // Loads and stores share one view. The lone branch below picks whose layout names to read, since
  // the register in the second slot is called "destination" for a load and "source" for a store.
  if (!is_valid_of(*this, K::ld32_m_immediate, K::st32_m_immediate)) return std::nullopt;
  if (kind == K::ld32_m_immediate) {
    // The leading false marks a load; the store branch below passes true.
    return MemoryAccessFields{
        false, get<std::uint8_t>(*this, operand_index(K::ld32_m_immediate, "destination")),
        get<std::uint8_t>(*this, operand_index(K::ld32_m_immediate, "base")),
        get<std::uint8_t>(*this, operand_index(K::ld32_m_immediate, "delta")),
        get<std::uint16_t>(*this, operand_index(K::ld32_m_immediate, "word_offset"))};
  }
  return MemoryAccessFields{
      true, get<std::uint8_t>(*this, operand_index(K::st32_m_immediate, "source")),
      get<std::uint8_t>(*this, operand_index(K::st32_m_immediate, "base")),
      get<std::uint8_t>(*this, operand_index(K::st32_m_immediate, "delta")),
      get<std::uint16_t>(*this, operand_index(K::st32_m_immediate, "word_offset"))};
}

std::optional<ImmediateOperationFields> Instruction::as_immediate_operation() const noexcept {
  // Add and and share one view. The leading flag is false for add and true for and, and both read
  // the immediate as a signed 32-bit value.
  if (!is_valid_of(*this, K::add_m_immediate, K::and_m_immediate)) return std::nullopt;
  if (kind == K::add_m_immediate) {
    return ImmediateOperationFields{
        false, get<std::uint8_t>(*this, operand_index(K::add_m_immediate, "destination")),
        get<std::uint8_t>(*this, operand_index(K::add_m_immediate, "source")),
        get<std::int32_t>(*this, operand_index(K::add_m_immediate, "immediate"))};
  }
  return ImmediateOperationFields{
      true, get<std::uint8_t>(*this, operand_index(K::and_m_immediate, "destination")),
      get<std::uint8_t>(*this, operand_index(K::and_m_immediate, "source")),
      get<std::int32_t>(*this, operand_index(K::and_m_immediate, "immediate"))};
}

std::optional<BranchIfZeroFields> Instruction::as_brz_m() const noexcept {
  if (!is_valid_of(*this, K::brz_m_immediate)) return std::nullopt;
  return BranchIfZeroFields{
      get<std::uint8_t>(*this, operand_index(K::brz_m_immediate, "reg")),
      get<std::uint32_t>(*this, operand_index(K::brz_m_immediate, "target_address"))};
}

std::optional<CallFields> Instruction::as_call_m() const noexcept {
  if (!is_valid_of(*this, K::call_m_immediate)) return std::nullopt;
  return CallFields{
      get<std::uint8_t>(*this, operand_index(K::call_m_immediate, "return_register")),
      get<std::uint32_t>(*this, operand_index(K::call_m_immediate, "target_address"))};
}

std::optional<DelayFields> Instruction::as_delay() const noexcept {
  if (!is_valid_of(*this, K::delay)) return std::nullopt;
  // For example, a cycles operand of 4 gives an advance of 5.
  return DelayFields{get<std::uint32_t>(*this, DELAY_CYCLES) + 1};
}

std::optional<PicDelayFields> Instruction::as_pic_delay() const noexcept {
  if (!is_valid_of(*this, K::delay_pic)) return std::nullopt;
  // Only `a` is turned into an advance by adding one; `b` and `c` are passed on exactly as stored.
  return PicDelayFields{get<std::uint32_t>(*this, PIC_A) + 1,
                        get<std::uint32_t>(*this, operand_index(K::delay_pic, "b")),
                        get<std::uint32_t>(*this, operand_index(K::delay_pic, "c"))};
}

std::optional<XpicDelayFields> Instruction::as_xpic_delay() const noexcept {
  if (!is_valid_of(*this, K::delay_xpic)) return std::nullopt;
  // The XPIC view follows the PIC view's rule: `a` plus one, `b` and `c` as stored.
  return XpicDelayFields{get<std::uint32_t>(*this, XPIC_A) + 1,
                         get<std::uint32_t>(*this, operand_index(K::delay_xpic, "b")),
                         get<std::uint32_t>(*this, operand_index(K::delay_xpic, "c"))};
}

std::optional<SendFields> Instruction::as_send() const noexcept {
  if (!is_valid_of(*this, K::send, K::send_off)) return std::nullopt;
  // The flag is true only for send_off. The count is the stored operand plus one, the same
  // count-minus-one form that encode_send takes, so a stored 0 means one word.
  return SendFields{kind == K::send_off, get<std::uint32_t>(*this, layout::SEND_COUNT_OPERAND) + 1,
                    get<std::uint32_t>(*this, layout::SEND_DIRECTION_OPERAND),
                    get<std::uint32_t>(*this, layout::SEND_BASE_WORD_OPERAND)};
}

std::optional<Word> Instruction::as_raw_word() const noexcept {
  // The value operand is read at the word layout's index before the kind is checked; for any other
  // kind that read is thrown away by the test below.
  const std::int64_t value = operands[operand_index(K::word, "value")];
  // in_range rejects a value outside Word's range instead of letting the cast wrap it.
  if (kind != K::word || !std::in_range<Word>(value)) return std::nullopt;
  return static_cast<Word>(value);
}

// The window's bits lie at the same places in the c setting as in the word: c starts at bit 0.
static_assert(encoding::PIC_C.shift == 0);

bool PicDelayFields::window_enabled() const noexcept {
  // Every bit of the enable mask must be set; a partial match counts as disabled.
  return (settings & encoding::RECEIVE_WINDOW_ENABLE) == encoding::RECEIVE_WINDOW_ENABLE;
}

std::uint32_t PicDelayFields::window_word() const noexcept {
  // The field is read straight out of the c setting, which the static_assert above makes line up
  // with its place in the word.
  return encoding::RECEIVE_WINDOW_WORD.get(settings);
}

std::uint32_t PicDelayFields::destination_address() const noexcept {
  // The window word counts 4-byte words from the window base, so a window word of 3 gives
  // RECEIVE_WINDOW_BASE + 12.
  return encoding::RECEIVE_WINDOW_BASE + 4 * window_word();
}

}  // namespace corvex
