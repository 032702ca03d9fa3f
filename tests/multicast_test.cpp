// The multicast planner: its rows (golden cases in tests/golden/multicast.txt), its order of
// errors and the timing of every receiver, and the diagnostics events of both planners.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "corvex/diagnostics.hpp"
#include "corvex/exchange.hpp"
#include "golden.hpp"

namespace corvex {
namespace {

// The sender row and every receiver's row of each golden case.
const golden::Runners PLANNER{
    {"multicast",
     [](golden::Arguments& a) -> Result<golden::Outputs> {
       // By position, the golden arguments are the sender, the receiver list, the word count and
       // the schedule offset, all planned on the c600 topology.
       const Result<MulticastPlan> plan =
           Topology::c600().multicast(a.number<std::uint16_t>(0), a.list<std::uint16_t>(1),
                                      a.number<std::uint32_t>(2), a.number<std::uint32_t>(3));
       // A refusal is passed on as the case's result, so the golden file records expected errors
       // as well as rows.
       if (!plan) return std::unexpected(plan.error());
       golden::Outputs rows{{"sender", false, {plan->sender.begin(), plan->sender.end()}}};
       // Receiver rows are labelled by their index in the plan, which the planner keeps in the
       // order of the receiver list.
       for (std::size_t i = 0; i < plan->receivers.size(); ++i) {
         const PlanRow& row = plan->receivers[i];
         rows.push_back({"receiver " + std::to_string(i), false, {row.begin(), row.end()}});
       }
       return rows;
     }},
};

// The reference plans and the rows of each layout (tests/golden/multicast.txt).
TEST(Multicast, BuildsTheRowsOfEachLayout) {
  // check_file runs each case of multicast.txt through the PLANNER runner and compares its rows or
  // its error.
  golden::check_file("multicast.txt", PLANNER);
}

// Every tile of the chip but `sender`, in order, then `more`.
std::vector<std::uint16_t> all_tiles_but(std::uint16_t sender, std::vector<std::uint16_t> more) {
  std::vector<std::uint16_t> receivers;
  // Tiles 0 to 1471 make up the chip here. The extra tiles are appended unchanged, so callers can
  // build lists that repeat a tile or contain the sender.
  for (std::uint16_t tile = 0; tile < 1472; ++tile) {
    if (tile != sender) receivers.push_back(tile);
  }
  receivers.insert(receivers.end(), more.begin(), more.end());
  return receivers;
}

TEST(Multicast, ReportsTheFirstFailingTest) {
  struct Case {
    const char* name;
    std::uint16_t sender;
    std::vector<std::uint16_t> receivers;
    std::uint32_t count;
    std::uint32_t offset;
    ExchangeError error;
  };
  // Both cycle errors are schedule errors. The start cycle is checked before any receive cycle, as
  // the case from 781 with offset UINT32_MAX shows.
  const ExchangeError start = ExchangeError::schedule(ScheduleContext::multicast_start_cycle);
  const ExchangeError receive = ExchangeError::schedule(ScheduleContext::multicast_receive_cycle);
  // The cases pin the order of checks. The count comes first, so sender 1472 still yields a count
  // error. Then come the sender, the receiver set, the start cycle and last each receiver's
  // receive cycle. An offset of 4095 - 28 + 1 = 4068 puts the start at 4096 from 0 to 1, and 4095
  // - 112 + 1 = 3984 does the same for the receive cycle from 781 to 0.
  const Case cases[] = {
      {"count before the sender", 1472, {1}, 0, 0, ExchangeError::count(0)},
      {"count 4149", 0, {1}, 4149, 0, ExchangeError::count(4149)},
      {"unknown sender", 1472, {1}, 1, 0, ExchangeError::tile(1472)},
      {"sender before the receivers", 1472, {}, 1, 0, ExchangeError::tile(1472)},
      {"no receivers", 0, {}, 1, 0, ExchangeError::receiver_set()},
      {"repeated receiver", 0, {1, 1}, 1, 0, ExchangeError::receiver_set()},
      {"repeated apart", 0, {1, 2, 3, 2}, 1, 0, ExchangeError::receiver_set()},
      {"the sender as receiver", 0, {0}, 1, 0, ExchangeError::receiver_set()},
      {"the sender after others", 5, {1, 2, 5}, 1, 0, ExchangeError::receiver_set()},
      {"receiver off the chip", 0, {1472}, 1, 0, ExchangeError::receiver_set()},
      {"last receiver off the chip", 0, {1, 65535}, 1, 0, ExchangeError::receiver_set()},
      {"receivers before the start cycle", 0, {1472}, 1, UINT32_MAX, ExchangeError::receiver_set()},
      // As many receivers as tiles, or more, cannot all be other tiles.
      {"1472 receivers, one repeated", 7, all_tiles_but(7, {5}), 1, 0,
       ExchangeError::receiver_set()},
      {"1472 receivers, the sender last", 7, all_tiles_but(7, {7}), 1, 0,
       ExchangeError::receiver_set()},
      {"4000 receivers", 7, all_tiles_but(7, std::vector<std::uint16_t>(2529, 1)), 1, 0,
       ExchangeError::receiver_set()},
      {"start cycle 4096", 0, {1}, 1, 4095 - 28 + 1, start},
      {"start cycle past 4095", 0, {1}, 1, 4095, start},
      {"start cycle overflowing 32 bits", 0, {1}, 1, UINT32_MAX, start},
      {"start before receive cycles", 781, {0}, 1, UINT32_MAX, start},
      {"receive cycle 4096", 781, {0}, 1, 4095 - 112 + 1, receive},
      {"a later receiver's receive cycle", 781, {1, 0}, 1, 4095 - 112 + 1, receive},
  };
  const Topology topology = Topology::c600();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case must be refused, and with exactly the listed error, not merely any error.
    const Result<MulticastPlan> plan = topology.multicast(c.sender, c.receivers, c.count, c.offset);
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error(), c.error);
  }
}

