// Reading words back through the tests' own model of the word layouts.
#include "field_model.hpp"

#include <algorithm>

#include "corvex/host_programs.hpp"

namespace corvex::robustness {

void expect_fields(Word word, Word fixed, std::initializer_list<FieldValue> fields,
                   const Call& call, std::string_view what) {
  Word outside = ~Word{0};
  for (const auto& [field, value] : fields) {
    outside &= ~field.mask();
    if (field.get(word) != value) {
      ADD_FAILURE() << call << ": " << what << ' ' << hex_word(word) << ": " << field.name
                    << " reads " << field.get(word) << ", want " << value;
    }
  }
  if ((word & outside) != fixed) {
    ADD_FAILURE() << call << ": " << what << ' ' << hex_word(word) << ": fixed bits "
                  << hex_word(word & outside) << ", want " << hex_word(fixed);
  }
}

void expect_send(Word word, std::uint64_t count_minus_one, std::uint64_t direction_code,
                 std::uint64_t base_word, const Call& call, std::string_view what) {
  expect_fields(
      word, SEND_OPCODE,
      {{SEND_COUNT, count_minus_one}, {SEND_BASE, base_word}, {SEND_DIRECTION, direction_code}},
      call, what);
}

void expect_send_off(Word word, std::uint64_t count_minus_one, std::uint64_t direction_code,
                     std::uint64_t base_word, const Call& call, std::string_view what) {
  expect_fields(word, SEND_OFF_OPCODE,
                {{SEND_COUNT, count_minus_one & 63},
                 {SEND_OFF_HIGH, count_minus_one >> 6},
                 {SEND_OFF_BASE, base_word},
                 {SEND_DIRECTION, direction_code}},
                call, what);
}

void expect_host_send(Word word, std::uint64_t words, std::uint64_t byte_address, const Call& call,
                      std::string_view what) {
  expect_send(word, words - 1, 3, byte_address / 4, call, what);
}

void expect_setzi(Word word, std::uint64_t reg, std::uint64_t immediate, const Call& call,
                  std::string_view what) {
  expect_fields(word, 0x19000000, {{REGISTER, reg}, {SETZI_IMMEDIATE, immediate}}, call, what);
}

void expect_put_special(Word word, std::uint64_t special, const Call& call, std::string_view what) {
  expect_fields(word, 0x43008000, {{REGISTER, 8}, {SPECIAL, special}}, call, what);
}

void expect_local_completion(std::span<const Word> words, const Call& call) {
  ASSERT_EQ(words.size(), 3u) << call;
  EXPECT_EQ(Hex{words[0]}, Hex{SYNC_ALL_INSTRUCTION}) << call;
  expect_setzi(words[1], 8, 1600, call, "completion setzi");
  expect_put_special(words[2], 160, call, "completion put");
}

bool is_delay(Word word) {
  return (word & 0xFFF80000) == 0x40A00000;
}

bool is_pic(Word word) {
  return (word & 0xFC000000) == 0x60000000;
}

bool is_xpic(Word word) {
  return (word & 0xFC000000) == 0x64000000;
}

bool is_send_off(Word word) {
  return (word & LONG_OPCODE_MASK) == SEND_OFF_OPCODE;
}

bool is_send(Word word) {
  return (word & LONG_OPCODE_MASK) == SEND_OPCODE;
}

std::uint32_t advance_of(Word word) {
  if (is_delay(word)) return DELAY_CYCLES.get(word) + 1;
  if (is_pic(word)) return PIC_A.get(word) + 1;
  if (is_xpic(word)) return XPIC_A.get(word) + 1;
  if (is_send_off(word)) return (SEND_OFF_HIGH.get(word) << 6 | SEND_COUNT.get(word)) + 1;
  if (is_send(word)) return SEND_COUNT.get(word) + 1;
  return 0;
}

std::optional<Field> advance_field(Word word) {
  if (is_delay(word)) return DELAY_CYCLES;
  if (is_pic(word)) return PIC_A;
  if (is_xpic(word)) return XPIC_A;
  return std::nullopt;
}

std::uint64_t horizon(std::span<const Word> words) {
  std::uint64_t total = 0;
  for (const Word word : words) total += advance_of(word);
  return total;
}

}  // namespace corvex::robustness
