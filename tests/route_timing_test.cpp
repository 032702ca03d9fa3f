// Route timing between physical tiles and the word-count limit of the planners.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <utility>

#include "corvex/exchange.hpp"

namespace corvex {
namespace {

struct RouteCase {
  std::uint32_t source;
  std::uint32_t destination;
  std::int32_t displacement;
  std::uint32_t direction;
  std::int32_t time_to_mux;
};

// Both halves of the chip, every lane slot, distant rows, a tile paired with itself, and the
// two extremes of time_to_mux on the chip (112 and -78).
constexpr RouteCase ROUTES[] = {
    {0, 53, 13, 1, -23}, {32, 260, -41, 2, 49}, {53, 63, -10, 2, -14},  {1024, 0, 1, 1, 3},
    {9, 0, -17, 2, -3},  {0, 1, 5, 1, -25},     {0, 2, 2, 1, -28},      {0, 3, 4, 1, -26},
    {0, 0, 1, 1, -29},   {5, 5, -1, 2, -29},    {1442, 0, -47, 2, 112}, {1, 1412, 1, 1, -78},
};

// Each pair is checked on all three results; SCOPED_TRACE prefixes every failure with the pair, so
// a wrong row of ROUTES can be found.
TEST(RouteTiming, MatchesTheRouteTable) {
  for (const RouteCase& route : ROUTES) {
    SCOPED_TRACE(testing::Message() << route.source << " -> " << route.destination);
    EXPECT_EQ(route_displacement(route.source, route.destination), route.displacement);
    EXPECT_EQ(direction(route.source, route.destination), route.direction);
    EXPECT_EQ(time_to_mux(route.source, route.destination), route.time_to_mux);
  }
}

// The route timing steps written out one by one, as plainly as they are stated, to check the
// library's rearranged arithmetic against for every pair of tile numbers.
struct LiteralRoute {
  std::int32_t displacement;
  std::uint32_t direction;
  std::int32_t time_to_mux;

