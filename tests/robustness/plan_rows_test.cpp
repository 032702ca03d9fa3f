// Randomized robustness of the operations on plan rows: patching the sender and receiver
// addresses, normalizing the sender, offsetting a row and finalizing a point-to-point receiver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "corvex/exchange.hpp"
#include "support.hpp"
#include "word_reader.hpp"

namespace corvex::robustness {
namespace {

// Requires every word but `index` to be unchanged, and that one to decode to `patched`.
void expect_patched(const PlanRow& row, const PlanRow& before, std::size_t index,
                    const Instruction& patched, const Call& call) {
  // Each differing word is reported separately instead of stopping at the first, so one failure
  // shows the whole damage.
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i != index && row[i] != before[i]) {
      ADD_FAILURE() << call << ": word " << i << " changed from " << hex_word(before[i]) << " to "
                    << hex_word(row[i]);
    }
  }
  expect_instruction(row[index], patched, call, "patched word");
}

TEST(Robustness, RowPatching) {
  run([](Gen& g) {
    {
      const PlanRow before = g.row();
      const std::uint32_t address = g.u32({0xFFFFC, 0x100000, 0x52040, 0x52042});
      const Call call = call_with("patch_sender_address", before, address);
      // send is the index of the first send word, or row.size() when the row has none. The refusal
      // below treats the latter case as a refusal.
      const auto send = static_cast<std::size_t>(std::ranges::find_if(before, decodes_to(K::send)) -
                                                 before.begin());
      PlanRow row = before;
      const Status got = counted(patch_sender_address(row, address));
      // The address must be 4-aligned and at most 0xFFFFC, because it is stored as a word index.
      // For example, 0x52040 becomes base word 0x14810.
      const bool refused = address % 4 != 0 || address > 0xFFFFC || send == row.size();
      if (expect_outcome(got, first_refusal({{refused, ExchangeError::address(address)}}), call)) {
        // The send's base word becomes the address's word; its count and direction stay.
        expect_patched(row, before, send,
                       with_operand(decode(before[send]), "base_word", address / 4), call);
      } else {
        expect_words(row, before, call, "row changed on failure");
      }
    }
    {
      // Half the inputs are arbitrary 20-word sequences, and the other half are realistic rows.
      std::vector<Word> before = g.words(20);
      if (g.one_in(2)) {
        const PlanRow row = g.row();
        before.assign(row.begin(), row.end());
      }
      std::vector<Word> words = before;
      const Call call = call_with("normalize_sender_instruction", before);
      const auto send = static_cast<std::size_t>(std::ranges::find_if(before, decodes_to(K::send)) -
                                                 before.begin());
      const auto got = counted(normalize_sender_instruction(words));
      std::vector<Word> want = before;
      // Without a send word, the result is empty and the words must stay untouched, since want is
      // still before.
      if (send == before.size()) {
        EXPECT_FALSE(got.has_value()) << call;
      } else if (!got) {
        ADD_FAILURE() << call << ": found no send word";
      } else {
        EXPECT_EQ(got->first, send) << call;
        EXPECT_EQ(Hex{got->second}, Hex{before[send]}) << call;
        // The first send's base word is cleared to 0. The result reports its index and the word as
        // it was before clearing.
        want[send] = encode(with_operand(decode(before[send]), "base_word", 0)).value_or(0);
      }
      expect_words(words, want, call, "words after normalizing");
    }
    {
      const PlanRow before = g.row();
      const std::uint32_t address = g.u32({0x50000, 0x53080, 0x57FFC, 0x58000, 0x4FFFC, 0x50002});
      const Call call = call_with("patch_receiver_address", before, address);
      const auto pic = static_cast<std::size_t>(
          std::ranges::find_if(before, decodes_to(K::delay_pic)) - before.begin());
      PlanRow row = before;
      const Status got = counted(patch_receiver_address(row, address));
      // The receiver window runs from 0x50000 to 0x57FFC in aligned words. The row also needs a
      // PIC delay to patch.
      const bool refused =
          address < 0x50000 || address > 0x57FFC || address % 4 != 0 || pic == row.size();
      if (expect_outcome(got, first_refusal({{refused, ExchangeError::address(address)}}), call)) {
        // The window word goes to bits 0-12 of the PIC delay's setting c and its bits 14 and 16
        // are set; the delay's count, and with it the row's horizon, stays.
        const Instruction delay = decode(before[pic]);
        const std::uint32_t c = delay.as_pic_delay().value_or(PicDelayFields{}).settings;
        expect_patched(
            row, before, pic,
            with_operand(delay, "c", (c & ~0x15FFFu) | 0x14000 | (address - 0x50000) / 4), call);
      } else {
        expect_words(row, before, call, "row changed on failure");
      }
    }
    {
      const PlanRow before = g.row();
      const std::uint32_t cycles = g.u32({0, 1, 524288, 524289});
      const Call call = call_with("offset_plan", before, cycles);
      const auto end =
          static_cast<std::size_t>(std::ranges::find(before, RETURN_WORD) - before.begin());
      PlanRow row = before;
      const Status got = counted(offset_plan(row, cycles));
      const auto refusal = first_refusal(
          {{cycles != 0 && before[0] != ROW_ENTRY_WORD, schedule(C::plan_offset_entry)},
           {cycles != 0 && end == row.size(), schedule(C::plan_offset_return)},
           {cycles != 0 && (end + 1 >= row.size() || cycles > 524288),
            schedule(C::plan_offset_range)}});
      if (!expect_outcome(got, refusal, call) || cycles == 0) {
        expect_words(row, before, call, "row changed on failure or by an offset of 0");
      } else {
        // Entry word, a plain delay of `cycles`, then words 1 to end moved up by one.
        EXPECT_EQ(Hex{row[0]}, Hex{ROW_ENTRY_WORD}) << call;
        // A plain delay's operand is its advance less one, so an offset of 524288 is encoded as
        // 524287.
        expect_instruction(row[1], instruction(K::delay, {cycles - 1}), call, "inserted delay");
        expect_words(std::span(row).subspan(2, end), std::span(before).subspan(1, end), call,
                     "moved words");
        expect_words(std::span(row).subspan(end + 2), std::span(before).subspan(end + 2), call,
                     "words after the moved return word");
        // The prefix through the moved return word must plan exactly cycles more than the original
        // prefix.
        EXPECT_EQ(horizon(std::span(row).first(end + 2)),
                  horizon(std::span(before).first(end + 1)) + cycles)
            << call;
      }
    }
    {
      PlanRow row = g.row();
      // A patch index of 8 or 9 exercises the refusal, and 0 to 7 are accepted when the source
      // fits.
      if (g.one_in(2)) row[0] = static_cast<Word>(g.below(10));
      const std::uint16_t source = g.number<std::uint16_t>({0x1FFF, 0x2000});
      const Call call = call_with("finalize_point_receiver", row, source);
      const Result<PlanRow> got = counted(finalize_point_receiver(row, source));
      if (expect_outcome(got,
                         first_refusal({{row[0] >= 8 || source > 0x1FFF,
                                         schedule(C::point_receiver_patch_index)}}),
                         call)) {
        PlanRow want{};
        // The executable row drops word 0, which holds the patch index, so every word moves down
        // by one and the last word is left zero.
        std::copy(row.begin() + 1, row.end(), want.begin());
        // The low 13 bits of the indexed word, counted after the shift, take the source. The other
        // bits stay as they were.
        want[row[0]] = (want[row[0]] & ~0x1FFFu) | source;
        expect_words(*got, want, call, "executable row");
      }
    }
  });
}

}  // namespace
}  // namespace corvex::robustness
