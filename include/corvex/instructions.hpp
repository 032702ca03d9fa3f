/// @file
/// Instruction words: the scalar encoders, the timed words (sends and delays), their advance on a
/// tile's event timeline, and the builder that lays several plan rows of one tile on one timeline.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "corvex/error.hpp"
#include "corvex/export.hpp"

namespace corvex {

/// One 32-bit instruction word, bit 0 least significant.
using Word = std::uint32_t;

/// First word of every plan row and of every program built from plan rows.
inline constexpr Word ROW_ENTRY_WORD = 0x41800003;
/// Last word of every row, host operation and host program: br_m(10), a branch to register 10.
inline constexpr Word RETURN_WORD = 0x43A00000;

/// The bits that tell a send from other words: a word is a send exactly when
/// (word & LONG_OPCODE_MASK) == SEND_OPCODE.
inline constexpr Word LONG_OPCODE_MASK = 0xF8000000;
/// The opcode of a send under LONG_OPCODE_MASK.
inline constexpr Word SEND_OPCODE = 0x78000000;
/// The opcode of the send_off form under LONG_OPCODE_MASK, recognised the same way.
inline constexpr Word SEND_OFF_OPCODE = 0x70000000;

/// @name Scalar instructions
/// Validating encoders refuse an operand that does not fit its field with a Schedule error.
/// Register operands are valid from 0 to 15.
/// @{

/// A branch to the address held in register `reg`.
CORVEX_EXPORT Result<Word> encode_br_m(std::uint8_t reg);
/// Sets register `reg` to a 20-bit immediate, zero-extended.
CORVEX_EXPORT Result<Word> encode_setzi_m(std::uint8_t reg, std::uint32_t immediate);
/// Copies register `reg` into special register `special` (any 8-bit number).
CORVEX_EXPORT Result<Word> encode_put_special_m(std::uint8_t special, std::uint8_t reg);
/// A 32-bit load into `destination` through base register `base` and delta register `delta`,
/// with a 12-bit immediate word offset.
CORVEX_EXPORT Result<Word> encode_ld32_m_immediate(std::uint8_t destination, std::uint8_t base,
                                                   std::uint8_t delta, std::uint16_t word_offset);
/// A 32-bit store of `source` through base register `base` and delta register `delta`, with a
/// 12-bit immediate word offset.
CORVEX_EXPORT Result<Word> encode_st32_m_immediate(std::uint8_t source, std::uint8_t base,
                                                   std::uint8_t delta, std::uint16_t word_offset);
/// destination = source + immediate, the immediate within -32768..32767. The immediate is tested
/// before the registers.
CORVEX_EXPORT Result<Word> encode_add_m_immediate(std::uint8_t destination, std::uint8_t source,
                                                  std::int32_t immediate);
/// destination = source AND immediate, the immediate within 12 bits.
CORVEX_EXPORT Result<Word> encode_and_m_immediate(std::uint8_t destination, std::uint8_t source,
                                                  std::uint16_t immediate);
/// Branches to target_address (a byte address, a multiple of 4 below 0x200000) when register
/// `reg` is zero.
CORVEX_EXPORT Result<Word> encode_brz_m_immediate(std::uint8_t reg, std::uint32_t target_address);
/// A call of target_address (a byte address, a multiple of 4 below 0x200000) with
/// `return_register` as its return register.
CORVEX_EXPORT Result<Word> encode_call_m_immediate(std::uint8_t return_register,
                                                   std::uint32_t target_address);

/// @}

/// @name Unchecked scalar forms
/// Operands are shifted into place unmasked and untested. With operands in range they give
/// exactly the word of the validating encoder.
/// @{

/// encode_br_m without its test.
CORVEX_EXPORT Word br_m(std::uint8_t reg);
/// encode_setzi_m without its tests.
CORVEX_EXPORT Word setzi_m(std::uint8_t reg, std::uint32_t immediate);
/// The put-special word whose source register is 8, the host programs' scratch register.
CORVEX_EXPORT Word put_special_from_m8(std::uint8_t special);

/// @}

/// @name Timed instructions
/// Sends and the three kinds of delay, each of which advances a tile's event timeline. The
/// unchecked timed words keep only the bits of each operand that fit its field.
/// @{

/// Sends count_minus_one + 1 words from word address base_word in the given route direction.
/// Refused when count_minus_one > 63, direction > 7 or base_word > 0x3FFFF.
CORVEX_EXPORT Result<Word> encode_send(std::uint32_t count_minus_one, std::uint32_t direction,
                                       std::uint32_t base_word);

/// The send_off form: a send of count_minus_one + 1 words whose 12-bit count is split over two
/// 6-bit fields, with an 11-bit base word.
CORVEX_EXPORT Word send_off(std::uint32_t count_minus_one, std::uint32_t direction,
                            std::uint32_t base_word);
/// A plain delay advancing cycles + 1 (19-bit field).
CORVEX_EXPORT Word delay(std::uint32_t cycles);
/// A PIC delay: a (7 bits) is the advance less one; b (1 bit) and c (18 bits) are settings.
CORVEX_EXPORT Word delay_pic(std::uint32_t a, std::uint32_t b, std::uint32_t c);
/// An XPIC delay: a (12 bits) is the advance less one; b (1 bit) and c (13 bits) are settings.
CORVEX_EXPORT Word delay_xpic(std::uint32_t a, std::uint32_t b, std::uint32_t c);

/// Cycles by which the word advances the event timeline; 0 for an untimed word.
CORVEX_EXPORT std::uint32_t instruction_advance(Word instruction);

/// Rewrites the advance of a plain, PIC or XPIC delay, leaving every other bit as it was. On
/// failure the word is unchanged.
CORVEX_EXPORT Status set_instruction_advance(Word& instruction, std::uint32_t advance);

/// The event horizon of a sequence: the sum of its words' advances.
CORVEX_EXPORT Result<std::uint32_t> plan_event_cycles(std::span<const Word> row);

/// @}

/// One tile's part in one exchange: 9 instruction words.
using PlanRow = std::array<Word, 9>;

/// Joins plan rows of one tile into one program in which every timed instruction keeps the
/// absolute cycle it has in its own row. Invariant: event_cycles() == plan_event_cycles(words()).
class CORVEX_EXPORT PlanProgramBuilder {
 public:
  /// An empty program: the row entry word alone.
  PlanProgramBuilder();

  /// Appends the body of a row (the words between its entry and return words), shortening its
  /// first delay by the cycles the program already spans. A failed append changes nothing.
  Status append_scheduled_row(const PlanRow& row);

  /// Pads the program with plain delays up to horizon and closes it with the return word. The
  /// finished program's event horizon equals horizon.
  Result<std::vector<Word>> finish(std::uint32_t horizon) &&;

  /// Makes room for a program of `words` words in all, so that a caller who knows the finished
  /// size appends and finishes without reallocating. Changes nothing else.
  void reserve(std::size_t words) { words_.reserve(words); }

  /// The program so far, without its closing return word.
  std::span<const Word> words() const noexcept { return words_; }
  /// The cycles the program so far spans.
  std::uint32_t event_cycles() const noexcept { return event_cycles_; }

 private:
  std::vector<Word> words_;
  std::uint32_t event_cycles_ = 0;
};

}  // namespace corvex
