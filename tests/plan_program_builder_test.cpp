// PlanProgramBuilder: rows of one tile joined on one event timeline.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "corvex/instructions.hpp"
#include "support.hpp"

namespace corvex {
namespace {

using C = ScheduleContext;

// A row: the entry word, the given body and the return word, then zeros.
PlanRow row_of(std::initializer_list<Word> body) {
  PlanRow row{};
  row[0] = ROW_ENTRY_WORD;
  std::size_t i = 1;
  for (const Word word : body) row[i++] = word;
  row[i] = RETURN_WORD;
  return row;
}

void expect_invariant(const PlanProgramBuilder& builder) {
  EXPECT_EQ(plan_event_cycles(builder.words()), Result<std::uint32_t>(builder.event_cycles()));
  EXPECT_EQ(builder.words().front(), ROW_ENTRY_WORD);
}

// A builder whose program already spans 100 cycles.
PlanProgramBuilder builder_at_100() {
  PlanProgramBuilder builder;
  EXPECT_TRUE(builder.append_scheduled_row(row_of({delay(99)})));
  EXPECT_EQ(builder.event_cycles(), 100u);
  return builder;
}

TEST(PlanProgramBuilder, FinishPadsToTheHorizon) {
  EXPECT_EQ(hex(*PlanProgramBuilder{}.finish(0)),
            hex(std::vector<Word>{ROW_ENTRY_WORD, RETURN_WORD}));
  EXPECT_EQ(hex(*PlanProgramBuilder{}.finish(10)),
            hex(std::vector<Word>{ROW_ENTRY_WORD, delay(9), RETURN_WORD}));
  EXPECT_EQ(hex(*builder_at_100().finish(100)),
            hex(std::vector<Word>{ROW_ENTRY_WORD, delay(99), RETURN_WORD}));
  EXPECT_EQ(builder_at_100().finish(99), refused(C::plan_horizon_precedes_events));
}

// Padding beyond one plain delay's 2^19 cycles takes several delays, so the program's horizon
// is always the one asked for.
TEST(PlanProgramBuilder, FinishSplitsLongPadding) {
  const std::uint32_t horizons[] = {524288, 524289, 3 * 524288 + 7, 0xFFFFFFFF};
  for (const std::uint32_t horizon : horizons) {
    SCOPED_TRACE(horizon);
    const Result<std::vector<Word>> program = builder_at_100().finish(horizon);
    ASSERT_TRUE(program);
    EXPECT_EQ(plan_event_cycles(*program), Result<std::uint32_t>(horizon));
    EXPECT_EQ(program->front(), ROW_ENTRY_WORD);
    EXPECT_EQ(program->back(), RETURN_WORD);
    EXPECT_EQ(std::count(program->begin(), program->end(), RETURN_WORD), 1);
  }
  const auto split = *builder_at_100().finish(100 + 524288 + 1);
  EXPECT_EQ(hex(split), hex(std::vector<Word>{ROW_ENTRY_WORD, delay(99), delay(0x7FFFF), delay(0),
                                              RETURN_WORD}));
}

TEST(PlanProgramBuilder, LaterRowsKeepTheirAbsoluteCycles) {
  PlanProgramBuilder builder = builder_at_100();
  const Word send = *encode_send(3, 1, 0);
  ASSERT_TRUE(builder.append_scheduled_row(row_of({delay(100), send})));
  EXPECT_EQ(hex(builder.words()),
            hex(std::vector<Word>{ROW_ENTRY_WORD, delay(99), delay(0), send}));
  EXPECT_EQ(builder.event_cycles(), 105u);
  expect_invariant(builder);

  // Untimed words before the first timed one are copied; the first timed word is shortened.
  const Word xpic = delay_xpic(119, 1, 0x55);
  ASSERT_TRUE(builder.append_scheduled_row(row_of({0x12345678, xpic, delay(3)})));
  EXPECT_EQ(hex(builder.words().last(3)),
            hex(std::vector<Word>{0x12345678, delay_xpic(14, 1, 0x55), delay(3)}));
  EXPECT_EQ(builder.event_cycles(), 124u);
  expect_invariant(builder);
}

TEST(PlanProgramBuilder, EmptyBodies) {
  PlanProgramBuilder empty;
  ASSERT_TRUE(empty.append_scheduled_row(row_of({})));
  EXPECT_EQ(hex(empty.words()), hex(std::vector<Word>{ROW_ENTRY_WORD}));
  // An untimed body joins an empty program unchanged and keeps it empty.
  ASSERT_TRUE(empty.append_scheduled_row(row_of({0x11111111})));
  EXPECT_EQ(empty.event_cycles(), 0u);
  EXPECT_EQ(empty.words().size(), 2u);

  // Words after the return word are ignored.
  PlanRow trailing = row_of({delay(4)});
  trailing[8] = delay(1000);
  PlanProgramBuilder builder;
  ASSERT_TRUE(builder.append_scheduled_row(trailing));
  EXPECT_EQ(builder.event_cycles(), 5u);
}

struct RefusedRow {
  const char* name;
  PlanRow row;
  ScheduleContext context;
};

// Every refusal leaves the builder exactly as it was.
TEST(PlanProgramBuilder, RefusedRowsChangeNothing) {
  PlanRow no_entry = row_of({delay(200)});
  no_entry[0] = 0;
  PlanRow no_return = row_of({delay(200)});
  no_return[2] = 0;
  const RefusedRow cases[] = {
      {"no entry word", no_entry, C::exchange_row_entry},
      {"no return word", no_return, C::exchange_row_return},
      {"empty body", row_of({}), C::exchange_row_no_timed_event},
      {"untimed body", row_of({0x11111111, 0x22222222}), C::exchange_row_no_timed_event},
      {"first event ends at the horizon", row_of({delay(99), delay(5)}),
       C::overlapping_exchange_roles},
      {"first event is a short send", row_of({*encode_send(63, 1, 0)}),
       C::overlapping_exchange_roles},
      {"first event is a long send_off", row_of({send_off(100, 3, 0)}), C::first_event_not_a_delay},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlanProgramBuilder builder = builder_at_100();
    const std::vector<Word> before(builder.words().begin(), builder.words().end());
    EXPECT_EQ(builder.append_scheduled_row(c.row),
              Status(std::unexpect, ExchangeError::schedule(c.context)));
    EXPECT_EQ(hex(builder.words()), hex(before));
    EXPECT_EQ(builder.event_cycles(), 100u);
  }
}

}  // namespace
}  // namespace corvex
