// Word layouts of the tile's instructions: every field's position and width, named once, and
// the inline encoders and decoders built from them. Internal to the library.
#pragma once

#include <cstdint>
#include <optional>

#include "corvex/error.hpp"
#include "corvex/instructions.hpp"

namespace corvex::encoding {

// A field of `width` bits starting at bit `shift`.
struct BitField {
  unsigned shift;
  unsigned width;

  constexpr std::uint32_t max() const noexcept { return (std::uint32_t{1} << width) - 1; }
  constexpr Word mask() const noexcept { return max() << shift; }
  constexpr bool fits(std::uint32_t value) const noexcept { return value <= max(); }
  // Places a value, keeping only the bits that fit.
  constexpr Word place(std::uint32_t value) const noexcept { return (value << shift) & mask(); }
  // Places a value as it is; bits that do not fit spill into the fields above.
  constexpr Word place_unmasked(std::uint32_t value) const noexcept { return value << shift; }
  constexpr std::uint32_t get(Word word) const noexcept { return (word & mask()) >> shift; }
  constexpr Word with(Word word, std::uint32_t value) const noexcept {
    return (word & ~mask()) | place(value);
  }
};

// ---- Scalar instructions ---------------------------------------------------------------------

inline constexpr BitField REG_HIGH{20, 4};  // the register in bits 20-23 of every scalar word
inline constexpr BitField REG_LOW{16, 4};   // destination / data register of add, and, ld32, st32
inline constexpr BitField DELTA{12, 4};     // delta register of ld32 and st32
inline constexpr BitField WORD_OFFSET{0, 12};
inline constexpr BitField SETZI_IMMEDIATE{0, 20};
inline constexpr BitField SPECIAL{0, 8};
inline constexpr BitField ADD_IMMEDIATE{0, 16};
inline constexpr BitField AND_IMMEDIATE{0, 12};
inline constexpr BitField BRANCH_TARGET{0, 19};  // a word address

inline constexpr Word BR_M_BITS = 0x43000000;
inline constexpr Word SETZI_BITS = 0x19000000;
inline constexpr Word PUT_SPECIAL_BITS = 0x43008000;
inline constexpr Word LD32_BITS = 0x01000000;
inline constexpr Word ST32_BITS = 0x4F000000;
inline constexpr Word ADD_BITS = 0x22000000;
inline constexpr Word AND_BITS = 0x42000000;
inline constexpr Word BRZ_BITS = 0x13000000;
inline constexpr Word CALL_BITS = 0x18000000;

inline constexpr std::uint8_t SCRATCH_REGISTER = 8;

// The sync word that closes the host target programs before their return word; the same family as
// the row entry word and the two sync words of the host operation framing.
inline constexpr Word SYNC_END_WORD = 0x41800000;

constexpr Word setzi_m(std::uint8_t reg, std::uint32_t immediate) noexcept {
  return SETZI_BITS | REG_HIGH.place_unmasked(reg) | immediate;
}
constexpr Word put_special_from_m8(std::uint8_t special) noexcept {
  return PUT_SPECIAL_BITS | REG_HIGH.place(SCRATCH_REGISTER) | special;
}
constexpr Word br_m(std::uint8_t reg) noexcept {
  return BR_M_BITS | REG_HIGH.place_unmasked(reg);
}

static_assert(br_m(10) == RETURN_WORD);

// ---- Timed instructions ----------------------------------------------------------------------

// Word classes, told apart by their top bits.
inline constexpr Word DELAY_CLASS_MASK = 0xFFF80000;
inline constexpr Word DELAY_PIC_CLASS_MASK = 0xFC000000;
inline constexpr Word DELAY_BITS = 0x40A00000;
inline constexpr Word DELAY_PIC_BITS = 0x60000000;
inline constexpr Word DELAY_XPIC_BITS = 0x64000000;

inline constexpr BitField DELAY_CYCLES{0, 19};

inline constexpr BitField PIC_A{19, 7};
inline constexpr BitField PIC_B{18, 1};
inline constexpr BitField PIC_C{0, 18};

inline constexpr BitField XPIC_A{14, 12};
inline constexpr BitField XPIC_B{13, 1};
inline constexpr BitField XPIC_C{0, 13};

inline constexpr BitField SEND_COUNT{21, 6};  // count_minus_one
inline constexpr BitField SEND_BASE_WORD{3, 18};
inline constexpr BitField SEND_DIRECTION{0, 3};

// The send_off form splits its 12-bit count_minus_one over two 6-bit fields.
inline constexpr BitField SEND_OFF_COUNT_LOW{21, 6};
inline constexpr BitField SEND_OFF_COUNT_HIGH{14, 6};
inline constexpr BitField SEND_OFF_BASE_WORD{3, 11};
inline constexpr BitField SEND_OFF_DIRECTION{0, 3};

// The receive window of a PIC delay: bits 0-12 name a word of the 8192-word window that starts
// at byte 0x50000, and bits 14 and 16 enable it. The sending tile of an XPIC delay that opens a
// receive is its c field.
inline constexpr std::uint32_t RECEIVE_WINDOW_BASE = 0x50000;
inline constexpr BitField RECEIVE_WINDOW_WORD{0, 13};
inline constexpr Word RECEIVE_WINDOW_ENABLE = 0x14000;
inline constexpr BitField SOURCE_TILE = XPIC_C;

enum class Timed : std::uint8_t { none, delay, pic, xpic, send_off, send };

constexpr Timed classify(Word word) noexcept {
  if ((word & DELAY_CLASS_MASK) == DELAY_BITS) return Timed::delay;
  if ((word & DELAY_PIC_CLASS_MASK) == DELAY_PIC_BITS) return Timed::pic;
  if ((word & DELAY_PIC_CLASS_MASK) == DELAY_XPIC_BITS) return Timed::xpic;
  if ((word & LONG_OPCODE_MASK) == SEND_OFF_OPCODE) return Timed::send_off;
  if ((word & LONG_OPCODE_MASK) == SEND_OPCODE) return Timed::send;
  return Timed::none;
}

constexpr bool is_send(Word word) noexcept {
  return (word & LONG_OPCODE_MASK) == SEND_OPCODE;
}
constexpr bool is_pic_delay(Word word) noexcept {
  return (word & DELAY_PIC_CLASS_MASK) == DELAY_PIC_BITS;
}
constexpr bool is_xpic_delay(Word word) noexcept {
  return (word & DELAY_PIC_CLASS_MASK) == DELAY_XPIC_BITS;
}

constexpr Word delay(std::uint32_t cycles) noexcept {
  return DELAY_BITS | DELAY_CYCLES.place(cycles);
}
constexpr Word delay_pic(std::uint32_t a, std::uint32_t b, std::uint32_t c) noexcept {
  return DELAY_PIC_BITS | PIC_A.place(a) | PIC_B.place(b) | PIC_C.place(c);
}
constexpr Word delay_xpic(std::uint32_t a, std::uint32_t b, std::uint32_t c) noexcept {
  return DELAY_XPIC_BITS | XPIC_A.place(a) | XPIC_B.place(b) | XPIC_C.place(c);
}
constexpr bool send_operands_fit(std::uint32_t count_minus_one, std::uint32_t direction,
                                 std::uint32_t base_word) noexcept {
  return SEND_COUNT.fits(count_minus_one) && SEND_DIRECTION.fits(direction) &&
         SEND_BASE_WORD.fits(base_word);
}
// A send whose operands are known to fit.
constexpr Word send(std::uint32_t count_minus_one, std::uint32_t direction,
                    std::uint32_t base_word) noexcept {
  return SEND_OPCODE | SEND_COUNT.place(count_minus_one) | SEND_BASE_WORD.place(base_word) |
         SEND_DIRECTION.place(direction);
}
constexpr Word send_off(std::uint32_t count_minus_one, std::uint32_t direction,
                        std::uint32_t base_word) noexcept {
  return SEND_OFF_OPCODE | SEND_OFF_COUNT_LOW.place(count_minus_one) |
         SEND_OFF_COUNT_HIGH.place(count_minus_one >> SEND_OFF_COUNT_LOW.width) |
         SEND_OFF_BASE_WORD.place(base_word) | SEND_OFF_DIRECTION.place(direction);
}

constexpr std::uint32_t instruction_advance(Word word) noexcept {
  switch (classify(word)) {
    case Timed::delay:
      return DELAY_CYCLES.get(word) + 1;
    case Timed::pic:
      return PIC_A.get(word) + 1;
    case Timed::xpic:
      return XPIC_A.get(word) + 1;
    case Timed::send_off:
      return ((SEND_OFF_COUNT_HIGH.get(word) << SEND_OFF_COUNT_LOW.width) |
              SEND_OFF_COUNT_LOW.get(word)) +
             1;
    case Timed::send:
      return SEND_COUNT.get(word) + 1;
    case Timed::none:
      return 0;
  }
  return 0;
}

// Rewrites the advance of a plain, PIC or XPIC delay, keeping every other bit; on a refusal,
// which names its reason, the word is left as it was.
constexpr std::optional<ScheduleContext> set_advance(Word& word, std::uint32_t advance) noexcept {
  if (advance == 0) return ScheduleContext::zero_event_advance;
  const std::uint32_t field = advance - 1;
  BitField advance_field{};
  ScheduleContext overflow{};
  switch (classify(word)) {
    case Timed::delay:
      advance_field = DELAY_CYCLES;
      overflow = ScheduleContext::delay_advance_overflow;
      break;
    case Timed::pic:
      advance_field = PIC_A;
      overflow = ScheduleContext::pic_delay_advance_overflow;
      break;
    case Timed::xpic:
      advance_field = XPIC_A;
      overflow = ScheduleContext::xpic_delay_advance_overflow;
      break;
    default:
      return ScheduleContext::first_event_not_a_delay;
  }
  if (!advance_field.fits(field)) return overflow;
  word = advance_field.with(word, field);
  return std::nullopt;
}

// ---- Word forms ------------------------------------------------------------------------------

// The words of one form: those whose bits under `mask` equal `bits`. The mask is every bit outside
// the form's operand fields, so a word of the form is its fixed bits plus its operands, bit for
// bit.
struct Form {
  Word bits;
  Word mask;

