// Randomized robustness of the instruction words: the validating scalar encoders and their
// unchecked forms, the timed words, their advance, set_instruction_advance and plan_event_cycles.
// Every word is checked against the tests' field model, and the model's word against the decoder,
// so that neither the encoders nor the decoder can share a mistake with the layouts they read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "corvex/instructions.hpp"
#include "field_model.hpp"
#include "support.hpp"
#include "word_reader.hpp"

namespace corvex::robustness {
namespace {

// ---- Scalar instructions --------------------------------------------------------------------

// Requires a validating encoder to refuse with `context` exactly when its operands do not fit,
// and otherwise to give the model's word of `want`, which decodes to `want`.
void expect_encoder(const Result<Word>& got, bool fits, C context, const Instruction& want,
                    const Call& call) {
  if (expect_outcome(got, first_refusal({{!fits, schedule(context)}}), call)) {
    expect_model_word(*got, want, call, "word");
  }
}

TEST(Robustness, ScalarEncoders) {
  run([](Gen& g) {
    const auto registers_fit = [](std::initializer_list<std::uint8_t> regs) {
      // A register operand fits only below 16, so every register field is four bits wide.
      return std::ranges::all_of(regs, [](std::uint8_t reg) { return reg < 16; });
    };
    {
      const std::uint8_t reg = g.reg();
      // The encoder refuses exactly when the register is 16 or more. The unchecked form below is
      // checked against the plain OR of its opcode and the shifted register.
      expect_encoder(counted(encode_br_m(reg)), reg < 16, C::branch_register,
                     instruction(K::br_m, {reg}), call_of("encode_br_m", reg));
      // The unchecked form places the register unmasked.
      EXPECT_EQ(Hex{counted(br_m(reg))}, Hex{0x43000000 | Word{reg} << 20}) << int{reg};
    }
    {
      const std::uint8_t reg = g.reg();
      // The listed values straddle the 20-bit limit checked below, so both sides of the boundary
      // are tried.
      const std::uint32_t immediate = g.u32({0xFFFFF, 0x100000});
      expect_encoder(counted(encode_setzi_m(reg, immediate)), reg < 16 && immediate < 0x100000,
                     C::setzi_operand, instruction(K::setzi_m, {reg, immediate}),
                     call_of("encode_setzi_m", reg, immediate));
      EXPECT_EQ(Hex{counted(setzi_m(reg, immediate))},
                Hex{0x19000000 | Word{reg} << 20 | immediate})
          << int{reg} << ", " << immediate;
    }
    {
      const std::uint8_t special = g.number<std::uint8_t>({255});
      const std::uint8_t reg = g.reg();
      expect_encoder(counted(encode_put_special_m(special, reg)), reg < 16, C::put_source_register,
                     instruction(K::put_special_m, {special, reg}),
                     call_of("encode_put_special_m", special, reg));
      // put_special_from_m8 is modelled as put_special_m with register 8, so its word must match
      // that instruction's layout.
      expect_model_word(counted(put_special_from_m8(special)),
                        instruction(K::put_special_m, {special, 8}),
                        call_of("put_special_from_m8", special), "word");
    }
    {
      const std::uint8_t data = g.reg(), base = g.reg(), delta = g.reg();
      const std::uint16_t offset = g.number<std::uint16_t>({4095, 4096});
      // Both the load and the store share this fit rule: three registers below 16 and an offset
      // below 4096.
      const bool fits = registers_fit({data, base, delta}) && offset < 4096;
      expect_encoder(counted(encode_ld32_m_immediate(data, base, delta, offset)), fits,
                     C::ld32_operand, instruction(K::ld32_m_immediate, {data, base, delta, offset}),
                     call_of("encode_ld32_m_immediate", data, base, delta, offset));
      expect_encoder(counted(encode_st32_m_immediate(data, base, delta, offset)), fits,
                     C::st32_operand, instruction(K::st32_m_immediate, {data, base, delta, offset}),
                     call_of("encode_st32_m_immediate", data, base, delta, offset));
    }
    {
      const std::uint8_t destination = g.reg(), source = g.reg();
      const auto immediate = static_cast<std::int32_t>(
          g.u32({32767, 32768, 0xFFFF8000, 0xFFFF7FFF, 0x7FFFFFFF, 0x80000000}));
      const Call call = call_of("encode_add_m_immediate", destination, source, immediate);
      const Result<Word> got = counted(encode_add_m_immediate(destination, source, immediate));
      // The immediate's range is listed before the registers, so a call that breaks both rules
      // must report add_immediate_operand. The range is the signed 16-bit one, and the candidates
      // 32767, 32768, 0xFFFF8000 and 0xFFFF7FFF fall on either side of -32768 and 32767.
      const auto refusal = first_refusal(
          {{immediate < -32768 || immediate > 32767, schedule(C::add_immediate_operand)},
           {!registers_fit({destination, source}), schedule(C::add_register_operand)}});
      if (expect_outcome(got, refusal, call)) {
        expect_model_word(*got, instruction(K::add_m_immediate, {destination, source, immediate}),
                          call, "word");
      }
    }
    {
      const std::uint8_t destination = g.reg(), source = g.reg();
      const std::uint16_t immediate = g.number<std::uint16_t>({4095, 4096});
      expect_encoder(counted(encode_and_m_immediate(destination, source, immediate)),
                     registers_fit({destination, source}) && immediate < 4096, C::and_operand,
                     instruction(K::and_m_immediate, {destination, source, immediate}),
                     call_of("encode_and_m_immediate", destination, source, immediate));
    }
    {
      const std::uint8_t reg = g.reg();
      const std::uint32_t target = g.u32({0x1FFFFC, 0x200000, 0x4C100});
      // A target fits only when it is a multiple of 4 below 0x200000. For example, 0x1FFFC fits
      // and 0x200000 is refused. The brz and call encoders share this rule.
      const bool fits = reg < 16 && target % 4 == 0 && target < 0x200000;
      expect_encoder(counted(encode_brz_m_immediate(reg, target)), fits, C::brz_operand,
                     instruction(K::brz_m_immediate, {reg, target}),
                     call_of("encode_brz_m_immediate", reg, target));
      expect_encoder(counted(encode_call_m_immediate(reg, target)), fits, C::call_operand,
                     instruction(K::call_m_immediate, {reg, target}),
                     call_of("encode_call_m_immediate", reg, target));
    }
  });
}

// ---- Timed instructions ---------------------------------------------------------------------

// Words whose horizon lies around 2^32: about 8192 plain delays of the largest advance, mixed
// with other words.
std::vector<Word> words_near_horizon_limit(Gen& g) {
  // Each delay(0x7FFFF) advances 0x80000 = 2^19 cycles, so 8192 of them reach exactly 2^32.
  // Drawing 8191 to 8193 of them puts the total just under, at or over the 32-bit limit, before
  // the extra words are added.
  std::vector<Word> words(8191 + g.below(3), delay(0x7FFFF));
  const std::vector<Word> more = g.words(8);
  words.insert(words.end(), more.begin(), more.end());
  words.push_back(delay(g.u32({0x7FFFF})));
  // The last delay is swapped to a random position, so the large delays are not always contiguous
  // at the front.
  std::swap(words[g.below(words.size())], words.back());
  return words;
}

TEST(Robustness, TimedWords) {
  run([](Gen& g) {
    {
      const std::uint32_t count_minus_one = g.u32({63, 64}), dir = g.u32({7, 8}),
                          base = g.u32({0x3FFFF, 0x40000});
      const Call call = call_of("encode_send", count_minus_one, dir, base);
      const Result<Word> got = counted(encode_send(count_minus_one, dir, base));
      // A send fits with a count field of at most 63, a direction of at most 7 and a base of at
      // most 0x3FFFF.
      const bool fits = count_minus_one <= 63 && dir <= 7 && base <= 0x3FFFF;
      if (expect_outcome(got, first_refusal({{!fits, schedule(C::send_instruction_operand)}}),
                         call)) {
        expect_model_word(*got, instruction(K::send, {count_minus_one, dir, base}), call, "send");
        // A send's advance is its count field plus one, so a count_minus_one of 63 advances 64
        // cycles.
        EXPECT_EQ(instruction_advance(*got), count_minus_one + 1) << call;
      }
    }
    // The unchecked timed words keep the low bits of each operand, and their advance is the one
    // their count field gives.
    {
      const std::uint32_t count_minus_one = g.u32({4095, 4096}), dir = g.u32({7, 8}),
                          base = g.u32({0x7FF, 0x800});
      const Call call = call_of("send_off", count_minus_one, dir, base);
      const Word word = counted(send_off(count_minus_one, dir, base));
      // send_off is unchecked and masks to 12, 3 and 11 bits, so a count of 4096 wraps to 0 and
      // advances one cycle.
      expect_model_word(word,
                        instruction(K::send_off, {count_minus_one & 0xFFF, dir & 7, base & 0x7FF}),
                        call, "send_off");
      EXPECT_EQ(counted(instruction_advance(word)), (count_minus_one & 0xFFF) + 1) << call;
    }
    {
      const std::uint32_t cycles = g.u32({0x7FFFF, 0x80000});
      const Call call = call_of("delay", cycles);
      const Word word = counted(delay(cycles));
      // A delay keeps the low 19 bits of its cycle operand. Cycles of 0x80000 therefore become 0
      // and advance one cycle.
      expect_model_word(word, instruction(K::delay, {cycles & 0x7FFFF}), call, "delay");
      EXPECT_EQ(counted(instruction_advance(word)), (cycles & 0x7FFFF) + 1) << call;
    }
    {
      const std::uint32_t a = g.u32({127, 128}), b = g.u32(), c = g.u32({0x3FFFF, 0x40000});
      const Call call = call_of("delay_pic", a, b, c);
      const Word word = counted(delay_pic(a, b, c));
      // The PIC delay's advance comes from its 7-bit first operand. The second operand keeps a
      // single bit and the third keeps 18 bits.
      expect_model_word(word, instruction(K::delay_pic, {a & 127, b & 1, c & 0x3FFFF}), call,
                        "PIC delay");
      EXPECT_EQ(counted(instruction_advance(word)), (a & 127) + 1) << call;
    }
    {
      const std::uint32_t a = g.u32({4095, 4096}), b = g.u32(), c = g.u32({0x1FFF, 0x2000});
      const Call call = call_of("delay_xpic", a, b, c);
      const Word word = counted(delay_xpic(a, b, c));
      // The XPIC delay's advance comes from a 12-bit first operand. Its second and third operands
      // keep 1 and 13 bits.
      expect_model_word(word, instruction(K::delay_xpic, {a & 4095, b & 1, c & 0x1FFF}), call,
                        "XPIC delay");
      EXPECT_EQ(counted(instruction_advance(word)), (a & 4095) + 1) << call;
    }
    {
      // The model's advance of any word, which the decoder gives as well.
      const Word word = g.word();
      // The same random word is checked against both the instruction_advance function and the
      // decoder's advance, so all three must agree with the model.
      EXPECT_EQ(counted(instruction_advance(word)), advance_of(word)) << hex_word(word);
      EXPECT_EQ(decode(word).advance(), advance_of(word)) << hex_word(word);
    }
    {
      // Half the draws are timed words, so the success path is reached often. The other half are
      // arbitrary words, which mostly have no advance field.
      Word word = g.one_in(2) ? g.timed_word() : g.word();
      const Word before = word;
      const std::uint32_t advance = g.u32({0, 1, 128, 129, 4096, 4097, 524288, 524289});
      const Call call = call_of("set_instruction_advance", before, advance);
      const std::optional<Field> field = advance_field(before);
      // The field stores advance minus one, so an advance of up to 2^width fits. For the plain
      // delay's 19 bits, 524288 fits and 524289 does not. The PIC's 7 bits give 128 and 129, and
      // the XPIC's 12 bits give 4096 and 4097.
      const std::uint64_t limit = !field ? 0 : std::uint64_t{1} << field->width;
      const Status got = counted(set_instruction_advance(word, advance));
      // The first true entry gives the expected error. A zero advance is therefore reported as
      // zero_event_advance even on a word that has no advance field.
      const auto refusal = first_refusal(
          {{advance == 0, schedule(C::zero_event_advance)},
           {is_delay(before) && advance > limit, schedule(C::delay_advance_overflow)},
           {is_pic(before) && advance > limit, schedule(C::pic_delay_advance_overflow)},
           {is_xpic(before) && advance > limit, schedule(C::xpic_delay_advance_overflow)},
           {!field, schedule(C::first_event_not_a_delay)}});
      if (expect_outcome(got, refusal, call)) {
        EXPECT_EQ(instruction_advance(word), advance) << call;
        // Only the bits of the advance field may differ, so the opcode and other operands survive
        // the rewrite.
        EXPECT_EQ(Hex{word & ~field->mask()}, Hex{before & ~field->mask()}) << call;
      } else {
        // A refused call must leave the word exactly as it was.
        EXPECT_EQ(Hex{word}, Hex{before}) << call << ": changed on failure";
      }
    }
    {
      const std::vector<Word> words = g.one_in(16) ? words_near_horizon_limit(g) : g.words(12);
      const Call call = call_with("plan_event_cycles", words);
      std::uint64_t total = 0;
      // The sum is kept in 64 bits, so totals past 2^32 are seen as overflow rather than wrapping.
      for (const Word word : words) total += advance_of(word);
      const Result<std::uint32_t> got = counted(plan_event_cycles(words));
      if (expect_outcome(
              got, first_refusal({{total > UINT32_MAX, schedule(C::plan_event_horizon_overflow)}}),
              call)) {
        // On success, the planned cycles equal the model's sum of every word's advance.
        EXPECT_EQ(*got, total) << call;
      }
    }
  });
}

}  // namespace
}  // namespace corvex::robustness