// Planning into the caller's plan gives the plan multicast returns, reusing the plan's storage
// once it has held as many rows; a refusal gives the same error and leaves the plan as it was.
TEST(Multicast, PlansIntoTheCallersPlan) {
  const Topology topology = Topology::c600();
  // One plan is reused across all the calls below, so each call must overwrite whatever the
  // previous one left.
  MulticastPlan plan;
  const auto expect_same = [&](std::uint16_t sender, const std::vector<std::uint16_t>& receivers,
                               std::uint32_t count, std::uint32_t offset) {
    const Result<MulticastPlan> fresh = topology.multicast(sender, receivers, count, offset);
    const Status into = topology.multicast(sender, receivers, count, offset, plan);
    // Both forms must succeed, and only then is the caller's plan compared with the returned one.
    ASSERT_TRUE(fresh.has_value() && into.has_value());
    EXPECT_EQ(plan, *fresh);
  };
  // The first plan has 1471 receiver rows, the most one sender can have. Its storage is therefore
  // large enough for every later plan here.
  expect_same(0, all_tiles_but(0, {}), 65, 3);
  // Captures the receiver buffer after the largest plan, since later plans of 3 and 1471 rows must
  // keep using it.
  const PlanRow* storage = plan.receivers.data();
  expect_same(781, {0, 5, 1286}, 1, 0);
  expect_same(12, all_tiles_but(12, {}), 4148, 0);
  EXPECT_EQ(plan.receivers.data(), storage) << "a plan of no more rows allocates nothing";

  // Snapshot of the last successful plan; every refusal below must leave the plan equal to it.
  const MulticastPlan before = plan;
  const std::vector<std::uint16_t> repeated = {1, 2, 1};
  struct Refusal {
    std::uint16_t sender;
    // Refusal holds a reference, and `one` and `repeated` outlive the loop, so the references stay
    // valid.
    const std::vector<std::uint16_t>& receivers;
    std::uint32_t count;
    std::uint32_t offset;
  };
  const std::vector<std::uint16_t> one = {0};
  // The four refusals cover a count too large, a sender off the chip, a repeated receiver and a
  // receive cycle past 4095.
  for (const Refusal& r : {Refusal{0, one, 4149, 0}, Refusal{1472, one, 1, 0},
                           Refusal{0, repeated, 1, 0}, Refusal{781, one, 1, 4095 - 112 + 1}}) {
    const Result<MulticastPlan> fresh =
        topology.multicast(r.sender, r.receivers, r.count, r.offset);
    const Status into = topology.multicast(r.sender, r.receivers, r.count, r.offset, plan);
    ASSERT_FALSE(fresh.has_value());
    // The plan-into form must report the same error as the returning form.
    EXPECT_EQ(into, std::unexpected(fresh.error()));
    EXPECT_EQ(plan, before);
  }
}

