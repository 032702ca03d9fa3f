// Scalar and timed instruction words: golden encodings (tests/golden/encoders.txt), operand
// limits, advances and horizons.
#include "corvex/instructions.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "golden.hpp"
#include "support.hpp"

namespace corvex {
namespace {

using C = ScheduleContext;

// One row of an operand-limit table. `got` is evaluated when the table is built, so each encoder
// call runs once, before any comparison. `want` holds either the expected word or the refusal with
// its schedule context.
struct EncodingCase {
  const char* call;
  Result<Word> got;
  Result<Word> want;
};

// Compares each case's result with its expectation. The trace carries the case's label, so a
// failure names the offending call and the remaining cases still run.
void expect_encodings(std::span<const EncodingCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(c.got, c.want);
  }
}

// Every encoder of a word, by the name the golden file calls it.
const golden::Runners ENCODERS{
    {"encode_br_m", golden::word_of(&encode_br_m)},
    {"encode_setzi_m", golden::word_of(&encode_setzi_m)},
    {"encode_put_special_m", golden::word_of(&encode_put_special_m)},
    {"encode_ld32_m_immediate", golden::word_of(&encode_ld32_m_immediate)},
    {"encode_st32_m_immediate", golden::word_of(&encode_st32_m_immediate)},
    {"encode_add_m_immediate", golden::word_of(&encode_add_m_immediate)},
    {"encode_and_m_immediate", golden::word_of(&encode_and_m_immediate)},
    {"encode_brz_m_immediate", golden::word_of(&encode_brz_m_immediate)},
    {"encode_call_m_immediate", golden::word_of(&encode_call_m_immediate)},
    {"encode_send", golden::word_of(&encode_send)},
    {"br_m", golden::word_of(&br_m)},
    {"setzi_m", golden::word_of(&setzi_m)},
    {"put_special_from_m8", golden::word_of(&put_special_from_m8)},
    {"send_off", golden::word_of(&send_off)},
    {"delay", golden::word_of(&delay)},
    {"delay_pic", golden::word_of(&delay_pic)},
    {"delay_xpic", golden::word_of(&delay_xpic)},
};

// The reference words of the validating encoders, the send word and the unchecked forms.
TEST(Encoders, GoldenWords) {
  // Each line of encoders.txt names one of the ENCODERS runners along with its operands and its
  // expected word or refusal, and check_file dispatches on that name.
  golden::check_file("encoders.txt", ENCODERS);
}

// Every field at its largest valid value, then one past it.
TEST(ScalarEncoders, OperandLimits) {
  // Each field gets its largest accepted value and then one past it, with the other fields at zero
  // so that each refused case crosses one limit. Registers take 0 to 15, setzi's immediate has 20
  // bits, call and brz targets must be multiples of 4 below 2^21, add's immediate is signed 16
  // bits, and the and, ld32 and st32 offsets stop at 4095. The add case with both register 16 and
  // immediate 32768 fixes the order of checks: the immediate is refused first.
  const EncodingCase cases[] = {
      {"setzi largest", encode_setzi_m(15, 0xFFFFF), 0x19FFFFFF},
      {"setzi register 16", encode_setzi_m(16, 0), refused(C::setzi_operand)},
      {"setzi immediate 2^20", encode_setzi_m(0, 0x100000), refused(C::setzi_operand)},
      {"put_special largest", encode_put_special_m(255, 15), 0x43F080FF},
      {"put_special register 16", encode_put_special_m(0, 16), refused(C::put_source_register)},
      {"br largest", encode_br_m(15), 0x43F00000},
      {"br register 16", encode_br_m(16), refused(C::branch_register)},
      {"call largest target", encode_call_m_immediate(0, 0x1FFFFC), 0x1807FFFF},
      {"call misaligned", encode_call_m_immediate(0, 2), refused(C::call_operand)},
      {"call target 2^21", encode_call_m_immediate(0, 0x200000), refused(C::call_operand)},
      {"call register 16", encode_call_m_immediate(16, 0), refused(C::call_operand)},
      {"brz largest target", encode_brz_m_immediate(15, 0x1FFFFC), 0x13F7FFFF},
      {"brz misaligned", encode_brz_m_immediate(0, 2), refused(C::brz_operand)},
      {"brz target 2^21", encode_brz_m_immediate(0, 0x200000), refused(C::brz_operand)},
      {"brz register 16", encode_brz_m_immediate(16, 0), refused(C::brz_operand)},
      {"add largest", encode_add_m_immediate(15, 15, 32767), 0x22FF7FFF},
      {"add smallest", encode_add_m_immediate(0, 0, -32768), 0x22008000},
      {"add immediate 32768", encode_add_m_immediate(0, 0, 32768),
       refused(C::add_immediate_operand)},
      {"add immediate -32769", encode_add_m_immediate(0, 0, -32769),
       refused(C::add_immediate_operand)},
      {"add immediate before registers", encode_add_m_immediate(16, 0, 32768),
       refused(C::add_immediate_operand)},
      {"add destination 16", encode_add_m_immediate(16, 0, 0), refused(C::add_register_operand)},
      {"add source 16", encode_add_m_immediate(0, 16, 0), refused(C::add_register_operand)},
      {"and largest", encode_and_m_immediate(15, 15, 4095), 0x42FF0FFF},
      {"and immediate 4096", encode_and_m_immediate(0, 0, 4096), refused(C::and_operand)},
      {"and register 16", encode_and_m_immediate(0, 16, 0), refused(C::and_operand)},
      {"ld32 largest", encode_ld32_m_immediate(15, 15, 15, 4095), 0x01FFFFFF},
      {"ld32 offset 4096", encode_ld32_m_immediate(0, 0, 0, 4096), refused(C::ld32_operand)},
      {"ld32 destination 16", encode_ld32_m_immediate(16, 0, 0, 0), refused(C::ld32_operand)},
      {"ld32 base 16", encode_ld32_m_immediate(0, 16, 0, 0), refused(C::ld32_operand)},
      {"ld32 delta 16", encode_ld32_m_immediate(0, 0, 16, 0), refused(C::ld32_operand)},
      {"st32 largest", encode_st32_m_immediate(15, 15, 15, 4095), 0x4FFFFFFF},
      {"st32 offset 4096", encode_st32_m_immediate(0, 0, 0, 4096), refused(C::st32_operand)},
      {"st32 source 16", encode_st32_m_immediate(16, 0, 0, 0), refused(C::st32_operand)},
      {"st32 delta 16", encode_st32_m_immediate(0, 0, 16, 0), refused(C::st32_operand)},
  };
  expect_encodings(cases);
}

// With operands in range the unchecked forms give the validating encoders' words; what they do
// with operands out of range is in encoders.txt.
TEST(ScalarEncoders, UncheckedFormsMatchTheValidatingOnes) {
  // Runs over all 16 registers, the whole valid range, so every register value is compared and not
  // only the edges.
  for (std::uint8_t reg = 0; reg < 16; ++reg) {
    SCOPED_TRACE(testing::Message() << "register " << int{reg});
    EXPECT_EQ(Result<Word>(br_m(reg)), encode_br_m(reg));
    // The immediates cover zero, one, a middle value and the 20-bit maximum 0xFFFFF.
    for (const std::uint32_t immediate : {0u, 1u, 0x63Du, 0xFFFFFu}) {
      EXPECT_EQ(Result<Word>(setzi_m(reg, immediate)), encode_setzi_m(reg, immediate));
    }
  }
  for (const std::uint8_t special : std::initializer_list<std::uint8_t>{0x00, 0xA0, 0xA6, 0xFF}) {
    // put_special_from_m8 takes no source argument, and its words equal the validating encoder's
    // with source register 8.
    EXPECT_EQ(Result<Word>(put_special_from_m8(special)), encode_put_special_m(special, 8));
  }
}

// The send word's count takes 0 to 63, its direction 0 to 7 and its base word 18 bits, up to
// 0x3FFFF. Every overflow is reported with the same context.
TEST(SendWord, OperandLimits) {
  const EncodingCase cases[] = {
      {"send largest", encode_send(63, 7, 0x3FFFF), 0x7FFFFFFF},
      {"send count 64", encode_send(64, 3, 0), refused(C::send_instruction_operand)},
      {"send direction 8", encode_send(1, 8, 0), refused(C::send_instruction_operand)},
      {"send base word 2^18", encode_send(1, 3, 0x40000), refused(C::send_instruction_operand)},
  };
  expect_encodings(cases);
}

TEST(TimedWords, InstructionAdvance) {
  // A timed word advances the schedule by its field plus one: delay(0x7FFFF) gives 524288 and
  // send_off(100, ...) gives 101. Words that are not timed advance by 0, including zero, the row
  // entry and return words, and the two near misses.
  const std::pair<Word, std::uint32_t> cases[] = {
      {0x782A03CB, 2},
      {delay(0), 1},
      {delay(0x7FFFF), 524288},
      {delay_pic(127, 1, 0x3FFFF), 128},
      {delay_xpic(4095, 1, 0x1FFF), 4096},
      {send_off(100, 3, 0), 101},
      {send_off(4095, 7, 2047), 4096},
      {*encode_send(63, 7, 0x3FFFF), 64},
      {ROW_ENTRY_WORD, 0},
      {RETURN_WORD, 0},
      {0, 0},
      {0x40A80000, 0},  // above a plain delay's class bits
      {0x68000000, 0},  // neither PIC nor XPIC
  };
  for (const auto& [word, advance] : cases) {
    // hex_word labels a failure with the word itself.
    EXPECT_EQ(instruction_advance(word), advance) << hex_word(word);
  }
}

struct AdvanceCase {
  const char* name;
  Word word;
  std::uint32_t advance;
  Result<Word> want;
};

// A rewrite stores advance - 1 in the word's own field and keeps the other fields, so delay_pic(5,
// 1, 0x12345) with advance 10 becomes delay_pic(9, 1, 0x12345). Each form refuses one past its
// largest advance (524288, 128, 4096). Zero is refused on any word, and words other than the delay
// forms are refused as not a first-event delay.
TEST(TimedWords, SetInstructionAdvance) {
  const Word send = *encode_send(1, 3, 0);
  const AdvanceCase cases[] = {
      {"delay largest", delay(5), 524288, 0x40A7FFFF},
      {"delay overflow", delay(5), 524289, refused(C::delay_advance_overflow)},
      {"pic largest", delay_pic(5, 1, 0x3FFFF), 128, 0x63FFFFFF},
      {"pic overflow", delay_pic(5, 1, 7), 129, refused(C::pic_delay_advance_overflow)},
      {"pic keeps b and c", delay_pic(5, 1, 0x12345), 10, delay_pic(9, 1, 0x12345)},
      {"xpic largest", delay_xpic(0, 1, 0x1FFF), 4096, 0x67FFFFFF},
      {"xpic overflow", delay_xpic(0, 0, 0), 4097, refused(C::xpic_delay_advance_overflow)},
      {"xpic keeps b and c", delay_xpic(7, 1, 0x1ABC), 1, delay_xpic(0, 1, 0x1ABC)},
      {"zero on a delay", delay(5), 0, refused(C::zero_event_advance)},
      {"zero on a send", send, 0, refused(C::zero_event_advance)},
      {"send", send, 2, refused(C::first_event_not_a_delay)},
      {"send_off", send_off(100, 3, 0), 50, refused(C::first_event_not_a_delay)},
      {"return word", RETURN_WORD, 1, refused(C::first_event_not_a_delay)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Word word = c.word;
    const Status status = set_instruction_advance(word, c.advance);
    // A Result holding a word marks a case that must succeed, and one holding an error marks a
    // refusal.
    if (c.want) {
      ASSERT_TRUE(status) << status.error();
      EXPECT_EQ(Hex{word}, Hex{*c.want});
      // The rewritten word must read back the advance that was set, so setting and reading agree.
      EXPECT_EQ(instruction_advance(word), c.advance);
    } else {
      EXPECT_EQ(status, Status(std::unexpect, c.want.error()));
      // A refusal must leave the caller's word untouched. That is why the test rewrites a copy and
      // compares it with the case's original.
      EXPECT_EQ(Hex{word}, Hex{c.word}) << "a refused rewrite changed the word";
    }
  }
}

TEST(TimedWords, PlanEventCycles) {
  // An empty row has no events and a horizon of 0.
  EXPECT_EQ(plan_event_cycles({}), Result<std::uint32_t>(0));
  const Word row[] = {ROW_ENTRY_WORD, delay(9), 0x782A03CB, RETURN_WORD};
  // The horizon sums each word's advance: 0 for the entry, 10 for delay(9), 2 for 0x782A03CB and 0
  // for the return, giving 12.
  EXPECT_EQ(plan_event_cycles(row), Result<std::uint32_t>(12));

  // 8192 of the longest plain delays reach exactly 2^32 cycles, one past the largest horizon.
  std::vector<Word> long_row(8191, delay(0x7FFFF));
  // 8191 delays of 524288 cycles plus one of 524287 sum to 2^32 - 1, the largest horizon that fits
  // in 32 bits.
  long_row.push_back(delay(0x7FFFE));
  EXPECT_EQ(plan_event_cycles(long_row), Result<std::uint32_t>(0xFFFFFFFF));
  long_row.back() = delay(0x7FFFF);
  // Lengthening the last delay by one cycle reaches 2^32, which must be refused rather than wrap
  // to zero.
  EXPECT_EQ(plan_event_cycles(long_row), refused(C::plan_event_horizon_overflow));
}

}  // namespace
}  // namespace corvex
