// Timing of the planners' rows, read back independently: a small event-timeline reader walks
// each row word by word with instruction_advance alone and checks that the data leaves the
// sender exactly time_to_mux cycles before each receiver's multiplexer expects it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "corvex/exchange.hpp"
#include "corvex/instructions.hpp"
#include "support.hpp"

namespace corvex {
namespace {

// Release builds walk every case; sanitizer and debug builds a sample of them.
#ifdef NDEBUG
constexpr std::size_t SAMPLE = 1;
#else
// SAMPLE thins the loops: a pair or sender is checked only when its running number is a multiple
// of SAMPLE. With 23, the checked ones are 0, 23, 46 and so on.
constexpr std::size_t SAMPLE = 23;
#endif

// Every loop runs over logical tiles 0 to TILES - 1.
constexpr std::uint16_t TILES = 1472;

// What one row does on its tile's event timeline.
struct Timeline {
  std::vector<std::uint64_t> send_cycles;      // issue cycle of each send word
  std::uint64_t words_sent = 0;                // words of the send and send_off form words
  std::optional<std::uint64_t> receive_cycle;  // the count its first XPIC delay carries
  // The whole word is kept so that the tests can compare its low bits, under SOURCE_TILE_MASK,
  // with the sender's physical tile.
  std::optional<Word> first_xpic;
  std::uint64_t horizon = 0;  // the cycle at which its last event ends
};

// A running cycle starts at 0 and grows by each word's advance. Every event is stamped with the
// cycle before its own word's advance. For example, with advances 3, 1 and 5 where the second word
// is a send, send_cycles is {3} and horizon is 9.
Timeline read_timeline(std::span<const Word> words) {
  Timeline timeline;
  std::uint64_t cycle = 0;
  for (const Word word : words) {
    const std::uint32_t advance = instruction_advance(word);
    const Word opcode = word & LONG_OPCODE_MASK;
    if (opcode == SEND_OPCODE) timeline.send_cycles.push_back(cycle);
    // Only a SEND_OPCODE word records an issue cycle. Both send and send_off words add their whole
    // advance to words_sent, so one send followed by send_off words gives one issue cycle but
    // counts all of their words.
    if (opcode == SEND_OPCODE || opcode == SEND_OFF_OPCODE) timeline.words_sent += advance;
    // Only the first word that passes this mask test is taken, because first_xpic is set after it.
    // Its count is its own advance minus one, wherever it sits in the row. For example, an advance
    // of 101 gives a receive_cycle of 100.
    if ((word & 0xFC000000) == 0x64000000 && !timeline.first_xpic) {
      timeline.first_xpic = word;
      timeline.receive_cycle = advance - 1;
    }
    cycle += advance;
  }
  timeline.horizon = cycle;
  return timeline;
}

// The physical tile number is shifted right by 6 and doubled. For example, physical 130 gives 2 *
// 2 = 4, and any physical below 64 gives 0.
std::uint32_t receiver_phase(std::uint16_t physical) {
  return (physical >> 6) * 2u;
}
// This keeps the low 13 bits of a word.
constexpr Word SOURCE_TILE_MASK = 0x1FFF;

// The latest cycle at which an event of the plan ends.
std::uint64_t plan_horizon(const MulticastPlan& plan) {
  // The plan ends when the latest of its rows ends: the sender row or any receiver row.
  std::uint64_t horizon = read_timeline(plan.sender).horizon;
  for (const PlanRow& row : plan.receivers) horizon = std::max(horizon, read_timeline(row).horizon);
  return horizon;
}

// ---- Point to point ----------------------------------------------------------------------

TEST(TimingVerification, PointToPointEveryOrderedPair) {
  const Topology topology = Topology::c600();
  // Each checked pair is planned once for every count here, so one pair yields seven plans.
  const std::uint32_t counts[] = {1, 51, 52, 53, 64, 65, 4148};
  std::size_t verified = 0;
  std::size_t pair = 0;
  for (std::uint16_t sender = 0; sender < TILES; ++sender) {
    for (std::uint16_t receiver = 0; receiver < TILES; ++receiver) {
      // The short circuit means the pair counter advances only for distinct tiles. The sample
      // therefore picks every SAMPLE-th of the 1472 * 1471 ordered pairs.
      if (sender == receiver || pair++ % SAMPLE != 0) continue;
      const std::uint16_t source = *topology.physical(sender);
      const std::uint16_t destination = *topology.physical(receiver);
      // mux_time is signed, and the receive cycle is compared in signed arithmetic so that a
      // negative value is handled too.
      const std::int64_t mux_time = time_to_mux(source, destination);
      for (const std::uint32_t count : counts) {
        const Result<Plan> plan = topology.point_to_point(sender, receiver, count);
        ASSERT_TRUE(plan) << sender << " -> " << receiver << ": " << plan.error();
        const Timeline sent = read_timeline(plan->sender);
        // Word 0 of the relocatable receiver row is its patch index, not an instruction.
        const Timeline received = read_timeline(std::span(plan->receiver).subspan(1));
        ASSERT_EQ(sent.send_cycles.size(), 1u);
        ASSERT_TRUE(received.receive_cycle);
        // This is the core check. For example, a send issued at cycle 10 with a mux_time of 25
        // must meet a receive count of 35.
        ASSERT_EQ(static_cast<std::int64_t>(*received.receive_cycle),
                  static_cast<std::int64_t>(sent.send_cycles[0]) + mux_time)
            << sender << " -> " << receiver << " count " << count;
        ASSERT_EQ(sent.words_sent, count);
        // The receiver's horizon depends only on the destination and the count, not on the sender.
        // For example, destination 130 with count 52 gives 170 + 4 + 52 = 226.
        ASSERT_EQ(received.horizon, 170 + receiver_phase(destination) + count);

        // Finalizing writes the source tile into the relocatable row. The checks below require the
        // source bits to land in the first matched word, and the receive cycle and the horizon to
        // stay unchanged.
        const Result<PlanRow> executable = finalize_point_receiver(plan->receiver, source);
        ASSERT_TRUE(executable);
        const Timeline finalized = read_timeline(*executable);
        ASSERT_EQ(*finalized.first_xpic & SOURCE_TILE_MASK, source);
        ASSERT_EQ(finalized.receive_cycle, received.receive_cycle);
        ASSERT_EQ(finalized.horizon, received.horizon);
        ++verified;
      }
    }
  }
  std::cout << "point-to-point plans verified: " << verified << '\n';
}

// ---- Multicast ---------------------------------------------------------------------------

class MulticastTiming : public ::testing::Test {
 protected:
  // Picks `size` distinct receivers other than the sender.
  std::vector<std::uint16_t> receivers_for(std::uint16_t sender, std::size_t size) {
    // All tiles except the sender are listed, shuffled with the fixture's seeded generator, and
    // cut to size. Because every call draws from one stream, a case depends on the order of the
    // calls before it.
    std::vector<std::uint16_t> tiles;
    for (std::uint16_t t = 0; t < TILES; ++t) {
      if (t != sender) tiles.push_back(t);
    }
    std::shuffle(tiles.begin(), tiles.end(), random_);
    tiles.resize(size);
    return tiles;
  }

