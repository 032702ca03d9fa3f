// Randomized robustness of the plan program builder: rows appended to a builder, refused rows
// that leave it as it was, and the program finished at a wanted horizon.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "corvex/instructions.hpp"
#include "support.hpp"
#include "word_reader.hpp"

namespace corvex::robustness {
namespace {

// A word counts as timed when its decoded advance is nonzero, so delays and sends both count.
bool is_timed(Word word) {
  return decode(word).advance() != 0;
}

// How append_scheduled_row refuses `row` when the builder holds `event_cycles` cycles.
std::optional<ExchangeError> append_refusal(const PlanRow& row, std::uint32_t event_cycles) {
  // end is the index of the first return word, or row.size() when the row has none.
  const auto end = static_cast<std::size_t>(std::ranges::find(row, RETURN_WORD) - row.begin());
  // The body lies strictly between the entry word at index 0 and the return word. It is empty when
  // the return word is missing or sits at index 0.
  const std::span<const Word> body =
      end == 0 || end == row.size() ? std::span<const Word>{} : std::span(row).subspan(1, end - 1);
  const auto first_timed = std::ranges::find_if(body, is_timed);
  const Instruction first = first_timed == body.end() ? Instruction{} : decode(*first_timed);
  // An empty builder, at zero cycles, accepts a row with no timed word and a first event of any
  // kind.
  const bool timed = event_cycles != 0;
  return first_refusal(
      {{row[0] != ROW_ENTRY_WORD, schedule(C::exchange_row_entry)},
       {end == row.size(), schedule(C::exchange_row_return)},
       {timed && first_timed == body.end(), schedule(C::exchange_row_no_timed_event)},
       {timed && first.advance() <= event_cycles, schedule(C::overlapping_exchange_roles)},
       {timed && !is_delay_kind(first.kind), schedule(C::first_event_not_a_delay)}});
}

// Requires `words` to be `before` followed by the row's body, whose first timed word, once the
// builder held timed events, is shortened by `event_cycles` and otherwise unchanged.
void expect_appended(std::span<const Word> words, std::span<const Word> before, const PlanRow& row,
                     std::uint32_t event_cycles, const Call& call) {
  const auto end = std::ranges::find(row, RETURN_WORD);
  std::vector<Word> want(before.begin(), before.end());
  const std::size_t body_at = want.size();
  // The expected program drops the row's entry word and everything from its return word onward.
  want.insert(want.end(), row.begin() + 1, end);
  const auto first_timed =
      std::find_if(want.begin() + static_cast<std::ptrdiff_t>(body_at), want.end(), is_timed);
  if (event_cycles != 0 && first_timed != want.end()) {
    // A delay's first operand is its advance less one.
    Instruction shortened = decode(*first_timed);
    // For example, a first delay advancing 10 cycles appended after 4 held cycles gets operand 10
    // - 4 - 1 = 5, so it advances 6 cycles.
    shortened.operands[0] = shortened.advance() - event_cycles - 1;
    *first_timed = encode(shortened).value_or(0);
  }
  expect_words(words, want, call, "program after the append");
}

TEST(Robustness, PlanProgramBuilder) {
  run([](Gen& g) {
    PlanProgramBuilder builder;
    const std::uint64_t rows = 1 + g.below(6);
    for (std::uint64_t i = 0; i < rows; ++i) {
      // Half the rows come from next_row for the current cycle count, which favours rows the
      // builder can accept. The rest are arbitrary rows that exercise the refusals.
      const PlanRow row = g.one_in(2) ? g.next_row(builder.event_cycles()) : g.row();
      const std::vector<Word> before(builder.words().begin(), builder.words().end());
      const std::uint32_t cycles = builder.event_cycles();
      const Call call = call_with("append_scheduled_row", row, cycles);
      const Status got = counted(builder.append_scheduled_row(row));
      if (expect_outcome(got, append_refusal(row, cycles), call)) {
        expect_appended(builder.words(), before, row, cycles, call);
      } else {
        expect_words(builder.words(), before, call, "program changed by a refused row");
        EXPECT_EQ(builder.event_cycles(), cycles) << call;
      }
      // After every append, whether accepted or refused, the builder's cycle count must equal the
      // planned cycles of its own words.
      EXPECT_EQ(plan_event_cycles(builder.words()), builder.event_cycles()) << call;
    }

    const std::uint32_t cycles = builder.event_cycles();
    // Adding UINT32_MAX - cycles wants exactly UINT32_MAX. Adding the cast -1 wraps to cycles - 1,
    // which is refused whenever cycles is nonzero.
    const std::uint32_t horizon_wanted =
        g.one_in(4)
            ? g.u32()
            : cycles + g.pick<std::uint32_t>({0, 0, 1, 100, 524287, 524288, 524289, 1048577,
                                              UINT32_MAX - cycles, static_cast<std::uint32_t>(-1)});
    const std::vector<Word> before(builder.words().begin(), builder.words().end());
    const Call call = call_with("finish", before, horizon_wanted);
    // finish consumes the builder, so the builder is not read again after this call.
    const Result<std::vector<Word>> got = counted(std::move(builder).finish(horizon_wanted));
    if (expect_outcome(
            got,
            first_refusal({{horizon_wanted < cycles, schedule(C::plan_horizon_precedes_events)}}),
            call)) {
      const std::vector<Word>& program = *got;
      // A finished program always adds at least the closing return word.
      ASSERT_GT(program.size(), before.size()) << call;
      expect_words(std::span(program).first(before.size()), before, call, "program before padding");
      EXPECT_EQ(Hex{program.back()}, Hex{RETURN_WORD}) << call;
      const auto padding =
          std::span(program).subspan(before.size(), program.size() - before.size() - 1);
      EXPECT_TRUE(std::ranges::all_of(padding, decodes_to(K::delay)))
          << call << words_text(padding);
      EXPECT_EQ(plan_event_cycles(program), horizon_wanted) << call;
    }
  });
}

}  // namespace
}  // namespace corvex::robustness
