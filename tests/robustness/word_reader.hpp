// Reading the words the library produced back through its decoder (corvex::decode) and its
// timeline reader: their kind, their operands and what they do on a tile's timeline. The decoder's
// reading of every layout is checked against the tests' field model in instructions_test.cpp.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "corvex/disassembly.hpp"
#include "corvex/instructions.hpp"
#include "corvex/timeline.hpp"
#include "support.hpp"

namespace corvex::robustness {

using K = InstructionKind;

// An instruction of `kind` with operands in the order of its encoder's parameters.
Instruction instruction(K kind, std::initializer_list<std::int64_t> operands);

// `instruction` with its operand of that name (as operand_names gives it) set to `value`.
Instruction with_operand(Instruction instruction, std::string_view name, std::int64_t value);

// A predicate on words: whether a word decodes to `kind`.
inline auto decodes_to(K kind) {
  return [kind](Word word) { return decode(word).kind == kind; };
}

// Whether a kind is one of the three delays, whose first operand is their advance less one.
bool is_delay_kind(K kind);

// The words read by the timeline reader on the chip's tiles; valid until the next call on the
// same thread.
const ProgramTimeline& read_timeline(std::span<const Word> words);

// The cycles a sequence of words spans: the sum of their advances.
std::uint64_t horizon(std::span<const Word> words);

// Requires `word` to decode to `want`.
void expect_instruction(Word word, const Instruction& want, const Call& call,
                        std::string_view what);

// Requires `word` to be a send or a send_off form (`kind`) of count_minus_one + 1 words from
// base_word in the direction of direction_code.
void expect_send(Word word, K kind, std::uint64_t count_minus_one, std::uint64_t direction_code,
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

}  // namespace corvex::robustness
