// Scalar and timed instruction encoders, instruction advances and the event horizon.
#include "corvex/instructions.hpp"

#include "encoding.hpp"
#include "fail.hpp"

namespace corvex {

using detail::fail;
using encoding::BitField;

namespace {

constexpr bool is_register(std::uint8_t reg) noexcept {
  // A register number is valid exactly when it fits the REG_HIGH field, and that one test serves
  // for every register operand.
  return encoding::REG_HIGH.fits(reg);
}

// An empty list passes, since no register in it fails.
constexpr bool registers(std::initializer_list<std::uint8_t> regs) noexcept {
  for (const std::uint8_t reg : regs) {
    if (!is_register(reg)) return false;
  }
  return true;
}

// A byte address that a branch or call can name: word aligned and within the 19-bit target.
constexpr bool branch_target(std::uint32_t target_address) noexcept {
  // For example, 0x100 is aligned and is stored as word 0x40, while 0x102 is refused before its
  // width is even checked.
  return target_address % 4 == 0 && encoding::BRANCH_TARGET.fits(target_address / 4);
}

}  // namespace

// ---- Scalar instructions -------------------------------------------------------------------

Result<Word> encode_br_m(std::uint8_t reg) {
  // The encode_ functions check their operands and return an error context instead of a word. The
  // unchecked functions further down encode without any test.
  if (!is_register(reg)) return fail(ScheduleContext::branch_register);
  return encoding::br_m(reg);
}

Result<Word> encode_setzi_m(std::uint8_t reg, std::uint32_t immediate) {
  // A bad register and an oversized immediate both give the same setzi_operand error.
  if (!is_register(reg) || !encoding::SETZI_IMMEDIATE.fits(immediate)) {
    return fail(ScheduleContext::setzi_operand);
  }
  return encoding::setzi_m(reg, immediate);
}

Result<Word> encode_put_special_m(std::uint8_t special, std::uint8_t reg) {
  if (!is_register(reg)) return fail(ScheduleContext::put_source_register);
  return encoding::PUT_SPECIAL_BITS | encoding::REG_HIGH.place(reg) |
         encoding::SPECIAL.place(special);
}

Result<Word> encode_ld32_m_immediate(std::uint8_t destination, std::uint8_t base,
                                     std::uint8_t delta, std::uint16_t word_offset) {
  // Any of the three registers or the offset failing gives the single ld32_operand context,
  // without saying which one failed.
  if (!registers({destination, base, delta}) || !encoding::WORD_OFFSET.fits(word_offset)) {
    return fail(ScheduleContext::ld32_operand);
  }
  // The base register goes in the high register field and the destination in the low one.
  return encoding::LD32_BITS | encoding::REG_HIGH.place(base) |
         encoding::REG_LOW.place(destination) | encoding::DELTA.place(delta) |
         encoding::WORD_OFFSET.place(word_offset);
}

Result<Word> encode_st32_m_immediate(std::uint8_t source, std::uint8_t base, std::uint8_t delta,
                                     std::uint16_t word_offset) {
  if (!registers({source, base, delta}) || !encoding::WORD_OFFSET.fits(word_offset)) {
    return fail(ScheduleContext::st32_operand);
  }
  // This is the load's layout with the source in the destination's place; only the opcode bits
  // differ.
  return encoding::ST32_BITS | encoding::REG_HIGH.place(base) | encoding::REG_LOW.place(source) |
         encoding::DELTA.place(delta) | encoding::WORD_OFFSET.place(word_offset);
}

Result<Word> encode_add_m_immediate(std::uint8_t destination, std::uint8_t source,
                                    std::int32_t immediate) {
  // The range is tested on the signed value before it is cast to unsigned. An out-of-range
  // immediate is reported ahead of a bad register when both are wrong.
  if (immediate < -32768 || immediate > 32767) {
    return fail(ScheduleContext::add_immediate_operand);
  }
  if (!registers({destination, source})) return fail(ScheduleContext::add_register_operand);
  // The immediate is stored as the low 16 bits of its two's complement.
  return encoding::ADD_BITS | encoding::REG_HIGH.place(source) |
         encoding::REG_LOW.place(destination) |
         encoding::ADD_IMMEDIATE.place(static_cast<std::uint32_t>(immediate));
}

Result<Word> encode_and_m_immediate(std::uint8_t destination, std::uint8_t source,
                                    std::uint16_t immediate) {
  // Unlike add, this immediate is unsigned and only its width is checked.
  if (!registers({destination, source}) || !encoding::AND_IMMEDIATE.fits(immediate)) {
    return fail(ScheduleContext::and_operand);
  }
  return encoding::AND_BITS | encoding::REG_HIGH.place(source) |
         encoding::REG_LOW.place(destination) | encoding::AND_IMMEDIATE.place(immediate);
}

Result<Word> encode_brz_m_immediate(std::uint8_t reg, std::uint32_t target_address) {
  if (!is_register(reg) || !branch_target(target_address)) {
    return fail(ScheduleContext::brz_operand);
  }
  // The field holds the target as a word index, not a byte address.
  return encoding::BRZ_BITS | encoding::REG_HIGH.place(reg) |
         encoding::BRANCH_TARGET.place(target_address / 4);
}

Result<Word> encode_call_m_immediate(std::uint8_t return_register, std::uint32_t target_address) {
  if (!is_register(return_register) || !branch_target(target_address)) {
    return fail(ScheduleContext::call_operand);
  }
  return encoding::CALL_BITS | encoding::REG_HIGH.place(return_register) |
         encoding::BRANCH_TARGET.place(target_address / 4);
}

// These wrappers skip every operand check, so callers must already hold values within range.
Word br_m(std::uint8_t reg) {
  return encoding::br_m(reg);
}
Word setzi_m(std::uint8_t reg, std::uint32_t immediate) {
  return encoding::setzi_m(reg, immediate);
}
Word put_special_from_m8(std::uint8_t special) {
  return encoding::put_special_from_m8(special);
}

// ---- Timed instructions --------------------------------------------------------------------

Result<Word> encode_send(std::uint32_t count_minus_one, std::uint32_t direction,
                         std::uint32_t base_word) {
  // All three send operands are checked together, and any one failing gives the same context.
  if (!encoding::send_operands_fit(count_minus_one, direction, base_word)) {
    return fail(ScheduleContext::send_instruction_operand);
  }
  return encoding::send(count_minus_one, direction, base_word);
}

Word send_off(std::uint32_t count_minus_one, std::uint32_t direction, std::uint32_t base_word) {
  return encoding::send_off(count_minus_one, direction, base_word);
}
Word delay(std::uint32_t cycles) {
  return encoding::delay(cycles);
}
Word delay_pic(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  return encoding::delay_pic(a, b, c);
}
Word delay_xpic(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  return encoding::delay_xpic(a, b, c);
}

std::uint32_t instruction_advance(Word instruction) {
  return encoding::instruction_advance(instruction);
}

Status set_instruction_advance(Word& instruction, std::uint32_t advance) {
  // set_advance hands back a refusal context, or nothing once it has set the advance in the word.
  if (const std::optional<ScheduleContext> refused = encoding::set_advance(instruction, advance)) {
    return fail(*refused);
  }
  // An empty Status means success.
  return {};
}

Result<std::uint32_t> plan_event_cycles(std::span<const Word> row) {
  // A 64-bit total cannot wrap while it stays within UINT32_MAX plus one 32-bit advance. So two
  // words of 3,000,000,000 cycles each are refused at the second word, and an empty row gives 0.
  std::uint64_t total = 0;
  for (const Word word : row) {
    total += encoding::instruction_advance(word);
    if (total > UINT32_MAX) return fail(ScheduleContext::plan_event_horizon_overflow);
  }
  return static_cast<std::uint32_t>(total);
}

}  // namespace corvex
