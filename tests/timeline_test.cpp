// Reading words back by meaning: the typed views of decoded instructions, the timeline reader on
// hand-written programs and on malformed words, and a step's receives linked to their sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "corvex/disassembly.hpp"
#include "corvex/exchange.hpp"
#include "corvex/instructions.hpp"
#include "corvex/phase.hpp"
#include "corvex/timeline.hpp"
#include "support.hpp"

namespace corvex {

// This is declared in namespace corvex so that gtest finds it by argument lookup when it prints
// vectors of events in a failed EXPECT_EQ.
void PrintTo(const TimelineEvent& e, std::ostream* out) {
  *out << "{kind " << static_cast<int>(e.kind) << ", words " << e.word << "-" << e.last_word
       << ", second " << e.second_word << ", cycles " << e.start << "-" << e.end << ", count "
       << e.count << ", address " << e.address << ", sender " << e.sender << "}";
}
void PrintTo(const TimelineFinding& f, std::ostream* out) {
  *out << "word " << f.word << ": " << f.message;
}

namespace {

using K = InstructionKind;
using E = EventKind;

// ---- Typed views -----------------------------------------------------------------------------

using View = std::variant<BranchRegisterFields, SetziFields, PutSpecialFields, MemoryAccessFields,
                          ImmediateOperationFields, BranchIfZeroFields, CallFields, DelayFields,
                          PicDelayFields, XpicDelayFields, SendFields, Word>;

// Every view the instruction gives.
std::vector<View> views_of(const Instruction& i) {
  // keep pushes only the views that hold a value, so the vector lists every accessor that accepted
  // the instruction. The order is that of the calls below.
  std::vector<View> views;
  const auto keep = [&](const auto& view) {
    if (view) views.push_back(*view);
  };
  keep(i.as_br_m());
  keep(i.as_setzi_m());
  keep(i.as_put_special_m());
  keep(i.as_memory_access());
  keep(i.as_immediate_operation());
  keep(i.as_brz_m());
  keep(i.as_call_m());
  keep(i.as_delay());
  keep(i.as_pic_delay());
  keep(i.as_xpic_delay());
  keep(i.as_send());
  keep(i.as_raw_word());
  return views;
}

// The expected fields show the views reporting counts one above the value given to the encoder:
// 0x7FFFF becomes 524288, 35 becomes 36, and 4095 becomes 4096.
TEST(TypedViews, EachDecodedKindHasOneViewWithItsFieldsByMeaning) {
  struct Case {
    Word word;
    std::vector<View> views;
  };
  const Case cases[] = {
      {*encode_br_m(3), {BranchRegisterFields{3}}},
      {*encode_setzi_m(5, 0x12345), {SetziFields{5, 0x12345}}},
      {*encode_put_special_m(0xA6, 8), {PutSpecialFields{0xA6, 8}}},
      {*encode_ld32_m_immediate(1, 2, 3, 4095), {MemoryAccessFields{false, 1, 2, 3, 4095}}},
      {*encode_st32_m_immediate(4, 5, 6, 7), {MemoryAccessFields{true, 4, 5, 6, 7}}},
      {*encode_add_m_immediate(1, 2, -32768), {ImmediateOperationFields{false, 1, 2, -32768}}},
      {*encode_and_m_immediate(3, 4, 0xFFF), {ImmediateOperationFields{true, 3, 4, 0xFFF}}},
      {*encode_brz_m_immediate(5, 0x1FFFFC), {BranchIfZeroFields{5, 0x1FFFFC}}},
      {*encode_call_m_immediate(10, 0x2000), {CallFields{10, 0x2000}}},
      {delay(0x7FFFF), {DelayFields{524288}}},
      {delay_pic(35, 1, 0x14123), {PicDelayFields{36, 1, 0x14123}}},
      {delay_xpic(4095, 0, 1600), {XpicDelayFields{4096, 0, 1600}}},
      {0x782A03CB, {SendFields{false, 2, 3, 0x14079}}},
      {send_off(4095, 7, 2047), {SendFields{true, 4096, 7, 2047}}},
      // The words with a role have no operands, so no view; a raw word gives its value.
      {RETURN_WORD, {}},
      {ROW_ENTRY_WORD, {}},
      {0x70100000, {Word{0x70100000}}},
  };
  for (const Case& c : cases) {
    // Whole vectors are compared, so a second view that matches is also a failure.
    EXPECT_TRUE(views_of(decode(c.word)) == c.views) << format(c.word);
  }
}

TEST(TypedViews, DerivedFieldsAndInstructionsOutsideTheirFields) {
  // The addresses here are the word field times 4: (0x14000 | 0x1FFF) * 4 = 0x57FFC. Likewise, the
  // send field 0x14079 * 4 = 0x501E4.
  const PicDelayFields window = *decode(delay_pic(5, 0, 0x14000 | 0x1FFF)).as_pic_delay();
  EXPECT_TRUE(window.window_enabled());
  EXPECT_EQ(window.window_word(), 0x1FFFu);
  EXPECT_EQ(window.destination_address(), 0x57FFCu);
  // Bit 14 alone does not enable the window.
  EXPECT_FALSE(decode(delay_pic(5, 0, 0x4000 | 3)).as_pic_delay()->window_enabled());
  // cycles_to_receive gives back the value passed to delay_xpic, 112, not the count plus one that
  // the view field shows.
  EXPECT_EQ(decode(delay_xpic(112, 0, 53)).as_xpic_delay()->cycles_to_receive(), 112u);
  EXPECT_EQ(decode(0x782A03CB).as_send()->byte_address(), 0x501E4u);

  // An instruction made by hand with an operand its word cannot hold gives no view.
  const Instruction outside[] = {
      {K::send, {64, 3, 0}},
      {K::send, {0, 8, 0}},
      {K::delay_pic, {0, 2, 0}},
      {K::delay_xpic, {0, 0, 0x2000}},
      {K::brz_m_immediate, {0, 2}},
      {K::add_m_immediate, {0, 0, 32768}},
      {K::word, {-1}},
      {K::word, {std::int64_t{1} << 32}},
  };
  for (const Instruction& i : outside) EXPECT_TRUE(views_of(i).empty()) << format(i);
}

// ---- Programs --------------------------------------------------------------------------------

// A plan row's words up to its return word: zeros pad the rest.
std::span<const Word> used(const PlanRow& row) {
  // The return word is kept in the span, and a row without one is used whole.
  const auto end = std::find(row.begin(), row.end(), RETURN_WORD);
  return {row.begin(), end == row.end() ? row.end() : end + 1};
}

// topology_ is declared before reader_, so it is built first; reader_ is constructed from it.
class Timeline : public ::testing::Test {
 protected:
  const ProgramTimeline& read(std::span<const Word> words) { return reader_.read_program(words); }
  std::uint16_t physical(std::uint16_t tile) const { return *topology_.physical(tile); }
  // This is the tile's row (physical bits 6 and up) doubled, for example physical 128 -> 4.
  std::uint32_t phase_of(std::uint16_t tile) const { return (physical(tile) >> 6) * 2u; }