  template <class T>
  T pick(std::initializer_list<T> values) {
    // An index is drawn uniformly from 0 to size - 1. All elements of the list are evaluated
    // before the call, so every below() in the list takes its draw whether or not it is picked.
    return values
        .begin()[std::uniform_int_distribution<std::size_t>(0, values.size() - 1)(random_)];
  }
  std::uint32_t below(std::uint32_t bound) {
    // The result lies in [0, bound - 1], so bound must be at least 1.
    return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(random_);
  }

  // Plans a multicast and checks its timing against time_to_mux. A refusal is allowed only
  // where the start or a receive cycle would pass the 12-bit limit; it returns nothing.
  std::optional<MulticastPlan> plan_and_verify(std::uint16_t sender,
                                               const std::vector<std::uint16_t>& receivers,
                                               std::uint32_t count, std::uint32_t offset) {
    const std::uint16_t source = *topology_.physical(sender);
    std::vector<std::int64_t> mux_times;
    for (const std::uint16_t receiver : receivers) {
      mux_times.push_back(time_to_mux(source, *topology_.physical(receiver)));
    }
    const auto [lowest, highest] = std::minmax_element(mux_times.begin(), mux_times.end());
    // When the lowest mux time is negative, the send waits that many cycles before the offset is
    // added. For example, mux times {-5, 12} with offset 3 give a start of 8 and a highest receive
    // of 20. With a lowest of 7, the start is just the offset.
    const std::int64_t start = std::max<std::int64_t>(-*lowest, 0) + offset;

    const Result<MulticastPlan> plan = topology_.multicast(sender, receivers, count, offset);
    // The start is tested before the receive cycles, so a plan past both limits must be refused
    // with the start context.
    if (start > 4095) {
      EXPECT_EQ(plan, refused(ScheduleContext::multicast_start_cycle));
      return std::nullopt;
    }
    if (start + *highest > 4095) {
      EXPECT_EQ(plan, refused(ScheduleContext::multicast_receive_cycle));
      return std::nullopt;
    }
    // Any refusal other than the two expected ones is a failure.
    if (!plan) {
      ADD_FAILURE() << "multicast from " << sender << " refused: " << plan.error();
      return std::nullopt;
    }

    const Timeline sent = read_timeline(plan->sender);
    EXPECT_EQ(sent.send_cycles.size(), 1u) << "one send issue cycle";
    EXPECT_EQ(sent.words_sent, count);
    // at(0) throws rather than reading past the end when the EXPECT above has already failed,
    // since an EXPECT does not stop the test.
    const std::uint64_t send_cycle = sent.send_cycles.at(0);
    EXPECT_EQ(send_cycle, static_cast<std::uint64_t>(start));
    // For example, a start of 0 with count 1 gives max(6, 1) = 6, and a start of 100 with count 52
    // gives 152.
    EXPECT_EQ(sent.horizon, std::max<std::uint64_t>(6, send_cycle + count));

    EXPECT_EQ(plan->receivers.size(), receivers.size());
    // Receiver rows come back in the order of the requested receivers, so index i pairs each row
    // with its own mux time.
    for (std::size_t i = 0; i < receivers.size(); ++i) {
      const Timeline received = read_timeline(plan->receivers[i]);
      const std::uint16_t destination = *topology_.physical(receivers[i]);
      // A missing or mistimed receive returns at once. The horizon check is skipped and the plan
      // is not counted.
      if (!received.receive_cycle || static_cast<std::int64_t>(*received.receive_cycle) !=
                                         static_cast<std::int64_t>(send_cycle) + mux_times[i]) {
        ADD_FAILURE() << "receiver " << receivers[i] << " of " << sender << " count " << count
                      << " offset " << offset << " is not set up when the data arrives";
        return std::nullopt;
      }
      EXPECT_EQ(*received.first_xpic & SOURCE_TILE_MASK, source);
      // For example, a receive at 20 on physical 130 with count 52 gives 20 + 58 + 4 + 52 = 134.
      EXPECT_EQ(received.horizon,
                *received.receive_cycle + 58 + receiver_phase(destination) + count);
    }
    ++verified_;
    // The row count is one sender row plus one per receiver.
    rows_ += receivers.size() + 1;
    return *plan;
  }