  constexpr bool matches(Word word) const noexcept { return (word & mask) == bits; }
};

// The form whose operands are `fields`.
template <class... Fields>
constexpr Form form(Word bits, Fields... fields) noexcept {
  return {bits, ~(fields.mask() | ... | Word{0})};
}

inline constexpr Form BR_M_FORM = form(BR_M_BITS, REG_HIGH);
inline constexpr Form SETZI_FORM = form(SETZI_BITS, REG_HIGH, SETZI_IMMEDIATE);
// Bits 8-14 and 16-19 zero, bit 15 one.
inline constexpr Form PUT_SPECIAL_FORM = form(PUT_SPECIAL_BITS, REG_HIGH, SPECIAL);
inline constexpr Form LD32_FORM = form(LD32_BITS, REG_HIGH, REG_LOW, DELTA, WORD_OFFSET);
inline constexpr Form ST32_FORM = form(ST32_BITS, REG_HIGH, REG_LOW, DELTA, WORD_OFFSET);
inline constexpr Form ADD_FORM = form(ADD_BITS, REG_HIGH, REG_LOW, ADD_IMMEDIATE);
// Bits 12-15 zero.
inline constexpr Form AND_FORM = form(AND_BITS, REG_HIGH, REG_LOW, AND_IMMEDIATE);
// Bit 19 zero: the target is a 19-bit word address.
inline constexpr Form BRZ_FORM = form(BRZ_BITS, REG_HIGH, BRANCH_TARGET);
inline constexpr Form CALL_FORM = form(CALL_BITS, REG_HIGH, BRANCH_TARGET);

inline constexpr Form DELAY_FORM = form(DELAY_BITS, DELAY_CYCLES);
inline constexpr Form DELAY_PIC_FORM = form(DELAY_PIC_BITS, PIC_A, PIC_B, PIC_C);
inline constexpr Form DELAY_XPIC_FORM = form(DELAY_XPIC_BITS, XPIC_A, XPIC_B, XPIC_C);
inline constexpr Form SEND_FORM = form(SEND_OPCODE, SEND_COUNT, SEND_BASE_WORD, SEND_DIRECTION);
// Bit 20 zero. The event timeline counts every word of the wider class (word &
// LONG_OPCODE_MASK) == SEND_OFF_OPCODE as a send_off, bit 20 set or not.
inline constexpr Form SEND_OFF_FORM = form(SEND_OFF_OPCODE, SEND_OFF_COUNT_LOW, SEND_OFF_COUNT_HIGH,
                                           SEND_OFF_BASE_WORD, SEND_OFF_DIRECTION);

// The delays and sends cover their whole timeline class; the send_off form leaves bit 20 out.
static_assert(DELAY_FORM.mask == DELAY_CLASS_MASK);
static_assert(DELAY_PIC_FORM.mask == DELAY_PIC_CLASS_MASK);
static_assert(DELAY_XPIC_FORM.mask == DELAY_PIC_CLASS_MASK);
static_assert(SEND_FORM.mask == LONG_OPCODE_MASK);
static_assert(SEND_OFF_FORM.mask == (LONG_OPCODE_MASK | Word{1} << 20));

}  // namespace corvex::encoding