// From one tile to every other, for counts in each layout: each receiver's first XPIC delay
// carries its receive cycle (the start plus its route time) and the sender's tile, and its
// horizon is receive cycle + 58 + phase + count; the sender's horizon is the later of 6 and the
// end of its send.
TEST(Multicast, TimesEveryReceiverFromTheCommonStart) {
  const Topology topology = Topology::c600();
  for (const std::uint16_t sender : {std::uint16_t{0}, std::uint16_t{781}}) {
    const std::uint32_t source = *topology.physical(sender);
    std::vector<std::uint16_t> receivers;
    // Starts at 0 and keeps the smallest route time, so earliest is at most 0 and start = 10 -
    // earliest is at least 10. No receive cycle then falls below 10.
    std::int32_t earliest = 0;
    for (std::uint16_t tile = 0; tile < topology.tile_count(); ++tile) {
      if (tile == sender) continue;
      receivers.push_back(tile);
      earliest = std::min(earliest, time_to_mux(source, *topology.physical(tile)));
    }
    // The counts straddle 51/52/53 and 64/65 and reach 4148, the largest accepted count.
    for (const std::uint32_t count : {1u, 2u, 51u, 52u, 53u, 64u, 65u, 4148u}) {
      SCOPED_TRACE(testing::Message() << "sender " << sender << ", count " << count);
      const Result<MulticastPlan> plan = topology.multicast(sender, receivers, count, 10);
      ASSERT_TRUE(plan.has_value()) << to_string(plan.error());
      ASSERT_EQ(plan->receivers.size(), receivers.size());
      const auto start = static_cast<std::uint32_t>(10 - earliest);
      // The sender's horizon is the later of 6 and start + count, with start shifted by the most
      // negative route time.
      EXPECT_EQ(plan_event_cycles(plan->sender), std::max(6u, start + count));
      for (std::size_t i = 0; i < receivers.size(); ++i) {
        const std::uint32_t destination = *topology.physical(receivers[i]);
        // Route times can be negative, so the sum is taken in signed arithmetic before converting
        // back. It stays at or above 10 because start absorbed the smallest route time.
        const auto receive_cycle = static_cast<std::uint32_t>(static_cast<std::int32_t>(start) +
                                                              time_to_mux(source, destination));
        const PlanRow& row = plan->receivers[i];
        // Index 1 holds the receiver's first XPIC delay: the receive cycle, a middle field of 0,
        // and the sender's physical tile.
        ASSERT_EQ(row[1], delay_xpic(receive_cycle, 0, source)) << "receiver " << receivers[i];
        // The horizon adds 2 cycles for every 64 physical tiles of the destination, so physical
        // tile 130 gives 130 >> 6 = 2 and 4 extra cycles.
        ASSERT_EQ(plan_event_cycles(row), receive_cycle + 58 + (destination >> 6) * 2 + count)
            << "receiver " << receivers[i];
      }
    }
  }
}

// ---- Diagnostics events of both planners ---------------------------------------------------

// Records every event it receives, with copies of its texts.
class CapturingSubscriber final : public diagnostics::Subscriber {
 public:
  struct Recorded {
    diagnostics::Level level;
    std::string target;
    std::vector<std::pair<std::string, diagnostics::Value>> fields;
  };

  // Asking for trace and above takes every level, so the captured events are not filtered by
  // level.
  diagnostics::LevelSet levels() const noexcept override {
    return diagnostics::LevelSet::at_least(diagnostics::Level::trace);
  }

