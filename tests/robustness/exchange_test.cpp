// Randomized robustness of tile exchange planning: the chip's tile numbering, route timing, and
// the point-to-point and multicast planners, whose rows are read back through the decoder and
// the timeline reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "corvex/exchange.hpp"
#include "support.hpp"
#include "word_reader.hpp"

namespace corvex::robustness {
namespace {

// ---- Rows -----------------------------------------------------------------------------------

// Requires a return word, and only zeros after it.
void expect_row_end(const PlanRow& row, const Call& call) {
  // The first return word ends the row; any nonzero word after it is refused.
  const auto end = std::ranges::find(row, RETURN_WORD);
  // Without a return word there is no end to check from, so the trailing check is skipped.
  if (end == row.end()) {
    ADD_FAILURE() << call << ": row without return word:" << words_text(row);
    return;
  }
  // all_of on an empty range is true, so a return word in the last slot passes.
  if (!std::all_of(end + 1, row.end(), [](Word word) { return word == 0; })) {
    ADD_FAILURE() << call << ": words after the return word:" << words_text(row);
  }
}

// A sender row whose send is issued at cycle `start`: the send of the first min(count, 64)
// words from word 0 in `send_direction`, a send_off form for the rest in `rest_direction`, and a
// horizon of max(6, start + count).
void expect_sender_row(const PlanRow& row, std::uint64_t start, std::uint32_t count,
                       std::uint32_t send_direction, std::uint32_t rest_direction,
                       const Call& call) {
  EXPECT_EQ(Hex{row[0]}, Hex{ROW_ENTRY_WORD}) << call;
  // Decodes the row's words into timed events, each with its start cycle, word count and word
  // index.
  const ProgramTimeline& timeline = read_timeline(row);
  const auto event = std::ranges::find(timeline.events, EventKind::send, &TimelineEvent::kind);
  ASSERT_NE(event, timeline.events.end())
      << call << ": sender row without send:" << words_text(row);
  EXPECT_EQ(event->start, start) << call
                                 << ": send not issued at the start cycle:" << words_text(row);
  EXPECT_EQ(event->count, count) << call << ": words sent:" << words_text(row);
  // The row index of the send instruction, so its word and the word after it can be checked.
  const std::size_t send = event->word;
  // The send's count field holds one less than the words it sends, at most 64: for count 100 it
  // holds 63 and the send_off form holds 100 - 65 = 35.
  expect_send(row[send], K::send, std::min(count, 64u) - 1, send_direction, 0, call, "send");
  // A send in the last slot is checked against 0, so no word past the row is read.
  const Word next = send + 1 < row.size() ? row[send + 1] : 0;
  if (count > 64) {
    expect_send(next, K::send_off, count - 65, rest_direction, 0, call, "send_off form");
  } else {
    EXPECT_FALSE(decodes_to(K::send_off)(next))
        << call << ": send_off form for " << count << " words";
  }
  // Exactly one word decodes as a send; the send_off form is counted apart.
  EXPECT_EQ(std::ranges::count_if(row, decodes_to(K::send)), 1) << call << words_text(row);
  expect_row_end(row, call);
  // The horizon never falls below 6: start 0 with count 3 gives 6, and start 190 with count 10
  // gives 200.
  EXPECT_EQ(horizon(row), std::max<std::uint64_t>(6, start + count)) << call << words_text(row);
}

// An executable receiver row: its first XPIC delay ends at the receive cycle and names the
// source tile, one PIC delay opens the receive window (`window` in its c field), and the row's
// horizon is receive cycle + 58 + phase + count.
void expect_receiver_row(const PlanRow& row, std::uint32_t receive_cycle, std::uint32_t source,
                         std::uint32_t count, std::uint32_t phase, std::uint32_t window,
                         const Call& call) {
  EXPECT_EQ(Hex{row[0]}, Hex{ROW_ENTRY_WORD}) << call;
  // Slot 1 holds the first XPIC delay, with the receive cycle in its first field and the source in
  // its third.
  expect_instruction(row[1], instruction(K::delay_xpic, {receive_cycle, 0, source}), call,
                     "first XPIC delay");
  EXPECT_EQ(std::ranges::count_if(row, decodes_to(K::delay_pic)), 1) << call << words_text(row);
  // value_or gives default fields when the PIC delay fails to decode, so the settings check fails
  // instead of reading an empty result.
  const auto pic = std::ranges::find_if(row, decodes_to(K::delay_pic));
  if (pic != row.end()) {
    EXPECT_EQ(decode(*pic).as_pic_delay().value_or(PicDelayFields{}).settings, window)
        << call << words_text(row);
  }
  expect_row_end(row, call);
  // One receive, from the receive cycle to the end of the row.
  const std::uint64_t end = std::uint64_t{receive_cycle} + 58 + phase + count;
  const ProgramTimeline& timeline = read_timeline(row);
  const auto receive = std::ranges::find(timeline.events, EventKind::receive, &TimelineEvent::kind);
  ASSERT_NE(receive, timeline.events.end()) << call << ": no receive:" << words_text(row);
  EXPECT_EQ(receive->start, receive_cycle) << call << words_text(row);
  EXPECT_EQ(receive->sender_physical, source) << call << words_text(row);
  EXPECT_EQ(receive->end, end) << call << words_text(row);
  // The receive's end is also the end of the timeline, so nothing follows it.
  EXPECT_EQ(timeline.end_cycle, end) << call << words_text(row);
}

// Two cycles for each full group of 64 physical tiles: physical 130 gives 2 * 2 = 4.
std::uint32_t receiver_phase(std::uint32_t physical) {
  return (physical >> 6) * 2;
}

// ---- Topology and route timing --------------------------------------------------------------

TEST(Robustness, TopologyAndRouteTiming) {
  EXPECT_EQ(chip().tile_count(), 1472u);
  run([](Gen& g) {
    {
      const std::uint16_t logical = g.logical_tile();
      const Call call = call_of("physical", logical);
      const Result<std::uint16_t> got = counted(chip().physical(logical));
      const std::uint16_t rule = counted(c600_logical_to_physical(logical));
      // expect_outcome returns true only on success, so the value checks run only for logical
      // numbers below 1472.
      if (expect_outcome(got, first_refusal({{logical >= 1472, ExchangeError::tile(logical)}}),
                         call)) {
        EXPECT_EQ(*got, rule) << call;
        EXPECT_LT(*got, 1472) << call;
        // Bit 1 of the physical number equals the parity of the logical number.
        EXPECT_EQ((*got >> 1) & 1, logical % 2) << call << ": lane bit";
      }
    }
    {
      // Tiles of the chip, or any numbers: only bits 0-10 count.
      const auto tile = [&g]() -> std::uint32_t {
        // Half the draws are physical numbers of real tiles, the rest are any 32-bit values.
        return g.one_in(2) ? *chip().physical(static_cast<std::uint16_t>(g.below(1472))) : g.u32();
      };
      const std::uint32_t source = tile(), destination = tile();
      // Bits 0-10 are cleared, so XORing these in changes only bits the route functions must
      // ignore.
      const std::uint32_t high_bits = static_cast<std::uint32_t>(g.bits()) & ~0x7FFu;
      const Call call = call_of("route timing", source, destination);
      const std::int32_t displacement = counted(route_displacement(source, destination));
      const std::uint32_t dir = counted(direction(source, destination));
      const std::int32_t mux = counted(time_to_mux(source, destination));
      // Direction 1 for a positive displacement and 2 otherwise, zero included.
      EXPECT_EQ(dir, displacement > 0 ? 1u : 2u) << call;
      EXPECT_EQ(counted(route_displacement(source ^ high_bits, destination)), displacement) << call;
      EXPECT_EQ(counted(time_to_mux(source, destination ^ high_bits)), mux) << call;
      EXPECT_EQ(counted(direction(source ^ high_bits, destination ^ high_bits)), dir) << call;
      // The ranges hold only when the low 11 bits name a tile on the chip.
      if ((source & 0x7FF) < 1472 && (destination & 0x7FF) < 1472) {
        EXPECT_TRUE(displacement >= -47 && displacement <= 47) << call << " -> " << displacement;
        EXPECT_TRUE(mux >= -78 && mux <= 112) << call << " -> " << mux;
      }
    }
    {
      const std::uint32_t count = g.word_count();
      // Only counts 1 through 4148 are accepted.
      expect_outcome(counted(validate_count(count)),
                     first_refusal({{count == 0 || count > 4148, ExchangeError::count(count)}}),
                     call_of("validate_count", count));
    }
  });
}

// ---- Planners -------------------------------------------------------------------------------

TEST(Robustness, PointToPoint) {
  run([](Gen& g) {
    const std::uint16_t sender = g.logical_tile();
    // One draw in eight repeats the sender, so the duplicate refusal is reached often.
    const std::uint16_t receiver = g.one_in(8) ? sender : g.logical_tile();
    const std::uint32_t count = g.word_count();
    const Call call = call_of("point_to_point", sender, receiver, count);
    const Result<Plan> got = counted(chip().point_to_point(sender, receiver, count));
    // The refusals follow the planner's order of tests: count, duplicate, sender, receiver.
    const auto refusal = first_refusal({{count == 0 || count > 4148, ExchangeError::count(count)},
                                        {sender == receiver, ExchangeError::duplicate_tile()},
                                        {sender >= 1472, ExchangeError::tile(sender)},
                                        {receiver >= 1472, ExchangeError::tile(receiver)}});
    if (!expect_outcome(got, refusal, call)) return;

    const std::uint16_t source = *chip().physical(sender);
    const std::uint16_t destination = *chip().physical(receiver);
    const std::uint32_t dir = direction(source, destination);
    // The first word reaches the receiver's multiplexer at cycle 112.
    const auto start = static_cast<std::uint64_t>(112 - time_to_mux(source, destination));
    expect_sender_row(got->sender, start, count, dir, dir, call);
    // Word 0 of the relocatable receiver row is the patch index, 1 for this planner.
    EXPECT_EQ(got->receiver[0], 1u) << call << ": patch index";
    const Result<PlanRow> executable = finalize_point_receiver(got->receiver, source);
    ASSERT_TRUE(executable) << call << ": " << executable.error();
    // The executable row receives at cycle 112 with window 0.
    expect_receiver_row(*executable, 112, source, count, receiver_phase(destination), 0, call);
    EXPECT_TRUE(to_string(*got).starts_with("Plan { sender: [")) << call;
  });
}

// How multicast refuses its arguments, in the order of its tests.
std::optional<ExchangeError> multicast_refusal(std::uint16_t sender,
                                               std::span<const std::uint16_t> receivers,
                                               std::uint32_t count, std::uint32_t offset) {
  // Follows the planner's order: count, sender, each receiver, the empty set, then the start cycle
  // and the receive cycles.
  if (count == 0 || count > 4148) return ExchangeError::count(count);
  if (sender >= 1472) return ExchangeError::tile(sender);
  // Marking the sender as used makes a receiver equal to the sender count as a repeat.
  std::vector<bool> used(1472);
  used[sender] = true;
  for (const std::uint16_t receiver : receivers) {
    if (receiver >= 1472 || used[receiver]) return ExchangeError::receiver_set();
    used[receiver] = true;
  }
  // Reached only when every listed receiver was valid and new.
  if (receivers.empty()) return ExchangeError::receiver_set();
  const std::uint16_t source = *chip().physical(sender);
  std::int64_t earliest = INT64_MAX;
  std::int64_t latest = INT64_MIN;
  for (const std::uint16_t receiver : receivers) {
    const std::int64_t mux = time_to_mux(source, *chip().physical(receiver));
    earliest = std::min(earliest, mux);
    latest = std::max(latest, mux);
  }
  // Start is delayed so the earliest receive cycle, start + mux, is not negative, then offset is
  // added: earliest -30 and offset 10 give start 40.
  const std::int64_t start = std::max<std::int64_t>(-earliest, 0) + offset;
  if (start > 4095) return schedule(C::multicast_start_cycle);
  // Every receive cycle, start + mux, must lie in 0..4095.
  if (start + earliest < 0 || start + latest > 4095) return schedule(C::multicast_receive_cycle);
  return std::nullopt;
}

TEST(Robustness, Multicast) {
  run([](Gen& g) {
    const std::uint16_t sender = g.logical_tile();
    const std::vector<std::uint16_t> receivers = g.receivers(sender);
    const std::uint32_t count = g.word_count();
    // The listed values include 4095 and 4096, on either side of the start cycle limit.
    const std::uint32_t offset = g.u32({0, 3983, 3984, 4095, 4096});
    const std::vector<Word> listed(receivers.begin(), receivers.end());
    const Call call = call_with("multicast", listed, sender, count, offset);
    const Result<MulticastPlan> got = counted(chip().multicast(sender, receivers, count, offset));
    if (!expect_outcome(got, multicast_refusal(sender, receivers, count, offset), call)) return;

    const std::uint16_t source = *chip().physical(sender);
    std::vector<std::int32_t> mux(receivers.size());
    for (std::size_t i = 0; i < receivers.size(); ++i) {
      mux[i] = time_to_mux(source, *chip().physical(receivers[i]));
    }
    // The same start as multicast_refusal, in 32 bits now that it is at most 4095.
    const std::uint32_t start =
        static_cast<std::uint32_t>(std::max(-*std::ranges::min_element(mux), 0)) + offset;
    // One receiver gets its route direction; several get 3, which the rest of a long send uses in
    // every case.
    const std::uint32_t dir =
        receivers.size() == 1 ? direction(source, *chip().physical(receivers[0])) : 3;
    expect_sender_row(got->sender, start, count, dir, 3, call);
    ASSERT_EQ(got->receivers.size(), receivers.size()) << call;
    for (std::size_t i = 0; i < receivers.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "receiver " << i << ", logical " << receivers[i]);
      const std::uint16_t destination = *chip().physical(receivers[i]);
      // Receiver i receives at start + mux[i], with window setting 0x14000.
      expect_receiver_row(got->receivers[i],
                          static_cast<std::uint32_t>(static_cast<std::int32_t>(start) + mux[i]),
                          source, count, receiver_phase(destination), 0x14000, call);
      // After a failure the loop stops, so one bad plan reports one receiver rather than all.
      if (::testing::Test::HasFailure()) break;
    }
    if (receivers.size() < 8) {
      EXPECT_TRUE(to_string(*got).starts_with("MulticastPlan { sender: [")) << call;
    }
  });
}

}  // namespace
}  // namespace corvex::robustness
