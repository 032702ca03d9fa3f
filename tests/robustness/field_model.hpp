// The tests' own model of the word layouts: every field of the instruction words and of the host
// packet headers, written here apart from the library's layouts (src/encoding.hpp), so that the
// library's encoders and decoder cannot share a mistake with it. instructions_test.cpp checks
// every encoder and the decoder against it for random operands, and the advance the event
// timeline gives a word; host_packet_model.cpp reads the headers through it. The other tests read
// the library's words through its decoder (word_reader.hpp).
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

#include "corvex/instructions.hpp"
#include "support.hpp"
#include "word_reader.hpp"

namespace corvex::robustness {

// ---- Fields ---------------------------------------------------------------------------------

// A field of a word: `width` bits from bit `shift`.
struct Field {
  const char* name;
  unsigned shift;
  unsigned width;

  constexpr Word mask() const {
    return static_cast<Word>(((std::uint64_t{1} << width) - 1) << shift);
  }
  constexpr std::uint32_t get(Word word) const { return (word & mask()) >> shift; }
};

// A field and the value it must hold. A value too wide for its field can never be read back.
struct FieldValue {
  template <class V>
  FieldValue(Field f, V v) : field{f}, value{static_cast<std::uint64_t>(v)} {}
  Field field;
  std::uint64_t value;
};

// Instruction fields.
inline constexpr Field REGISTER{"register (bits 20-23)", 20, 4};
inline constexpr Field LOW_REGISTER{"register (bits 16-19)", 16, 4};
inline constexpr Field DELTA{"delta", 12, 4};
inline constexpr Field WORD_OFFSET{"word offset", 0, 12};
inline constexpr Field SETZI_IMMEDIATE{"immediate", 0, 20};
inline constexpr Field SPECIAL{"special register", 0, 8};
inline constexpr Field ADD_IMMEDIATE{"immediate", 0, 16};
inline constexpr Field AND_IMMEDIATE{"immediate", 0, 12};
inline constexpr Field TARGET{"target word address", 0, 19};
inline constexpr Field SEND_COUNT{"count_minus_one", 21, 6};
inline constexpr Field SEND_BASE{"base_word", 3, 18};
inline constexpr Field SEND_DIRECTION{"direction", 0, 3};
inline constexpr Field SEND_OFF_HIGH{"count_minus_one bits 6-11", 14, 6};
inline constexpr Field SEND_OFF_BASE{"base_word", 3, 11};
inline constexpr Field DELAY_CYCLES{"cycles", 0, 19};
inline constexpr Field PIC_A{"a", 19, 7};
inline constexpr Field PIC_B{"b", 18, 1};
inline constexpr Field PIC_C{"c", 0, 18};
inline constexpr Field XPIC_A{"a", 14, 12};
inline constexpr Field XPIC_B{"b", 13, 1};
inline constexpr Field XPIC_C{"c", 0, 13};
// Host packet header fields.
inline constexpr Field SIZE_CLASS{"size class", 29, 1};
inline constexpr Field TILE_HIGH{"tile bits 1-10", 16, 10};
inline constexpr Field TILE_LOW{"tile bit 0", 15, 1};
inline constexpr Field EXCHANGE_ADDRESS{"exchange address", 0, 9};
inline constexpr Field WORD1_TILE_LOW{"tile bit 0", 31, 1};
inline constexpr Field HOST_ADDRESS{"host address", 4, 27};
inline constexpr Field LENGTH{"length", 0, 4};

// Requires each field of `word` to hold its value and every other bit to be as in `fixed`.
void expect_fields(Word word, Word fixed, std::initializer_list<FieldValue> fields,
                   const Call& call, std::string_view what);

// ---- Instructions ---------------------------------------------------------------------------

// The word of an instruction as this model places its operands: its fixed bits and each operand
// in its field (add's immediate as 16-bit two's complement, a branch target as a word address,
// send_off's count split over its two fields). Nothing for an operand its field cannot hold, and
// for the kinds without operands.
std::optional<Word> model_word(const Instruction& instruction);

// Requires `word` to be the model's word of `want`, to decode to `want` (br_m of register 10, the
// return word, to ret) and to advance the timeline as the model says.
void expect_model_word(Word word, const Instruction& want, const Call& call, std::string_view what);

// ---- Timing ---------------------------------------------------------------------------------

bool is_delay(Word word);
bool is_pic(Word word);
bool is_xpic(Word word);
// The cycles by which a word advances a tile's timeline, read from its class bits and fields.
std::uint32_t advance_of(Word word);
// The field that holds a delay's advance less one, for the three delay kinds.
std::optional<Field> advance_field(Word word);

}  // namespace corvex::robustness