  // The executable receiver row of a multicast from `from` to `to` at offset 0, writing to
  // `destination`.
  PlanRow receiver_row(std::uint16_t from, std::uint16_t to, std::uint32_t count,
                       std::uint32_t destination, std::uint32_t offset = 0) const {
    const std::uint16_t receivers[] = {to};
    MulticastPlan plan = *topology_.multicast(from, receivers, count, offset);
    // Patching can fail, and it is checked with EXPECT so that the row is still returned.
    EXPECT_TRUE(patch_receiver_address(plan.receivers[0], destination));
    return plan.receivers[0];
  }

  Topology topology_ = Topology::c600();
  TimelineReader reader_{topology_};
};

// Each delay takes its field plus one cycles: delay(9) runs 0-10 and delay(2) runs 110-113. The
// send and its send_off count 64 + 36 = 100 words at 0x4000 * 4 = 0x10000. They span words 2-3 and
// run cycles 10-110.
TEST_F(Timeline, ASendWithItsContinuation) {
  const Word words[] = {ROW_ENTRY_WORD,     delay(9), *encode_send(63, 1, 0x4000),
                        send_off(35, 3, 0), delay(2), RETURN_WORD};
  const ProgramTimeline& t = read(words);
  EXPECT_TRUE(t.findings.empty());
  EXPECT_EQ(t.end_cycle, 113u);
  const std::vector<TimelineEvent> want = {
      {E::row_entry, 0, 0, 0, 0, NO_INDEX, 0, 0, NO_INDEX, 0, 0},
      {E::delay, 0, 0, 1, 1, NO_INDEX, 0, 0, NO_INDEX, 0, 10},
      {E::send, 0, 0, 2, 3, 3, 100, 0x10000, NO_INDEX, 10, 110},
      {E::delay, 0, 0, 4, 4, NO_INDEX, 0, 0, NO_INDEX, 110, 113},
      {E::ret, 0, 0, 5, 5, NO_INDEX, 0, 0, NO_INDEX, 113, 113},
  };
  EXPECT_EQ(t.events, want);
}

// The three receiver row layouts (one word, short, long) and the point-to-point row: one receive
// event from the receive cycle to the end of the row, its destination from the PIC delay.
TEST_F(Timeline, ReceiveRowsOfEveryLayout) {
  // The counts sit on both sides of the layout changes, plus 1 and the 4148 limit.
  for (const std::uint32_t count : {1u, 2u, 51u, 52u, 53u, 4148u}) {
    SCOPED_TRACE("count " + std::to_string(count));
    const PlanRow row = receiver_row(700, 1471, count, 0x50100, 9);
    const ProgramTimeline& t = read(used(row));
    EXPECT_TRUE(t.findings.empty()) << ::testing::PrintToString(t.findings);
    ASSERT_EQ(t.events.size(), 3u);
    const TimelineEvent& r = t.events[1];
    const std::int32_t route = time_to_mux(physical(700), physical(1471));
    // Offset 9 with route -23 gives 23 + 9 - 23 = 9. With a positive route r it gives 9 + r.
    const std::uint64_t natural = route < 0 ? static_cast<std::uint64_t>(-route) : 0;
    const std::uint64_t receive = natural + 9 + static_cast<std::uint64_t>(route);
    EXPECT_EQ(r.kind, E::receive);
    EXPECT_EQ(r.sender, 700);
    EXPECT_EQ(r.sender_physical, physical(700));
    EXPECT_EQ(r.start, receive);
    // The receive lasts 58 cycles, plus the destination row's phase, plus one cycle per word.
    EXPECT_EQ(r.end, receive + 58 + phase_of(1471) + count);
    EXPECT_EQ(r.address, 0x50100u);
    EXPECT_EQ(r.word, 1u);
    EXPECT_TRUE(decode(row[r.second_word]).as_pic_delay());
    // A count of 1 makes the row one word shorter, so the closing delay is at word 3 instead of 4.
    EXPECT_EQ(r.last_word + 1u, 5u - (count == 1));  // the row's closing delay
    EXPECT_EQ(t.events[2].kind, E::ret);
    EXPECT_EQ(t.end_cycle, r.end);
  }
  // The point-to-point receiver row, made executable, receives at cycle 112; it has a
  // destination once patched.
  const Plan plan = *topology_.point_to_point(274, 1286, 64);
  PlanRow row = *finalize_point_receiver(plan.receiver, physical(274));
  // Before patching, the receive has no destination address.
  EXPECT_EQ(read(used(row)).events[1].address, NO_ADDRESS);
  ASSERT_TRUE(patch_receiver_address(row, 0x50000));
  const ProgramTimeline& t = read(used(row));
  ASSERT_EQ(t.events.size(), 3u);
  EXPECT_EQ(t.events[1].start, 112u);
  EXPECT_EQ(t.events[1].end, 170 + phase_of(1286) + 64);
  EXPECT_EQ(t.events[1].address, 0x50000u);
}

// A relay joined by PlanProgramBuilder: a receive, then a send whose opening delay the builder
// shortened. The receive ends with its own row, not with the delay that opens the next.
TEST_F(Timeline, AMultiRowProgram) {
  // Tile 6 first receives 40 words from 5 into 0x50040. It then sends the same 40 words from
  // 0x50040 on to 7 at offset 200.
  const PlanRow receive = receiver_row(5, 6, 40, 0x50040);
  const std::uint16_t next[] = {7};
  MulticastPlan send = *topology_.multicast(6, next, 40, 200);
  ASSERT_TRUE(patch_sender_address(send.sender, 0x50040));
  PlanProgramBuilder builder;
  ASSERT_TRUE(builder.append_scheduled_row(receive));
  ASSERT_TRUE(builder.append_scheduled_row(send.sender));
  // finish(400) pads the program to cycle 400, which becomes end_cycle.
  const std::vector<Word> words = *std::move(builder).finish(400);
  const ProgramTimeline& t = read(words);
  EXPECT_TRUE(t.findings.empty()) << ::testing::PrintToString(t.findings);
  std::vector<E> kinds;
  for (const TimelineEvent& e : t.events) kinds.push_back(e.kind);
  EXPECT_EQ(kinds, (std::vector<E>{E::row_entry, E::receive, E::delay, E::send, E::delay, E::ret}));
  // The receive row is read again on its own; read_program returns a separate timeline, which is
  // used for the comparison.
  const ProgramTimeline alone = read_program(topology_, used(receive));
  EXPECT_EQ(t.events[1].end, alone.events[1].end);
  EXPECT_LT(t.events[1].end, t.events[3].start);
  EXPECT_EQ(t.events[3].address, 0x50040u);
  EXPECT_EQ(t.events[3].count, 40u);
  const std::int32_t route = time_to_mux(physical(6), physical(7));
  // The send starts by the same rule as a receive: the negated route when it is negative,
  // otherwise 0, plus the offset.
  EXPECT_EQ(t.events[3].start, static_cast<std::uint64_t>(std::max(-route, 0) + 200));
  EXPECT_EQ(t.end_cycle, 400u);
}

// Each case gives the findings that are expected, with the index of the word they are about. The
// end cycle counts only the time that the readable words take.
TEST_F(Timeline, WordsThatFitNoEventAreFindingsWithTheirIndex) {
  const Word source = physical(3);
  struct Case {
    const char* name;
    std::vector<Word> words;
    std::vector<TimelineFinding> findings;
    std::uint64_t end_cycle;
  };
  const Case cases[] = {
      {"empty", {}, {{0, "empty program"}}, 0},
      {"no row entry",
       {0, RETURN_WORD},
       {{0, "does not open with the row entry word"}, {0, "word 0x0 has no place in a plan row"}},
       0},
      {"row entry twice",
       {ROW_ENTRY_WORD, ROW_ENTRY_WORD, RETURN_WORD},
       {{1, "repeats the row entry word"}},
       0},
      {"return word early",
       {ROW_ENTRY_WORD, RETURN_WORD, delay(0)},
       {{1, "return word before the end"}, {2, "does not close with the return word"}},
       1},
      {"send_off alone",
       {ROW_ENTRY_WORD, delay(0), send_off(2, 3, 0), RETURN_WORD},
       {{2, "send_off form without a send before it"}},
       4},
      {"PIC delay alone",
       {ROW_ENTRY_WORD, delay_pic(4, 0, 0x14000), RETURN_WORD},
       {{1, "PIC delay without a receive before it"}},
       5},
      {"receive cut short by a send",
       {ROW_ENTRY_WORD, delay_xpic(5, 0, source), *encode_send(0, 1, 0), RETURN_WORD},
       {{1, "receive from tile 3 at cycle 5 is not followed by a PIC delay"}},
       7},
      {"scalar instruction",
       {ROW_ENTRY_WORD, *encode_setzi_m(8, 1), RETURN_WORD},
       {{1, "word 0x19800001 has no place in a plan row"}},
       0},
      {"raw word that still takes time",
       {ROW_ENTRY_WORD, 0x70100002, RETURN_WORD},
       {{1, "word 0x70100002 has no place in a plan row"}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramTimeline& t = read(c.words);
    EXPECT_EQ(t.findings, c.findings);
    EXPECT_EQ(t.end_cycle, c.end_cycle);
    // Malformed input must still leave the events in cycle order.
    for (std::size_t i = 1; i < t.events.size(); ++i) {
      EXPECT_LE(t.events[i - 1].start, t.events[i].start) << "events out of cycle order";
    }
  }
  // The receive cut short is still an event, with no destination.
  const Word cut[] = {ROW_ENTRY_WORD, delay_xpic(5, 0, source), *encode_send(0, 1, 0), RETURN_WORD};
  EXPECT_EQ(read(cut).events[1].address, NO_ADDRESS);
}

// ---- Steps -----------------------------------------------------------------------------------

TEST_F(Timeline, AStepLinksEachReceiveToTheSendItPicksUp) {
  // Tile 0 multicasts to three tiles, 1286 sends back to 0, and 90 and 91 exchange words. That
  // makes 3 + 1 + 1 + 1 = 6 receives, the number checked below.
  const std::vector<Transfer> transfers = {
      {0, {1, 90, 1286}, 20, 0x10000, 0x50040},
      {1286, {0}, 200, 0x10400, 0x50800},
      {90, {91}, 3, 0x10000, 0x50000},
      {91, {90}, 3, 0x10100, 0x50100},
  };
  ExchangePhase phase = *compile_phase(topology_, transfers);
  ASSERT_EQ(phase.steps.size(), 1u);
  // The second argument is the step number that findings are tagged with.
  const StepTimeline& step = reader_.read_step(phase.steps[0], 0);
  EXPECT_TRUE(step.findings.empty());
  ASSERT_EQ(step.sends.size(), transfers.size());
  std::size_t receives = 0;
  for (std::size_t k = 0; k < step.programs.size(); ++k) {
    const std::uint16_t tile = step.programs[k].tile;
    // Every program in the step ends at the step's horizon.
    EXPECT_EQ(step.programs[k].end_cycle, phase.steps[0].horizon);
    for (const TimelineEvent& r : step.events_of(k)) {
      if (r.kind != E::receive) continue;
      ++receives;
      ASSERT_NE(r.link, NO_INDEX) << "tile " << tile;
      const StepSend& send = step.sends[r.link];
      EXPECT_EQ(send.tile, r.sender);
      // Both sides are signed because time_to_mux can be negative. Each send starts exactly the
      // route time before the receive it feeds.
      EXPECT_EQ(
          static_cast<std::int64_t>(step.event_of(send).start),
          static_cast<std::int64_t>(r.start) - time_to_mux(physical(r.sender), physical(tile)));
      EXPECT_EQ(r.count, step.event_of(send).count);
    }
  }
  EXPECT_EQ(receives, 6u);

  // One cycle late, tile 0's receive from 1286 picks up nothing.
  PhaseStep& s = phase.steps[0];
  const std::size_t program = 0;  // tile 0
  ASSERT_EQ(s.tiles[program], 0);
  const StepTimeline& before = reader_.read_step(s, 0);
  std::size_t xpic = NO_INDEX;
  for (const TimelineEvent& r : before.events_of(program)) {
    // This records the word index of tile 0's receive from 1286.
    if (r.kind == E::receive && r.sender == 1286) xpic = r.word;
  }
  ASSERT_NE(xpic, NO_INDEX);
  // Adding one to that word's advance moves only this receive one cycle later, so the send timing
  // no longer matches it.
  ASSERT_TRUE(set_instruction_advance(s.words[xpic], instruction_advance(s.words[xpic]) + 1));
  const StepTimeline& after = reader_.read_step(s, 3);
  for (const TimelineEvent& r : after.events_of(program)) {
    if (r.kind == E::receive) {
      // Only the delayed receive loses its link, and every other receive keeps it.
      EXPECT_EQ(r.link == NO_INDEX, r.word == xpic);
    }
  }
  // Tile 0's program now ends a cycle late; the finding names step 3.
  ASSERT_FALSE(after.findings.empty());
  // The finding carries the step number given to read_step, 3, not the step's index in the phase.
  EXPECT_EQ(after.findings[0].step, 3u);
}

}  // namespace
}  // namespace corvex