  void on_event(const diagnostics::Event& event) override {
    // The texts are copied into owned strings so the records hold their own text. The copying
    // happens before the lock is taken, which keeps the locked section to the push.
    Recorded recorded{event.level, std::string(event.target), {}};
    for (const diagnostics::Field& field : event.fields) {
      recorded.fields.emplace_back(std::string(field.name), field.value);
    }
    const std::lock_guard lock(mutex_);
    events_.push_back(std::move(recorded));
  }

  // Returns every event recorded so far and leaves the list empty, so each check sees only the
  // events since the previous take.
  std::vector<Recorded> take() {
    const std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

 private:
  // Guards events_ against on_event and take running at the same time.
  std::mutex mutex_;
  std::vector<Recorded> events_;
};

using Fields = std::vector<std::pair<std::string, diagnostics::Value>>;

// The subscriber is process-wide, so every test that installs one lives in this fixture.
class PlannerDiagnostics : public testing::Test {
 protected:
  const Topology topology_ = Topology::c600();
  // Members are built in declaration order, so capture_ exists before installed_ takes it, and
  // installed_ is destroyed before capture_ is released.
  const std::shared_ptr<CapturingSubscriber> capture_ = std::make_shared<CapturingSubscriber>();
  const diagnostics::ScopedSubscriber installed_{capture_};
};

TEST_F(PlannerDiagnostics, PointToPointEmitsOneDebugEvent) {
  // Each successful plan emits exactly one event, at debug level with target "corvex". Numeric
  // fields arrive as std::uint64_t whatever their source type.
  ASSERT_TRUE(topology_.point_to_point(0, 1286, 3).has_value());
  const auto events = capture_->take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, diagnostics::Level::debug);
  EXPECT_EQ(events[0].target, "corvex");
  // Fields are compared in order, so the message must come first and the rest must follow in the
  // listed order.
  EXPECT_EQ(events[0].fields, (Fields{{"message", "assembled point-to-point exchange"},
                                      {"sender_logical", std::uint64_t{0}},
                                      {"receiver_logical", std::uint64_t{1286}},
                                      {"count", std::uint64_t{3}}}));
}

TEST_F(PlannerDiagnostics, MulticastEmitsOneDebugEvent) {
  const std::vector<std::uint16_t> receivers{274, 1286};
  ASSERT_TRUE(topology_.multicast(0, receivers, 3, 7).has_value());
  const auto events = capture_->take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, diagnostics::Level::debug);
  EXPECT_EQ(events[0].target, "corvex");
  // The receiver list arrives as one text field with the logical numbers in list order, not as
  // separate numeric fields.
  EXPECT_EQ(events[0].fields, (Fields{{"message", "assembled multicast exchange"},
                                      {"sender_logical", std::uint64_t{0}},
                                      {"receiver_logical", "[274, 1286]"},
                                      {"count", std::uint64_t{3}},
                                      {"schedule_offset", std::uint64_t{7}}}));
}

TEST_F(PlannerDiagnostics, FailedPlansEmitNothing) {
  // Each call fails for a different reason: count 0, the sender as its own receiver, a receiver
  // off the chip, a repeated receiver, and from 781 to 0 an offset of 4000, past the largest
  // accepted 3984.
  EXPECT_FALSE(topology_.point_to_point(0, 1, 0).has_value());
  EXPECT_FALSE(topology_.point_to_point(5, 5, 3).has_value());
  EXPECT_FALSE(topology_.point_to_point(5, 1472, 3).has_value());
  const std::vector<std::uint16_t> repeated{1, 1};
  const std::vector<std::uint16_t> late{0};
  EXPECT_FALSE(topology_.multicast(0, repeated, 1, 0).has_value());
  EXPECT_FALSE(topology_.multicast(781, late, 1, 4000).has_value());
  // A failed plan emits no event at any level, even though the subscriber takes every level.
  EXPECT_TRUE(capture_->take().empty());
}

}  // namespace
}  // namespace corvex
