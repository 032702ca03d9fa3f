// The tests' own model of the word layouts: every field of the instruction words and of the host
// packet headers, written here apart from the library's layouts (src/encoding.hpp), so that an
// encoder and this model cannot share a mistake. The robustness tests read every word they check
// through it: its fields, its fixed bits, and the cycles it advances a tile's timeline.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

#include "corvex/instructions.hpp"
#include "support.hpp"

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

// ---- Reading words back ---------------------------------------------------------------------

// Requires each field of `word` to hold its value and every other bit to be as in `fixed`.
void expect_fields(Word word, Word fixed, std::initializer_list<FieldValue> fields,
                   const Call& call, std::string_view what);

void expect_send(Word word, std::uint64_t count_minus_one, std::uint64_t direction_code,
                 std::uint64_t base_word, const Call& call, std::string_view what);

void expect_send_off(Word word, std::uint64_t count_minus_one, std::uint64_t direction_code,
                     std::uint64_t base_word, const Call& call, std::string_view what);

// A send to the host (direction code 3) of `words` words from the word holding a byte address.
void expect_host_send(Word word, std::uint64_t words, std::uint64_t byte_address, const Call& call,
                      std::string_view what);

void expect_setzi(Word word, std::uint64_t reg, std::uint64_t immediate, const Call& call,
                  std::string_view what);

// The put-special word that copies register 8 into `special`.
void expect_put_special(Word word, std::uint64_t special, const Call& call, std::string_view what);

// SYNC_ALL_INSTRUCTION, then 1600 into special register 160 through register 8.
void expect_local_completion(std::span<const Word> words, const Call& call);

// ---- Timing ---------------------------------------------------------------------------------

bool is_delay(Word word);
bool is_pic(Word word);
bool is_xpic(Word word);
bool is_send_off(Word word);
bool is_send(Word word);
// The cycles by which a word advances a tile's timeline, read from its fields.
std::uint32_t advance_of(Word word);
// The field that holds a delay's advance less one, for the three delay kinds.
std::optional<Field> advance_field(Word word);
// The cycles a sequence of words spans: the sum of their advances.
std::uint64_t horizon(std::span<const Word> words);

}  // namespace corvex::robustness
