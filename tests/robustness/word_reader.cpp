// Reading the library's words back through its decoder and its timeline reader.
#include "word_reader.hpp"

#include <algorithm>

#include "corvex/host_programs.hpp"

namespace corvex::robustness {

namespace {

std::int64_t signed_operand(std::uint64_t value) {
  return static_cast<std::int64_t>(value);
}

}  // namespace

// The given operands fill the first slots in order. Slots past them keep the value the empty
// initializer gave them.
Instruction instruction(K kind, std::initializer_list<std::int64_t> operands) {
  Instruction out{kind, {}};
  std::copy(operands.begin(), operands.end(), out.operands.begin());
  return out;
}

Instruction with_operand(Instruction instruction, std::string_view name, std::int64_t value) {
  const auto names = operand_names(instruction.kind);
  // The operand's slot is its position in operand_names. An unknown name records a failure and
  // returns the instruction as it was.
  const auto found = std::ranges::find(names, name);
  if (found == names.end()) {
    ADD_FAILURE() << format(instruction) << " has no operand " << name;
  } else {
    instruction.operands[static_cast<std::size_t>(found - names.begin())] = value;
  }
  return instruction;
}

bool is_delay_kind(K kind) {
  return kind == K::delay || kind == K::delay_pic || kind == K::delay_xpic;
}

const ProgramTimeline& read_timeline(std::span<const Word> words) {
  // There is one reader per thread, built on first use over the chip's topology. The returned
  // timeline lives inside the reader, so the next call on that thread replaces it.
  thread_local TimelineReader reader(chip());
  return reader.read_program(words);
}

std::uint64_t horizon(std::span<const Word> words) {
  return read_timeline(words).end_cycle;
}

void expect_instruction(Word word, const Instruction& want, const Call& call,
                        std::string_view what) {
  // Comparing whole decoded instructions checks the kind and every operand at once. A failure
  // shows both in disassembly.
  const Instruction got = decode(word);
  if (got != want) {
    ADD_FAILURE() << call << ": " << what << ' ' << hex_word(word) << " is `" << format(got)
                  << "`, want `" << format(want) << '`';
  }
}

void expect_send(Word word, K kind, std::uint64_t count_minus_one, std::uint64_t direction_code,
                 std::uint64_t base_word, const Call& call, std::string_view what) {
  expect_instruction(word,
                     instruction(kind, {signed_operand(count_minus_one),
                                        signed_operand(direction_code), signed_operand(base_word)}),
                     call, what);
}

void expect_host_send(Word word, std::uint64_t words, std::uint64_t byte_address, const Call& call,
                      std::string_view what) {
  // words - 1 fills the count operand, 3 the direction, and the byte address over 4 the word base:
  // 0x50160 gives base 0x14058.
  expect_send(word, K::send, words - 1, 3, byte_address / 4, call, what);
}

void expect_setzi(Word word, std::uint64_t reg, std::uint64_t immediate, const Call& call,
                  std::string_view what) {
  expect_instruction(
      word, instruction(K::setzi_m, {signed_operand(reg), signed_operand(immediate)}), call, what);
}

void expect_put_special(Word word, std::uint64_t special, const Call& call, std::string_view what) {
  expect_instruction(word, instruction(K::put_special_m, {signed_operand(special), 8}), call, what);
}

void expect_local_completion(std::span<const Word> words, const Call& call) {
  // ASSERT_EQ returns only from this helper, so a wrong length skips the three word checks without
  // ending the test.
  ASSERT_EQ(words.size(), 3u) << call;
  EXPECT_EQ(Hex{words[0]}, Hex{SYNC_ALL_INSTRUCTION}) << call;
  expect_setzi(words[1], 8, 1600, call, "completion setzi");
  expect_put_special(words[2], 160, call, "completion put");
}

}  // namespace corvex::robustness
