// The point-to-point planner: its rows for each receiver layout and sender shape (golden cases in
// tests/golden/point_to_point.txt), its order of errors, and its timing over every ordered pair of
// tiles on the chip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "corvex/exchange.hpp"
#include "golden.hpp"

namespace corvex {
namespace {

// The sender row and the relocatable receiver row of each golden case.
const golden::Runners PLANNER{
    {"point_to_point",
     [](golden::Arguments& a) -> Result<golden::Outputs> {
       const Result<Plan> plan = Topology::c600().point_to_point(
           a.number<std::uint16_t>(0), a.number<std::uint16_t>(1), a.number<std::uint32_t>(2));
       if (!plan) return std::unexpected(plan.error());
       return golden::Outputs{{"sender", false, {plan->sender.begin(), plan->sender.end()}},
                              {"receiver", false, {plan->receiver.begin(), plan->receiver.end()}}};
     }},
};

// The reference plans and the rows of each receiver layout and sender shape
// (tests/golden/point_to_point.txt).
TEST(PointToPoint, BuildsTheRowsOfEachLayout) {
  golden::check_file("point_to_point.txt", PLANNER);
}

TEST(PointToPoint, ReportsTheFirstFailingTest) {
  struct Case {
    const char* name;
    std::uint16_t sender;
    std::uint16_t receiver;
    std::uint32_t count;
    ExchangeError error;
  };
  const Case cases[] = {
      {"count 0 before the tiles", 0, 1, 0, ExchangeError::count(0)},
      {"count 4149", 0, 1, 4149, ExchangeError::count(4149)},
      {"count before a duplicate", 5, 5, 0, ExchangeError::count(0)},
      {"count before unknown tiles", 2000, 3000, 4149, ExchangeError::count(4149)},
      {"duplicate", 5, 5, 3, ExchangeError::duplicate_tile()},
      {"duplicate before lookup", 2000, 2000, 3, ExchangeError::duplicate_tile()},
      {"unknown sender", 2000, 5, 3, ExchangeError::tile(2000)},
      {"sender looked up first", 1472, 65535, 3, ExchangeError::tile(1472)},
      {"unknown receiver", 5, 1472, 3, ExchangeError::tile(1472)},
  };
  const Topology topology = Topology::c600();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<Plan> plan = topology.point_to_point(c.sender, c.receiver, c.count);
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error(), c.error);
  }
}

// Every ordered pair of distinct tiles: the route stays within its bounds, the plan succeeds, the
// receiver's horizon is 170 + its phase + count and the sender's is the later of 6 and the end
// of its send. Counts cycle through 1..4148 so that every layout meets many routes.
TEST(PointToPoint, PlansEveryOrderedPairOfTheChip) {
  const Topology topology = Topology::c600();
  const auto tiles = static_cast<std::uint16_t>(topology.tile_count());
  std::uint32_t count = 0;
  std::size_t planned = 0;
  for (std::uint16_t sender = 0; sender < tiles; ++sender) {
    const std::uint32_t source = *topology.physical(sender);
    for (std::uint16_t receiver = 0; receiver < tiles; ++receiver) {
      if (receiver == sender) continue;
      count = count % 4148 + 1;
      const std::uint32_t destination = *topology.physical(receiver);
      const std::int32_t displacement = route_displacement(source, destination);
      const std::int32_t mux = time_to_mux(source, destination);
      const Result<Plan> plan = topology.point_to_point(sender, receiver, count);
      // 0 stands for "no plan": every horizon of a plan is at least 6.
      const std::uint32_t receiver_horizon =
          plan ? plan_event_cycles(plan->receiver).value_or(0) : 0;
      const std::uint32_t sender_horizon = plan ? plan_event_cycles(plan->sender).value_or(0) : 0;
      const std::uint32_t phase = (destination >> 6) * 2;
      const auto send_end = static_cast<std::uint32_t>(112 - mux) + count;
      if (displacement < -47 || displacement > 47 || mux < -78 || mux > 112 ||
          receiver_horizon != 170 + phase + count || sender_horizon != std::max(6u, send_end)) {
        FAIL() << "logical " << sender << " -> " << receiver << " (physical " << source << " -> "
               << destination << "), count " << count << ": displacement " << displacement
               << ", time_to_mux " << mux << ", plan "
               << (plan ? to_string(*plan) : to_string(plan.error()));
      }
      ++planned;
    }
  }
  EXPECT_EQ(planned, 1472u * 1471u);
}

}  // namespace
}  // namespace corvex
