// Patching plan rows after planning, and the equality and debug text of Plan and MulticastPlan.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "corvex/exchange.hpp"

namespace corvex {
namespace {

constexpr Word ENTRY = ROW_ENTRY_WORD;
constexpr Word RET = RETURN_WORD;

// A sender row of a 65-word multicast: entry, delay, send of 64 words with direction 1, the
// send_off form for the last word, return.
constexpr PlanRow SENDER{ENTRY, 0x40A00015, 0x7FE00001, 0x70000003, RET, 0, 0, 0, 0};

// A receiver row whose PIC delay (count field 40) has bits 13, 15 and 17 set and an old window
// word 0xFFF.
constexpr PlanRow RECEIVER{ENTRY, 0x64000000, 0x6142AFFF, 0x40A00005, RET, 0, 0, 0, 0};

// Expects `operation` to refuse `row` with `expected` and to leave it as it was.
template <class Operation>
void expect_refused(PlanRow row, Operation operation, const ExchangeError& expected) {
  // Copies the row so that the last check can show that a refused operation wrote nothing into it,
  // not even part of a field.
  const PlanRow before = row;
  // The operation gets the row by reference and returns a Status, so one helper can check both the
  // missing value and the exact error.
  const Status status = operation(row);
  // Stops the case on success, so the error and row comparisons below only run for a refusal.
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), expected);
  EXPECT_EQ(row, before);
}

// Takes the row by value and returns the changed copy, so constexpr rows such as SENDER stay as
// they are and cases can be built inline.
PlanRow with_word(PlanRow row, std::size_t index, Word word) {
  row[index] = word;
  return row;
}

// ---- patch_sender_address ------------------------------------------------------------------

