// The point-to-point planner: its rows for each receiver layout and sender shape, its order of
// errors, and its timing over every ordered pair of tiles on the chip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "corvex/exchange.hpp"

namespace corvex {
namespace {

constexpr Word ENTRY = ROW_ENTRY_WORD;
constexpr Word RET = RETURN_WORD;

struct RowCase {
  const char* name;
  std::uint16_t sender;
  std::uint16_t receiver;
  std::uint32_t count;
  PlanRow sender_row;
  PlanRow receiver_row;
};

// Logical 0 -> 2 is physical 0 -> 64 (receiver in tile row 1, so its PIC delays carry a phase of
// 2); 781 -> 0 and 780 -> 1 have time_to_mux 112 and 111, the sender delays -1 and 0.
const RowCase ROWS[] = {
    {"one word keeps the zero-length XPIC stage",
     0,
     1286,
     1,
     {ENTRY, 0x40A00086, 0x78000001, RET, 0, 0, 0, 0, 0},
     {1, ENTRY, 0x641C0000, 0x64000640, 0x61900000, 0x40A00005, RET, 0, 0}},
    {"51 words, last short layout",
     0,
     2,
     51,
     {ENTRY, 0x40A0008E, 0x7E400001, RET, 0, 0, 0, 0, 0},
     {1, ENTRY, 0x641C0000, 0x640C8640, 0x60100000, 0x40A00037, RET, 0, 0}},
    {"52 words, own layout",
     0,
     2,
     52,
     {ENTRY, 0x40A0008E, 0x7E600001, RET, 0, 0, 0, 0, 0},
     {1, ENTRY, 0x641C0000, 0x61A00000, 0x64000640, 0x40A00038, RET, 0, 0}},
    {"53 words, first long layout",
     0,
     2,
     53,
     {ENTRY, 0x40A0008E, 0x7E800001, RET, 0, 0, 0, 0, 0},
     {1, ENTRY, 0x641C0000, 0x61A80000, 0x64000640, 0x40A00038, RET, 0, 0}},
    {"64 words in one send",
     0,
     2,
     64,
     {ENTRY, 0x40A0008E, 0x7FE00001, RET, 0, 0, 0, 0, 0},
     {1, ENTRY, 0x641C0000, 0x61A80000, 0x6402C640, 0x40A00038, RET, 0, 0}},
    {"65 words, send and send_off form",
     0,
     2,
     65,
     {ENTRY, 0x40A0008E, 0x7FE00001, 0x70000001, RET, 0, 0, 0, 0},
     {1, ENTRY, 0x641C0000, 0x61A80000, 0x64030640, 0x40A00038, RET, 0, 0}},
    {"4148 words, direction 2",
     32,
     0,
     4148,
     {ENTRY, 0x40A0006C, 0x7FE00001, 0x766FC001, RET, 0, 0, 0, 0},
     {1, ENTRY, 0x641C0000, 0x61980000, 0x67FFC640, 0x40A00038, RET, 0, 0}},
    {"sender delay -1: no leading delay",
     781,
     0,
     3,
     {ENTRY, 0x78400002, 0x40A00002, RET, 0, 0, 0, 0, 0},
     {1, ENTRY, 0x641C0000, 0x64008640, 0x61800000, 0x40A00007, RET, 0, 0}},
    {"sender delay -1, one word: trailing delay 4",
     781,
     0,
     1,
     {ENTRY, 0x78000002, 0x40A00004, RET, 0, 0, 0, 0, 0},
     {1, ENTRY, 0x641C0000, 0x64000640, 0x61900000, 0x40A00005, RET, 0, 0}},
    {"sender delay 0 still gives a delay word",
     780,
     1,
     3,
     {ENTRY, 0x40A00000, 0x78400002, 0x40A00001, RET, 0, 0, 0, 0},
     {1, ENTRY, 0x641C0000, 0x64008640, 0x61800000, 0x40A00007, RET, 0, 0}},
};

TEST(PointToPoint, BuildsTheRowsOfEachLayout) {
  const Topology topology = Topology::c600();
  for (const RowCase& c : ROWS) {
    SCOPED_TRACE(c.name);
    const Result<Plan> plan = topology.point_to_point(c.sender, c.receiver, c.count);
    ASSERT_TRUE(plan.has_value()) << to_string(plan.error());
    EXPECT_EQ(plan->sender, c.sender_row);
    EXPECT_EQ(plan->receiver, c.receiver_row);
  }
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