  friend bool operator==(const LiteralRoute&, const LiteralRoute&) = default;
};

// Worked case 0 -> 53: column(0) = 0, raw(53) = 13, so column 2 and half 1; source_mux = 0 + (0 ^
// 0) = 0 and base = (2 - 0) * 6 = 12. Lane 1 equals half 1, so slot 1 and displacement 13,
// direction 1. For the time: crossing = 0 - 13 + 3 = -10, edges 0 and 8, bit 5 differs so turn =
// 16, rows are both 0, and -10 + 0 + 16 - 8 + 0 + 13 - 34 = -23, as in ROUTES.
LiteralRoute literal_route(std::uint32_t source, std::uint32_t destination) {
  const auto raw = [](std::uint32_t tile) { return static_cast<std::int32_t>((tile >> 2) & 15); };
  const auto half = [&](std::uint32_t tile) { return raw(tile) >> 3; };
  // Raw 8-15 is mirrored by ^15 onto 7-0, so tiles in both halves share columns 0-7, for example
  // 13 becomes 2.
  const auto column = [&](std::uint32_t tile) {
    return raw(tile) <= 7 ? raw(tile) : raw(tile) ^ 15;
  };
  const auto row = [](std::uint32_t tile) { return static_cast<std::int32_t>((tile >> 6) & 31); };

  // route_displacement
  const std::int32_t source_column = column(source);
  const std::int32_t destination_column = column(destination);
  // Bit 0 of the source moves its mux one column unless the source is in the upper half, where the
  // XOR cancels it.
  const std::int32_t source_mux =
      source_column + (half(source) ^ static_cast<std::int32_t>(source & 1));
  const std::int32_t base = (destination_column - source_mux) * 6;
  const auto destination_lane = static_cast<std::int32_t>(destination & 3);
  const std::int32_t destination_half = half(destination);
  std::int32_t slot = 0;
  // Lanes 0 and 1 give slot 1 or 5, depending on whether the lane equals the destination's half.
  // Lanes 2 and 3 compare the half with bit 0 instead and give slot 2 or 4.
  if (destination_lane <= 1) {
    slot = destination_half == destination_lane ? 1 : 5;
  } else {
    slot = destination_half == static_cast<std::int32_t>(destination & 1) ? 2 : 4;
  }
  const std::int32_t displacement = base + slot;

  // direction
  const std::uint32_t send_direction = displacement > 0 ? 1 : 2;

  // time_to_mux
  const std::int32_t source_raw = raw(source);
  const std::int32_t destination_raw = raw(destination);
  const auto source_low = static_cast<std::int32_t>((source >> 2) & 7);
  std::int32_t source_edge = source_raw * 4;
  // raw * 4 is a multiple of 4 no greater than 60, so the XOR with 0x3C equals 60 - raw * 4. For
  // raw 13 that is 52 -> 8.
  if (source_raw > 7) source_edge ^= 0x3C;
  std::int32_t destination_edge = destination_raw * 4;
  if (destination_raw > 7) destination_edge ^= 0x3C;
  // Bit 5 of the source lands in bit 3, and bits 3-4 land in bits 0-1.
  const auto local = static_cast<std::int32_t>(((source >> 2) & 8) | ((source >> 3) & 3));
  const std::int32_t crossing = local - destination_raw + ((source_low >> 1) ^ 3);
  // The region is bit 5 of each tile number, and it chooses between the two turn formulas below.
  const bool same_region = ((source >> 5) & 1) == ((destination >> 5) & 1);
  const std::int32_t turn = same_region ? source_low + 1 : 16 - source_low;
  // Rows are bits 6-10, and each row of difference adds two cycles.
  const std::int32_t group_delta = (row(source) - row(destination)) * 2;
  const std::int32_t time =
      crossing + source_edge + turn - destination_edge + group_delta + std::abs(displacement) - 34;
  return {displacement, send_direction, time};
}

// Every pair of tile numbers that route timing tells apart (bits 0-10 of each), on the chip or
// not. Mismatches are counted rather than asserted one by one, so that the sweep stays quick.
TEST(RouteTiming, MatchesTheStepByStepRulesForEveryPair) {
  int mismatches = 0;
  // The sweep covers 2048 x 2048, about 4.2 million ordered pairs, with all of bits 0-10 on both
  // sides.
  for (std::uint32_t source = 0; source < 2048; ++source) {
    for (std::uint32_t destination = 0; destination < 2048; ++destination) {
      const LiteralRoute want = literal_route(source, destination);
      const LiteralRoute got{route_displacement(source, destination),
                             direction(source, destination), time_to_mux(source, destination)};
      if (got == want) continue;
      // Only the first five mismatches get a message, and the rest are only counted.
      if (++mismatches <= 5) {
        ADD_FAILURE() << source << " -> " << destination << ": displacement " << got.displacement
                      << " (want " << want.displacement << "), direction " << got.direction
                      << " (want " << want.direction << "), time_to_mux " << got.time_to_mux
                      << " (want " << want.time_to_mux << ")";
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(RouteTiming, IgnoresBitsAboveBitTen) {
  for (const RouteCase& route : ROUTES) {
    // 0x800 and 0x1000 set one bit just above bit 10, and 0x80000000 sets the top bit. 0xFFFFF800
    // sets every bit above 10, so the results must not depend on any of them.
    for (const std::uint32_t high : {0x800u, 0x1000u, 0x80000000u, 0xFFFFF800u}) {
      SCOPED_TRACE(testing::Message() << route.source << " -> " << route.destination
                                      << " with high bits " << std::hex << high);
      // The high bits go into the source and the destination in turn, never both at once.
      for (const auto& [source, destination] :
           {std::pair{route.source | high, route.destination},
            std::pair{route.source, route.destination | high}}) {
        EXPECT_EQ(route_displacement(source, destination), route.displacement);
        EXPECT_EQ(direction(source, destination), route.direction);
        EXPECT_EQ(time_to_mux(source, destination), route.time_to_mux);
      }
    }
  }
}

// Both ends of the accepted range 1-4148 are checked, together with their neighbours. UINT32_MAX
// also checks that the comparison does not wrap.
TEST(RouteTiming, AcceptsCountsFromOneTo4148) {
  for (const std::uint32_t count : {1u, 2u, 4147u, 4148u}) {
    EXPECT_TRUE(validate_count(count).has_value()) << "count " << count;
  }
  for (const std::uint32_t count : {0u, 4149u, UINT32_MAX}) {
    const Status refused = validate_count(count);
    ASSERT_FALSE(refused.has_value()) << "count " << count;
    // The refusal carries the rejected count itself, not just a kind of error.
    EXPECT_EQ(refused.error(), ExchangeError::count(count));
  }
}

}  // namespace
}  // namespace corvex