TEST(PatchSenderAddress, ReplacesOnlyTheAddressFieldOfTheFirstSend) {
  // Each case pairs an address with the whole send word expected in slot 2 after the patch.
  struct Case {
    const char* name;
    std::uint32_t address;
    Word send;
  };
  // The addresses cover zero, a middle value and 0xFFFFC, the top of the field; 0x100000, one word
  // higher, is refused in the next test.
  const Case cases[] = {
      {"zero", 0, 0x7FE00001},
      {"0x52040", 0x52040, 0x7FEA4081},
      {"largest word address", 0xFFFFC, 0x7FFFFFF9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from a nonzero old address, so a patch that only ORed new bits in, instead of
    // replacing the field, would fail the comparison.
    PlanRow row = with_word(SENDER, 2, 0x7FE7FFF9);  // an old address to overwrite
    ASSERT_TRUE(patch_sender_address(row, c.address).has_value());
    // Comparing the whole row also checks that the entry, delay, send_off form and return words
    // are untouched.
    EXPECT_EQ(row, with_word(SENDER, 2, c.send));
  }

  // A second send word is left alone.
  PlanRow two_sends{ENTRY, 0x78000001, 0x78000002, RET, 0, 0, 0, 0, 0};
  // Of the two sends, only the one in slot 1 gets the new address; slot 2 keeps its word, so the
  // patch stops at the first send.
  ASSERT_TRUE(patch_sender_address(two_sends, 0x100).has_value());
  EXPECT_EQ(two_sends, (PlanRow{ENTRY, 0x78000201, 0x78000002, RET, 0, 0, 0, 0, 0}));
}

TEST(PatchSenderAddress, RefusesAddressesTheFieldCannotHoldAndRowsWithoutASend) {
  struct Case {
    const char* name;
    PlanRow row;
    std::uint32_t address;
  };
  // 0x52042 is not word aligned and 0xFFFFFFFC is aligned but far too large; the last two rows are
  // refused for having no send, yet still report the address given.
  const Case cases[] = {
      {"misaligned", SENDER, 0x52042},
      {"one word past the field", SENDER, 0x100000},
      {"largest address", SENDER, 0xFFFFFFFC},
      {"send_off form only", with_word(SENDER, 2, 0x40A00000), 0x52040},
      {"empty row", PlanRow{}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Because expect_refused compares the row afterwards, every refusal must come before any
    // write.
    expect_refused(
        c.row, [&](PlanRow& row) { return patch_sender_address(row, c.address); },
        ExchangeError::address(c.address));
  }
}

// ---- normalize_sender_instruction ----------------------------------------------------------

TEST(NormalizeSenderInstruction, ClearsTheFirstSendAddressAndReturnsThePreviousWord) {
  // A nonzero address makes the clearing visible; the call returns the index of the send and its
  // word as it was before clearing.
  const Word send = *encode_send(1, 3, 0x1A048);
  std::array<Word, 3> row{ENTRY, send, RET};
  EXPECT_EQ(normalize_sender_instruction(row), (std::pair<std::size_t, Word>{1, send}));
  // Only the address bits of the send are cleared; its other fields stay in the word.
  EXPECT_EQ(row, (std::array<Word, 3>{ENTRY, 0x78200003, RET}));

  // Any length; a send_off form word is not a send, and only the first send changes.
  std::vector<Word> long_row(12, 0);
  // A send_off form word ahead of the sends, which the search must pass over.
  long_row[3] = 0x70003FFF;
  long_row[10] = 0x7800FFF9;
  long_row[11] = 0x7800FFF9;
  // The first send is at index 10, and the returned word is its value before the clear.
  EXPECT_EQ(normalize_sender_instruction(long_row), (std::pair<std::size_t, Word>{10, 0x7800FFF9}));
  EXPECT_EQ(long_row[3], 0x70003FFFu);
  // Word 11 holds the same send as word 10 but keeps its address, so only the first send is
  // cleared.
  EXPECT_EQ(long_row[10], 0x78000001u);
  EXPECT_EQ(long_row[11], 0x7800FFF9u);
}

TEST(NormalizeSenderInstruction, ReturnsNothingWithoutASend) {
  // Neither middle word is a send, so the call yields nullopt and the row stays as it was.
  std::array<Word, 4> row{ENTRY, 0x70003FFF, 0x40A00000, RET};
  const std::array<Word, 4> before = row;
  EXPECT_EQ(normalize_sender_instruction(row), std::nullopt);
  EXPECT_EQ(row, before);
  // An empty span also gives nullopt without reading any word.
  EXPECT_EQ(normalize_sender_instruction(std::span<Word>{}), std::nullopt);
}

// ---- patch_receiver_address ----------------------------------------------------------------

TEST(PatchReceiverAddress, WritesTheWindowWordAndKeepsTheDelayCount) {
  // Each case gives an address in the receive window and the PIC delay word expected in slot 2.
  struct Case {
    const char* name;
    std::uint32_t address;
    Word pic;
  };
  // The window runs from 0x50000 to 0x57FFC, the last aligned word below 0x58000, which the next
  // test refuses.
  const Case cases[] = {
      {"window start", 0x50000, 0x6143E000},
      {"0x53080", 0x53080, 0x6143EC20},
      {"last window word", 0x57FFC, 0x6143FFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // RECEIVER's PIC delay holds the old window word 0xFFF, which each patch must replace.
    PlanRow row = RECEIVER;
    ASSERT_TRUE(patch_receiver_address(row, c.address).has_value());
    EXPECT_EQ(row, with_word(RECEIVER, 2, c.pic));
    // The delay count is kept, so the row's timeline spans as many cycles before the patch as
    // after.
    EXPECT_EQ(plan_event_cycles(row), plan_event_cycles(RECEIVER));
  }
}

TEST(PatchReceiverAddress, RefusesAddressesOutsideTheWindowAndRowsWithoutAPicDelay) {
  struct Case {
    const char* name;
    PlanRow row;
    std::uint32_t address;
  };
  // The refused addresses lie on both sides of the window, are misaligned, or are zero; the last
  // row has no PIC delay, only XPIC delays, and is refused with the address error too.
  const Case cases[] = {
      {"below the window", RECEIVER, 0x4FFFC},
      {"zero", RECEIVER, 0},
      {"misaligned", RECEIVER, 0x50002},
      {"past the window", RECEIVER, 0x58000},
      {"largest address", RECEIVER, 0xFFFFFFFC},
      {"XPIC delays only", with_word(RECEIVER, 2, 0x64000640), 0x50000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_refused(
        c.row, [&](PlanRow& row) { return patch_receiver_address(row, c.address); },
        ExchangeError::address(c.address));
  }
}

// ---- offset_plan ---------------------------------------------------------------------------

TEST(OffsetPlan, InsertsAPlainDelayOfExactlyTheOffset) {
  // Entry, plain delay, send, send_off form, return; the word two places after the return is a
  // marker that must survive the move.
  const PlanRow row{ENTRY, 0x40A00015, 0x78400001, 0x70000003, RET, 0, 0xABCD, 0, 0};
  // Each case pairs an offset with the delay word expected right after the entry word; its low
  // field is the offset minus one, so 1 gives 0, 5000 gives 0x1387 and 524288 gives 0x7FFFF.
  struct Case {
    std::uint32_t cycles;
    Word inserted;
  };
  for (const auto [cycles, inserted] :
       {Case{1, 0x40A00000}, Case{5000, 0x40A01387}, Case{524288, 0x40A7FFFF}}) {
    SCOPED_TRACE(testing::Message() << "cycles " << cycles);
    // A fresh copy for each case, since offset_plan edits the row in place.
    PlanRow moved = row;
    ASSERT_TRUE(offset_plan(moved, cycles).has_value());
    // Every word from the old slot 1 moves one slot right, the return word goes from slot 4 to 5,
    // and one zero after it is dropped, so 0xABCD stays two places after the return.
    EXPECT_EQ(moved,
              (PlanRow{ENTRY, inserted, 0x40A00015, 0x78400001, 0x70000003, RET, 0xABCD, 0, 0}));
    // The inserted delay adds exactly the offset to the row's event cycles.
    EXPECT_EQ(*plan_event_cycles(moved), *plan_event_cycles(row) + cycles);
  }
}

// A zero offset succeeds before any check, even on a row without entry or return word.
TEST(OffsetPlan, ZeroCyclesAcceptsAnyRowUnchanged) {
  PlanRow row{1, 2, 3, 4, 5, 6, 7, 8, 9};
  ASSERT_TRUE(offset_plan(row, 0).has_value());
  EXPECT_EQ(row, (PlanRow{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// The entry check comes first, then the return check, then room and range, so a row that fails an
// earlier check reports that error even when its offset is also too large.
TEST(OffsetPlan, RefusesRowsItCannotMoveInTheOrderOfItsTests) {
  const PlanRow row{ENTRY, 0x40A00015, 0x78400001, RET, 0, 0, 0, 0, 0};
  // With the return word in slot 8 there is no free slot for the inserted delay.
  const PlanRow full{ENTRY,      0x40A00000, 0x40A00000, 0x40A00000, 0x40A00000,
                     0x40A00000, 0x40A00000, 0x40A00000, RET};
  struct Case {
    const char* name;
    PlanRow row;
    std::uint32_t cycles;
    ScheduleContext error;
  };
  // 524289 is one more than the largest offset the earlier test accepts.
  const Case cases[] = {
      {"no entry word", with_word(row, 0, 0), 1, ScheduleContext::plan_offset_entry},
      {"entry word not first", PlanRow{0, ENTRY, 0x78400001, RET}, 1,
       ScheduleContext::plan_offset_entry},
      {"no entry word, offset too large", with_word(row, 0, 0), 524289,
       ScheduleContext::plan_offset_entry},
      {"no return word", with_word(row, 3, 0), 1, ScheduleContext::plan_offset_return},
      {"no return word, offset too large", with_word(row, 3, 0), 524289,
       ScheduleContext::plan_offset_return},
      {"return word in the last slot", full, 1, ScheduleContext::plan_offset_range},
      {"offset too large", row, 524289, ScheduleContext::plan_offset_range},
      {"largest offset", row, UINT32_MAX, ScheduleContext::plan_offset_range},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_refused(
        c.row, [&](PlanRow& target) { return offset_plan(target, c.cycles); },
        ExchangeError::schedule(c.error));
  }
}

// ---- finalize_point_receiver ---------------------------------------------------------------

// The relocatable receiver row of a 64-word point-to-point plan from logical 274 to 1286.
constexpr PlanRow RELOCATABLE{1, ENTRY, 0x641C0000, 0x61980000, 0x6402C640, 0x40A00038, RET, 0, 0};

// Word 0 of the relocatable row is the patch index; finalizing drops it, shifts the rest one slot
// left, ends with a zero, and writes the source into the low 13 bits of the slot the index names.
TEST(FinalizePointReceiver, DropsThePatchIndexAndPlacesTheSourceTile) {
  // Index 1 names executable slot 1, so 0x641C0000 becomes 0x641C0009 for source 9.
  const Result<PlanRow> executable = finalize_point_receiver(RELOCATABLE, 9);
  ASSERT_TRUE(executable.has_value());
  EXPECT_EQ(*executable,
            (PlanRow{ENTRY, 0x641C0009, 0x61980000, 0x6402C640, 0x40A00038, RET, 0, 0, 0}));

  // The index names any word below 8; the patch keeps the word's bits above bit 12.
  const Result<PlanRow> at_seven =
      finalize_point_receiver(PlanRow{7, 1, 2, 3, 4, 5, 6, 7, 0xFFFFFFFF}, 0x1FFF);
  ASSERT_TRUE(at_seven.has_value());
  EXPECT_EQ(*at_seven, (PlanRow{1, 2, 3, 4, 5, 6, 7, 0xFFFFFFFF, 0}));
  const Result<PlanRow> at_zero = finalize_point_receiver(PlanRow{0, 0xFFFF0000}, 0x1234);
  ASSERT_TRUE(at_zero.has_value());
  // Index 0 patches the first executable word: 0xFFFF0000 with its low 13 bits set to 0x1234 gives
  // 0xFFFF1234.
  EXPECT_EQ(*at_zero, (PlanRow{0xFFFF1234}));
}

TEST(FinalizePointReceiver, RefusesAnIndexPastTheRowOrASourceBeyond13Bits) {
  struct Case {
    const char* name;
    Word index;
    std::uint16_t source;
  };
  // 0x2000 needs bit 13, and index 8 names a slot past the eight-word executable row; both
  // refusals share one context.
  const Case cases[] = {
      {"source 0x2000", 1, 0x2000},
      {"largest source", 1, 0xFFFF},
      {"index 8", 8, 9},
      {"largest index", 0xFFFFFFFF, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<PlanRow> refused =
        finalize_point_receiver(with_word(RELOCATABLE, 0, c.index), c.source);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(),
              ExchangeError::schedule(ScheduleContext::point_receiver_patch_index));
  }
}

// ---- Plan and MulticastPlan ----------------------------------------------------------------

TEST(Plans, CompareEveryWordOfEveryRow) {
  // Plan lists the sender row, then the receiver row, so swapping them makes plans unequal.
  const Plan plan{SENDER, RECEIVER};
  EXPECT_EQ(plan, (Plan{SENDER, RECEIVER}));
  // A difference in slot 8 alone is found, so all nine words are compared.
  EXPECT_NE(plan, (Plan{SENDER, with_word(RECEIVER, 8, 1)}));
  EXPECT_NE(plan, (Plan{RECEIVER, SENDER}));

  const MulticastPlan multicast{SENDER, {RECEIVER, RECEIVER}};
  EXPECT_EQ(multicast, (MulticastPlan{SENDER, {RECEIVER, RECEIVER}}));
  // A different number of receivers makes multicast plans unequal even when the rows they share
  // match.
  EXPECT_NE(multicast, (MulticastPlan{SENDER, {RECEIVER}}));
  EXPECT_NE(multicast, (MulticastPlan{SENDER, {RECEIVER, with_word(RECEIVER, 4, 0)}}));
  EXPECT_NE(multicast, (MulticastPlan{with_word(SENDER, 0, 0), {RECEIVER, RECEIVER}}));
}

TEST(Plans, DebugTextListsTheRowsInDecimal) {
  // Ends with 4294967295 to show words print as unsigned decimal.
  const PlanRow small{1, 2, 3, 4, 5, 6, 7, 8, 4294967295};
  EXPECT_EQ(to_string(Plan{SENDER, small}),
            "Plan { sender: [1098907651, 1084227605, 2145386497, 1879048195, 1134559232, 0, 0, "
            "0, 0], receiver: [1, 2, 3, 4, 5, 6, 7, 8, 4294967295] }");
  // An all-zero row prints as nine zeros, and receivers print in order inside one pair of
  // brackets.
  EXPECT_EQ(to_string(MulticastPlan{small, {PlanRow{}, small}}),
            "MulticastPlan { sender: [1, 2, 3, 4, 5, 6, 7, 8, 4294967295], receivers: [[0, 0, 0, "
            "0, 0, 0, 0, 0, 0], [1, 2, 3, 4, 5, 6, 7, 8, 4294967295]] }");
  // An empty receiver list prints as [].
  EXPECT_EQ(to_string(MulticastPlan{small, {}}),
            "MulticastPlan { sender: [1, 2, 3, 4, 5, 6, 7, 8, 4294967295], receivers: [] }");
  std::ostringstream out;
  // The stream operator writes the same text as to_string.
  out << Plan{small, small};
  EXPECT_EQ(out.str(), to_string(Plan{small, small}));
}

}  // namespace
}  // namespace corvex
