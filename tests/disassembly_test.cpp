// Reading words back: decoding against hand-written reference words, the raw words, encode's
// errors, the canonical text, round trips through the assembler over every field boundary and
// over random words, and the golden listings of a plan, a multicast plan and a host program.
#include "corvex/disassembly.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "corvex/exchange.hpp"
#include "corvex/host_programs.hpp"
#include "support.hpp"

namespace corvex {

// gtest finds this overload by argument-dependent lookup in namespace corvex, so a failing
// EXPECT_EQ on two Instructions prints each one's formatted text in braces rather than its raw
// bytes.
void PrintTo(const Instruction& instruction, std::ostream* out) {
  *out << '{' << format(instruction) << '}';
}

namespace {

using K = InstructionKind;
using C = ScheduleContext;
using Assembled = std::expected<std::vector<Word>, AssemblyError>;

// Operands left out are zero, because the defaulted std::array is value-initialised; ins(K::ret)
// therefore stands for an instruction whose every operand is 0.
Instruction ins(K kind, std::array<std::int64_t, MAX_OPERANDS> operands = {}) {
  return {kind, operands};
}

// The buffer holds "0x", eight digits and the terminator, which is 11 characters. A 32-bit word
// never needs more than eight digits, so the output has the same shape format() gives after .word.
std::string lower_hex(Word word) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08x", word);
  return text;
}

// ---- Decoding --------------------------------------------------------------------------------

// Words written out by hand from the instruction tables, not by the library's encoders, so that
// an encoder and the decoder cannot share a mistake.
TEST(Decode, ReferenceWords) {
  // Each case pairs a word with the instruction it must decode to. The loop checks three things
  // for each case: decode gives the instruction, encode gives the word back, and the instruction's
  // advance agrees with instruction_advance of the word.
  const struct {
    Word word;
    Instruction want;
  } cases[] = {
      {0x782A03CB, ins(K::send, {1, 3, 0x14079})},
      {0x782A03DB, ins(K::send, {1, 3, 0x1407B})},
      {0x7FFFFFFF, ins(K::send, {63, 7, 0x3FFFF})},
      {0x78400001, ins(K::send, {2, 1, 0})},
      {0x74804003, ins(K::send_off, {100, 3, 0})},  // 100 = 1 * 64 + 36
      {0x77EFFFFF, ins(K::send_off, {4095, 7, 0x7FF})},
      {0x01B8F001, ins(K::ld32_m_immediate, {8, 11, 15, 1})},
      {0x4FB2F000, ins(K::st32_m_immediate, {2, 11, 15, 0})},
      {0x22BBFFE0, ins(K::add_m_immediate, {11, 11, -32})},
      {0x22008000, ins(K::add_m_immediate, {0, 0, -32768})},
      {0x22FF7FFF, ins(K::add_m_immediate, {15, 15, 32767})},
      {0x42800001, ins(K::and_m_immediate, {0, 8, 1})},
      {0x13013040, ins(K::brz_m_immediate, {0, 0x4C100})},
      {0x18A13040, ins(K::call_m_immediate, {10, 0x4C100})},
      {0x1807FFFF, ins(K::call_m_immediate, {0, 0x1FFFFC})},
      {0x438080A6, ins(K::put_special_m, {0xA6, 8})},
      {0x43F080FF, ins(K::put_special_m, {0xFF, 15})},
      {0x19800640, ins(K::setzi_m, {8, 1600})},
      {0x19FFFFFF, ins(K::setzi_m, {15, 0xFFFFF})},
      {0x43F00000, ins(K::br_m, {15})},
      {0x43000000, ins(K::br_m, {0})},
      {0x40A00086, ins(K::delay, {134})},
      {0x40A7FFFF, ins(K::delay, {0x7FFFF})},
      {0x61814000, ins(K::delay_pic, {48, 0, 0x14000})},
      {0x63FFFFFF, ins(K::delay_pic, {127, 1, 0x3FFFF})},
      {0x641C0000, ins(K::delay_xpic, {112, 0, 0})},
      {0x64008640, ins(K::delay_xpic, {2, 0, 1600})},
      {0x67FFFFFF, ins(K::delay_xpic, {4095, 1, 0x1FFF})},
      {0x41800003, ins(K::row_entry)},
      {0x41800007, ins(K::sync_all)},
      {0x4180000F, ins(K::sync_host)},
      {0x41800000, ins(K::sync_end)},
      {0x43A00000, ins(K::ret)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(lower_hex(c.word));
    EXPECT_EQ(decode(c.word), c.want);
    // Comparing with Result<Word>(c.word) makes an encoder error and a wrong word both show as
    // plain mismatches.
    EXPECT_EQ(encode(c.want), Result<Word>(c.word));
    EXPECT_EQ(c.want.advance(), instruction_advance(c.word));
  }
}

// Words of a known class whose fixed bits are off: each stays a raw word, with the advance the
// event timeline gives it.
TEST(Decode, RawWords) {
  // advance is the count that both Instruction::advance and instruction_advance must give for the
  // raw word. The two send_off-shaped words keep a nonzero advance, and every other case has none.
  const struct {
    const char* why;
    Word word;
    std::uint32_t advance;
  } cases[] = {
      {"send_off form with bit 20 set", 0x70100000, 1},
      {"send_off form with bit 20 and every field set", 0x77FFFFFF, 4096},
      {"br_m with a low bit set", 0x43000001, 0},
      {"return word with a low bit set", 0x43A00001, 0},
      {"put_special with bit 8 set", 0x43808100, 0},
      {"put_special with bit 16 set", 0x43818000, 0},
      {"put_special without bit 15", 0x43800100, 0},
      {"and with bit 12 set", 0x42801000, 0},
      {"brz with bit 19 set", 0x13080000, 0},
      {"call with bit 19 set", 0x18080000, 0},
      {"row-entry family, no role", 0x41800001, 0},
      {"just above the plain delays", 0x40A80000, 0},
      {"just below the plain delays", 0x409FFFFF, 0},
      {"zero", 0x00000000, 0},
      {"all ones", 0xFFFFFFFF, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const Instruction instruction = decode(c.word);
    // A raw word is kept whole as the one operand of K::word. It prints as .word followed by its
    // eight-digit hex, and it encodes back to itself unchanged.
    EXPECT_EQ(instruction, ins(K::word, {c.word}));
    EXPECT_EQ(instruction.advance(), c.advance);
    EXPECT_EQ(instruction_advance(c.word), c.advance);
    EXPECT_EQ(format(c.word), ".word " + lower_hex(c.word));
    EXPECT_EQ(encode(instruction), Result<Word>(c.word));
  }
}

// operand() looks a name up among operand_names of the instruction's kind, and gives nullopt for a
// name the kind lacks, such as "reg" on send. A raw word's only operand is "value".
TEST(Decode, OperandsByName) {
  const Instruction send = decode(0x782A03CB);
  EXPECT_EQ(operand(send, "count_minus_one"), 1);
  EXPECT_EQ(operand(send, "direction"), 3);
  EXPECT_EQ(operand(send, "base_word"), 0x14079);
  EXPECT_EQ(operand(send, "reg"), std::nullopt);
  EXPECT_EQ(operand(decode(0x22BBFFE0), "immediate"), -32);
  EXPECT_EQ(operand(decode(0x70100000), "value"), 0x70100000);
  EXPECT_TRUE(operand_names(K::ret).empty());
  const auto names = operand_names(K::ld32_m_immediate);
  // Names come in operand order, so for ld32_m_immediate position 3 is word_offset.
  EXPECT_EQ(std::vector(names.begin(), names.end()),
            (std::vector<std::string_view>{"destination", "base", "delta", "word_offset"}));
  EXPECT_EQ(mnemonic(K::send_off), "send_off");
  EXPECT_EQ(mnemonic(K::word), ".word");
}

// An Instruction built by hand with a kind that is no enumerator is named as such, never read
// out of the kind tables.
TEST(Decode, NoSuchKind) {
  // 200 is cast into the enum and matches no enumerator, so every lookup must fall back instead of
  // indexing the kind tables.
  const Instruction none = ins(static_cast<K>(200));
  EXPECT_EQ(mnemonic(none.kind), "");
  EXPECT_TRUE(operand_names(none.kind).empty());
  EXPECT_EQ(operand(none, "value"), std::nullopt);
  EXPECT_EQ(format(none), "<invalid kind>");
}

// ---- Encoding --------------------------------------------------------------------------------

// encode() answers exactly as the kind's encoder does; operands beyond the encoder's parameter
// type, and the kinds without a validating encoder, get the context of their family.
TEST(Encode, OutOfRangeOperands) {
  // 2^40 is beyond every operand field and beyond any 32-bit parameter. These cases therefore test
  // the narrowing check that runs before the kind's encoder is called.
  constexpr std::int64_t HUGE = std::int64_t{1} << 40;
  // want is either the direct encoder's own answer, used when the value still fits its parameter
  // type, or refused(context) for the family. The assertion inside the loop requires every want to
  // be an error, so this table can only hold rejected instructions.
  const struct {
    const char* name;
    Instruction instruction;
    Result<Word> want;
  } cases[] = {
      {"br_m 16", ins(K::br_m, {16}), encode_br_m(16)},
      {"br_m -1", ins(K::br_m, {-1}), refused(C::branch_register)},
      {"br_m 2^40", ins(K::br_m, {HUGE}), refused(C::branch_register)},
      {"setzi immediate 2^20", ins(K::setzi_m, {0, 0x100000}), encode_setzi_m(0, 0x100000)},
      {"setzi register 16", ins(K::setzi_m, {16, 0}), encode_setzi_m(16, 0)},
      {"put_special register 16", ins(K::put_special_m, {0, 16}), encode_put_special_m(0, 16)},
      {"put_special special 256", ins(K::put_special_m, {256, 0}), refused(C::put_source_register)},
      {"put_special special -1", ins(K::put_special_m, {-1, 0}), refused(C::put_source_register)},
      {"ld32 offset 4096", ins(K::ld32_m_immediate, {0, 0, 0, 4096}),
       encode_ld32_m_immediate(0, 0, 0, 4096)},
      {"ld32 offset 2^16", ins(K::ld32_m_immediate, {0, 0, 0, 0x10000}), refused(C::ld32_operand)},
      {"ld32 delta 16", ins(K::ld32_m_immediate, {0, 0, 16, 0}),
       encode_ld32_m_immediate(0, 0, 16, 0)},
      {"st32 base 16", ins(K::st32_m_immediate, {0, 16, 0, 0}),
       encode_st32_m_immediate(0, 16, 0, 0)},
      {"add immediate 32768", ins(K::add_m_immediate, {0, 0, 32768}),
       encode_add_m_immediate(0, 0, 32768)},
      {"add immediate -2^40", ins(K::add_m_immediate, {0, 0, -HUGE}),
       refused(C::add_immediate_operand)},
      {"add immediate before registers", ins(K::add_m_immediate, {16, 0, 32768}),
       encode_add_m_immediate(16, 0, 32768)},
      {"add register 256", ins(K::add_m_immediate, {0, 256, 0}), refused(C::add_register_operand)},
      {"and immediate 4096", ins(K::and_m_immediate, {0, 0, 4096}),
       encode_and_m_immediate(0, 0, 4096)},
      {"brz misaligned", ins(K::brz_m_immediate, {0, 2}), encode_brz_m_immediate(0, 2)},
      {"brz target -4", ins(K::brz_m_immediate, {0, -4}), refused(C::brz_operand)},
      {"call target 2^21", ins(K::call_m_immediate, {0, 0x200000}),
       encode_call_m_immediate(0, 0x200000)},
      {"send count 64", ins(K::send, {64, 3, 0}), encode_send(64, 3, 0)},
      {"send direction 8", ins(K::send, {0, 8, 0}), encode_send(0, 8, 0)},
      {"send base word 2^18", ins(K::send, {0, 3, 0x40000}), encode_send(0, 3, 0x40000)},
      {"send count -1", ins(K::send, {-1, 3, 0}), refused(C::send_instruction_operand)},
      {"send_off count 4096", ins(K::send_off, {4096, 3, 0}), refused(C::send_instruction_operand)},
      {"send_off base word 2^11", ins(K::send_off, {0, 3, 0x800}),
       refused(C::send_instruction_operand)},
      {"delay 2^19", ins(K::delay, {0x80000}), refused(C::delay_advance_overflow)},
      {"delay -1", ins(K::delay, {-1}), refused(C::delay_advance_overflow)},
      {"delay_pic a 128", ins(K::delay_pic, {128, 0, 0}), refused(C::pic_delay_advance_overflow)},
      {"delay_pic b 2", ins(K::delay_pic, {0, 2, 0}), refused(C::pic_delay_advance_overflow)},
      {"delay_pic c 2^18", ins(K::delay_pic, {0, 0, 0x40000}),
       refused(C::pic_delay_advance_overflow)},
      {"delay_xpic a 4096", ins(K::delay_xpic, {4096, 0, 0}),
       refused(C::xpic_delay_advance_overflow)},
      {"delay_xpic c 2^13", ins(K::delay_xpic, {0, 0, 0x2000}),
       refused(C::xpic_delay_advance_overflow)},
      {"raw word 2^32", ins(K::word, {std::int64_t{1} << 32}), refused(C::plan_offset_range)},
      {"raw word -1", ins(K::word, {-1}), refused(C::plan_offset_range)},
      {"no such kind", ins(static_cast<K>(200)), refused(C::plan_offset_range)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.want.has_value());
    EXPECT_EQ(encode(c.instruction), c.want);
  }
}

// ---- Text ------------------------------------------------------------------------------------

TEST(Format, CanonicalText) {
  const struct {
    Word word;
    std::string_view text;
  } cases[] = {
      {0x43F00000, "br_m $m15"},
      {0x19800640, "setzi_m $m8, 0x640"},
      {0x438080A6, "put_special_m 0xa6, $m8"},
      {0x01B8F001, "ld32_m_immediate $m8, $m11, $m15, 1"},
      {0x4FB2F000, "st32_m_immediate $m2, $m11, $m15, 0"},
      {0x22BBFFE0, "add_m_immediate $m11, $m11, -32"},
      {0x22FF7FFF, "add_m_immediate $m15, $m15, 32767"},
      {0x42800001, "and_m_immediate $m0, $m8, 0x1"},
      {0x13013040, "brz_m_immediate $m0, 0x4c100"},
      {0x18A13040, "call_m_immediate $m10, 0x4c100"},
      {0x40A00086, "delay 134"},
      {0x61814000, "delay_pic 48, 0, 0x14000"},
      {0x641C0000, "delay_xpic 112, 0, 0x0"},
      {0x782A03CB, "send 1, 3, 0x14079 <2 words from 0x501e4>"},
      {0x78000001, "send 0, 1, 0x0 <1 word from 0x0>"},
      {0x74804003, "send_off 100, 3, 0x0 <101 words from 0x0>"},
      {0x41800003, "row_entry"},
      {0x41800007, "sync_all"},
      {0x4180000F, "sync_host"},
      {0x41800000, "sync_end"},
      {0x43A00000, "ret"},
      {0x70100000, ".word 0x70100000"},
  };
  // send prints its operand plus one as the word count and its base word times four as the
  // address. For example, 0x14079 with count 1 reads <2 words from 0x501e4>, and send_off 100
  // reads <101 words>.
  for (const auto& c : cases) {
    SCOPED_TRACE(lower_hex(c.word));
    EXPECT_EQ(format(c.word), c.text);
    EXPECT_EQ(format(decode(c.word)), c.text);
  }
  // Instructions that encode() refuses still print, operands as they are.
  EXPECT_EQ(format(ins(K::delay, {-5})), "delay -5");
  // format prints operands as stored, with no range check, so $m16 and -65536 appear even though
  // encode rejects both.
  EXPECT_EQ(format(ins(K::add_m_immediate, {16, 0, -0x10000})),
            "add_m_immediate $m16, $m0, -65536");
  // Here .word shows a nine-digit value, so format does not pad or cut raw operands to the
  // eight-digit form lower_hex gives.
  EXPECT_EQ(format(ins(K::word, {std::int64_t{1} << 32})), ".word 0x100000000");
}

// ---- Round trips -----------------------------------------------------------------------------

// The valid range of an operand, its smallest step (4 for byte addresses), and the error of a
// value just outside.
struct Range {
  // min and max are both inclusive.
  std::int64_t min;
  std::int64_t max;
  // step is 4 for the brz and call targets, so their max of 0x1FFFFC is 2^21 - 4, the largest
  // multiple of four below 2^21.
  std::int64_t step;
  // beyond is the context encode must refuse with for min - step, for max + step and, when step >
  // 1, for a misaligned value.
  C beyond;
};

// operands are listed in the same order as Instruction::operands.
struct KindRanges {
  K kind;
  std::vector<Range> operands;
};

// The table is built once, on first call, by an immediately invoked lambda. Kinds without operands
// and raw words are absent; TheFixedWordsAndRawWords covers them.
const std::vector<KindRanges>& kind_ranges() {
  static const std::vector<KindRanges> ranges = [] {
    const Range reg_br{0, 15, 1, C::branch_register};
    // regs gives n register operands, each 0..15, all sharing one error context.
    const auto regs = [](C context, std::size_t n) {
      return std::vector<Range>(n, Range{0, 15, 1, context});
    };
    std::vector<KindRanges> all{
        {K::br_m, {reg_br}},
        {K::setzi_m, {{0, 15, 1, C::setzi_operand}, {0, 0xFFFFF, 1, C::setzi_operand}}},
        {K::put_special_m,
         {{0, 255, 1, C::put_source_register}, {0, 15, 1, C::put_source_register}}},
        {K::add_m_immediate,
         {{0, 15, 1, C::add_register_operand},
          {0, 15, 1, C::add_register_operand},
          {-32768, 32767, 1, C::add_immediate_operand}}},
        {K::brz_m_immediate, {{0, 15, 1, C::brz_operand}, {0, 0x1FFFFC, 4, C::brz_operand}}},
        {K::call_m_immediate, {{0, 15, 1, C::call_operand}, {0, 0x1FFFFC, 4, C::call_operand}}},
        {K::delay, {{0, 0x7FFFF, 1, C::delay_advance_overflow}}},
        {K::delay_pic,
         {{0, 127, 1, C::pic_delay_advance_overflow},
          {0, 1, 1, C::pic_delay_advance_overflow},
          {0, 0x3FFFF, 1, C::pic_delay_advance_overflow}}},
        {K::delay_xpic,
         {{0, 4095, 1, C::xpic_delay_advance_overflow},
          {0, 1, 1, C::xpic_delay_advance_overflow},
          {0, 0x1FFF, 1, C::xpic_delay_advance_overflow}}},
        {K::send,
         {{0, 63, 1, C::send_instruction_operand},
          {0, 7, 1, C::send_instruction_operand},
          {0, 0x3FFFF, 1, C::send_instruction_operand}}},
        {K::send_off,
         {{0, 4095, 1, C::send_instruction_operand},
          {0, 7, 1, C::send_instruction_operand},
          {0, 0x7FF, 1, C::send_instruction_operand}}},
    };
    // ld32 and st32 have the same shape: three registers, then a word offset from 0 to 4095.
    for (const auto& [kind, context] : {std::pair{K::ld32_m_immediate, C::ld32_operand},
                                        {K::st32_m_immediate, C::st32_operand}}) {
      std::vector<Range> operands = regs(context, 3);
      operands.push_back({0, 4095, 1, context});
      all.push_back({kind, operands});
    }
    // and_m_immediate has two registers, then an immediate from 0 to 4095.
    std::vector<Range> and_operands = regs(C::and_operand, 2);
    and_operands.push_back({0, 4095, 1, C::and_operand});
    all.push_back({K::and_m_immediate, and_operands});
    return all;
  }();
  return ranges;
}

// Every operand at and next to both ends of its range, the others all at their smallest or all
// at their largest value.
std::vector<Instruction> boundary_instructions(const KindRanges& kind) {
  // For n operands this yields 2 * (1 + 4n) instructions; send, with three operands, gives 26.
  // Values that equal the base repeat it, and the repeats are simply checked again.
  std::vector<Instruction> out;
  for (const bool others_high : {false, true}) {
    Instruction base{kind.kind, {}};
    for (std::size_t i = 0; i < kind.operands.size(); ++i) {
      base.operands[i] = others_high ? kind.operands[i].max : kind.operands[i].min;
    }
    out.push_back(base);
    for (std::size_t i = 0; i < kind.operands.size(); ++i) {
      const Range& r = kind.operands[i];
      // For a register this gives 0, 1, 14 and 15. For a brz target it gives 0, 4, 0x1FFFF8 and
      // 0x1FFFFC.
      for (const std::int64_t value : {r.min, r.min + r.step, r.max - r.step, r.max}) {
        Instruction instruction = base;
        instruction.operands[i] = value;
        out.push_back(instruction);
      }
    }
  }
  return out;
}

// ASSERT_TRUE returns only from this helper, so after a failed assemble the calling test goes on
// to its next word.
void expect_round_trip(Word word) {
  const std::string text = format(word);
  const auto words = assemble(text);
  ASSERT_TRUE(words.has_value()) << text << ": " << words.error();
  EXPECT_EQ(*words, std::vector<Word>{word}) << text;
}

// Each boundary instruction must encode, decode back to itself, agree on advance, and round trip
// as text. It is then compared once more, through the assembler, as the instruction's own text.
TEST(RoundTrip, EveryFieldBoundary) {
  for (const KindRanges& kind : kind_ranges()) {
    for (const Instruction& instruction : boundary_instructions(kind)) {
      SCOPED_TRACE(format(instruction));
      const Result<Word> word = encode(instruction);
      ASSERT_TRUE(word.has_value()) << word.error();
      // The one alias: br_m of register 10 is the return word.
      const bool is_return = instruction == ins(K::br_m, {10});
      EXPECT_EQ(decode(*word), is_return ? ins(K::ret) : instruction);
      EXPECT_EQ(decode(*word).advance(), instruction_advance(*word));
      expect_round_trip(*word);
      // This check runs for every boundary instruction except the br_m $m10 alias. That alias's
      // text differs from the word's canonical text, ret.
      if (!is_return) {
        EXPECT_EQ(assemble(format(instruction)), Assembled(std::vector<Word>{*word}));
      }
    }
    // One step beyond each end, the others at their smallest: the encoder's error.
    for (std::size_t i = 0; i < kind.operands.size(); ++i) {
      const Range& r = kind.operands[i];
      std::vector<std::int64_t> beyond{r.min - r.step, r.max + r.step};
      if (r.step > 1) beyond.push_back(r.min + 1);  // misaligned
      for (const std::int64_t value : beyond) {
        Instruction instruction{kind.kind, {}};
        for (std::size_t j = 0; j < kind.operands.size(); ++j) {
          instruction.operands[j] = kind.operands[j].min;
        }
        instruction.operands[i] = value;
        SCOPED_TRACE(format(instruction));
        EXPECT_EQ(encode(instruction), refused(r.beyond));
      }
    }
  }
}

// 0x41800000 is the sync_end word, and 0, all ones and 0x70100000 decode to K::word. Every one of
// these must survive format and then assemble.
TEST(RoundTrip, TheFixedWordsAndRawWords) {
  for (const Word word : {ROW_ENTRY_WORD, SYNC_ALL_INSTRUCTION, SYNC_HOST_INSTRUCTION,
                          Word{0x41800000}, RETURN_WORD, Word{0x70100000}, Word{0}, ~Word{0}}) {
    SCOPED_TRACE(lower_hex(word));
    expect_round_trip(word);
  }
}

// Random words in batches of one line each: the whole batch assembles to the batch. Release
// builds take ten million words; debug and sanitizer builds a sample.
TEST(RoundTrip, RandomWords) {
#ifdef NDEBUG
  // Release builds run 10,000,000 random words, and debug or sanitizer builds run 200,000.
  constexpr std::size_t WORDS = 10'000'000;
#else
  constexpr std::size_t WORDS = 200'000;
#endif
  // The loop runs whole batches until done reaches WORDS, so the real count is rounded up to a
  // multiple of 4096. For example, 10,000,000 becomes 2442 batches, which is 10,002,432 words.
  constexpr std::size_t BATCH = 4096;
  // The fixed seed makes std::mt19937 give the same words on every run, so a failing word can be
  // reproduced.
  std::mt19937 random(0xC0FFEE);
  std::vector<Word> batch(BATCH);
  for (std::size_t done = 0; done < WORDS; done += BATCH) {
    // One newline-separated text per batch lets a single assemble call handle 4096 lines. The size
    // check then requires exactly one output word per line, so the i-th word can be matched
    // against the i-th random word.
    std::string text;
    for (Word& word : batch) {
      word = static_cast<Word>(random());
      text += format(word);
      text += '\n';
    }
    const auto words = assemble(text);
    ASSERT_TRUE(words.has_value()) << words.error();
    ASSERT_EQ(words->size(), batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if ((*words)[i] != batch[i]) {
        // FAIL() is fatal and ends the test at the first mismatch, reporting the word, its text
        // and the word it assembled to.
        FAIL() << lower_hex(batch[i]) << " prints as `" << format(batch[i])
               << "`, which assembles to " << lower_hex((*words)[i]);
      }
      ASSERT_EQ(decode(batch[i]).advance(), instruction_advance(batch[i])) << lower_hex(batch[i]);
    }
  }
}

// ---- Listings --------------------------------------------------------------------------------

TEST(Listing, ColumnsCyclesAndComments) {
  // The @ column is the sum of earlier advances. row_entry adds nothing, and delay 9 at @0 puts
  // the next line at @10. The two-word send covers words 10-11, and the raw word 0x70100000 adds
  // 1, ending at @40.
  const Word words[] = {ROW_ENTRY_WORD, delay(9),   0x782A03CB,  0x64008035,
                        0x60B54c20,     0x78000001, RETURN_WORD, 0x70100000};
  EXPECT_EQ(
      format_listing(words),
      "   0: 41800003  @0       row_entry\n"
      "   1: 40a00009  @0       delay 9                                         ; until @10\n"
      "   2: 782a03cb  @10      send 1, 3, 0x14079 <2 words from 0x501e4>       ; words 10-11\n"
      "   3: 64008035  @12      delay_xpic 2, 0, 0x35                           ; tile 53, "
      "receive @14\n"
      "   4: 60b54c20  @15      delay_pic 22, 1, 0x14c20                        ; until @38, "
      "window 0x53080\n"
      "   5: 78000001  @38      send 0, 1, 0x0 <1 word from 0x0>                ; word 38\n"
      "   6: 43a00000  @39      ret\n"
      "   7: 70100000  @39      .word 0x70100000                                ; until "
      "@40\n");
  // The listing must assemble back to the same eight words. The assembler therefore has to accept
  // the index, hex and cycle columns and skip the ; comments.
  EXPECT_EQ(assemble(format_listing(words)),
            Assembled(std::vector(std::begin(words), std::end(words))));
}

// Reads the file as raw bytes. If the file cannot be opened, nothing is inserted and the result is
// an empty string, so the golden comparison fails with a diff rather than an exception.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // The rvalue str() moves the buffer out instead of copying it.
  return std::move(text).str();
}

// Compares a listing with its golden file under tests/golden/. CORVEX_UPDATE_GOLDEN=1 in the
// environment writes the file instead, for a deliberate change of the listing format.
void expect_golden(const std::string& name, const std::string& listing) {
  const std::string path = std::string(CORVEX_GOLDEN_DIR) + "/" + name;
  // Only the variable's presence is checked, so any value, even 0 or an empty string, makes the
  // run rewrite the golden file.
  if (std::getenv("CORVEX_UPDATE_GOLDEN") != nullptr) {
    // On this path the helper returns without comparing anything, so an updating run passes
    // whatever the listing contains.
    std::ofstream(path, std::ios::binary) << listing;
    return;
  }
  EXPECT_EQ(listing, read_file(path)) << "golden file " << path;
}

// Sections are appended in the order given, sender first and then each receiver or the packet
// words.
std::vector<Word> concatenation(std::initializer_list<std::span<const Word>> sections) {
  std::vector<Word> words;
  for (const auto& section : sections) words.insert(words.end(), section.begin(), section.end());
  return words;
}

TEST(Listing, GoldenFilesAssembleBack) {
  const Topology chip = Topology::c600();
  Plan plan = *chip.point_to_point(0, 1286, 70);
  ASSERT_TRUE(patch_sender_address(plan.sender, 0x52040));
  ASSERT_TRUE(patch_receiver_address(plan.receiver, 0x53080));
  const std::uint16_t receivers[] = {0, 1286};
  const MulticastPlan multicast = *chip.multicast(274, receivers, 70, 4);
  const TileToHostProgram program =
      *assemble_tile_to_host_target_program(2, 0x50004, 4, 100, 0x50160, 0x501A0);

  // Each listing must match its golden file and assemble back to exactly its concatenated words.
  // So format_listing must print the sections in that order, with no words added between them.
  const struct {
    std::string file;
    std::string listing;
    std::vector<Word> words;
  } cases[] = {
      {"point_to_point.lst", format_listing(plan), concatenation({plan.sender, plan.receiver})},
      {"multicast.lst", format_listing(multicast),
       concatenation({multicast.sender, multicast.receivers[0], multicast.receivers[1]})},
      {"host_program.lst", format_listing(program),
       concatenation({program.instructions, program.packet_words})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    expect_golden(c.file, c.listing);
    EXPECT_EQ(assemble(c.listing), Assembled(c.words));
  }
}

}  // namespace
}  // namespace corvex