  Topology topology_ = Topology::c600();
  // The fixed seed makes every run draw the same cases.
  std::mt19937 random_{20261217};
  std::size_t verified_ = 0;
  std::size_t rows_ = 0;
};

constexpr std::uint32_t COUNTS[] = {1, 2, 51, 52, 53, 64, 65, 1024, 4148};

TEST_F(MulticastTiming, EveryTileToRandomReceiverSets) {
  for (std::uint16_t sender = 0; sender < TILES; ++sender) {
    // Sets of 1, 2 and 7 receivers are tried for every sender. The set of 100 is tried only for
    // every SAMPLE-th sender.
    for (const std::size_t size : {1u, 2u, 7u, 100u}) {
      if (size > 7 && sender % SAMPLE != 0) continue;
      const std::uint32_t count = COUNTS[below(std::size(COUNTS))];
      const std::uint32_t offset =
          pick<std::uint32_t>({0, below(64), below(4096), 3983 + below(113)});
      plan_and_verify(sender, receivers_for(sender, size), count, offset);
      // The test stops at the first failing plan so that later cases do not bury it.
      if (HasFailure()) return;
    }
  }
  std::cout << "multicast plans verified: " << verified_ << " (" << rows_ << " rows)\n";
}

TEST_F(MulticastTiming, EveryTileToAllOthers) {
  for (std::uint16_t sender = 0; sender < TILES; sender += SAMPLE) {
    const std::uint32_t count = COUNTS[sender % std::size(COUNTS)];
    // Here the receivers are every other tile, and the offsets run from 0 to 6. An expected
    // refusal still returns nullopt, so the ASSERT requires each of these plans to be accepted.
    const auto plan = plan_and_verify(sender, receivers_for(sender, TILES - 1), count, sender % 7);
    ASSERT_TRUE(plan) << "from " << sender;
  }
  std::cout << "multicast plans verified: " << verified_ << " (" << rows_ << " rows)\n";
}

// A relay tile receives one multicast and sends the next, scheduled one cycle after the first
// ends. Its two rows joined by PlanProgramBuilder keep every event on its own absolute cycle.
TEST_F(MulticastTiming, RelaysKeepBothPlansOnOneTimeline) {
  // Release builds try 20200 pairs, and sampled builds try 20000 / 23 + 200 = 1069.
  constexpr std::size_t PAIRS = 20000 / SAMPLE + 200;
  std::size_t relays = 0;
  for (std::size_t n = 0; n < PAIRS; ++n) {
    const auto first_sender = static_cast<std::uint16_t>(below(TILES));
    std::vector<std::uint16_t> first_receivers = receivers_for(first_sender, 1 + below(7));
    const std::uint16_t relay =
        first_receivers[below(static_cast<std::uint32_t>(first_receivers.size()))];
    const auto first = plan_and_verify(first_sender, first_receivers, 1 + below(1500), below(200));
    if (!first) continue;

    const std::uint64_t first_horizon = plan_horizon(*first);
    const auto second = plan_and_verify(relay, receivers_for(relay, 1 + below(7)), 1 + below(1500),
                                        static_cast<std::uint32_t>(first_horizon + 1));
    if (!second) continue;
    const std::uint64_t horizon = plan_horizon(*second);

    // The relay's row is found by its place in the request, since receiver rows follow that order.
    const auto position = static_cast<std::size_t>(
        std::find(first_receivers.begin(), first_receivers.end(), relay) - first_receivers.begin());
    const PlanRow& receive_row = first->receivers[position];
    PlanProgramBuilder builder;
    ASSERT_TRUE(builder.append_scheduled_row(receive_row));
    ASSERT_TRUE(builder.append_scheduled_row(second->sender));
    const Result<std::vector<Word>> program =
        std::move(builder).finish(static_cast<std::uint32_t>(horizon));
    ASSERT_TRUE(program) << program.error();

    const Timeline joined = read_timeline(*program);
    const Timeline received = read_timeline(receive_row);
    const Timeline sent = read_timeline(second->sender);
    // Read as one row, the joined program must show the receive and every send at the same cycles
    // each had in its own row. This holds only if the builder keeps absolute cycles instead of
    // running the rows one after the other.
    ASSERT_EQ(joined.receive_cycle, received.receive_cycle);
    ASSERT_EQ(joined.send_cycles, sent.send_cycles);
    ASSERT_EQ(joined.words_sent, sent.words_sent);
    ASSERT_EQ(joined.horizon, horizon);
    // The joined program holds exactly one entry word and ends with the return word.
    ASSERT_EQ(std::count(program->begin(), program->end(), ROW_ENTRY_WORD), 1);
    ASSERT_EQ(program->back(), RETURN_WORD);
    ++relays;
  }
  // Refused first or second plans skip a pair, yet more than half of the pairs must still produce
  // a relay program.
  EXPECT_GT(relays, PAIRS / 2);
  std::cout << "relay programs verified: " << relays << '\n';
}

}  // namespace
}  // namespace corvex
