// Route timing between physical tiles and the word-count limit of the planners.
#include <gtest/gtest.h>

#include <cstdint>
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

TEST(RouteTiming, MatchesTheRouteTable) {
  for (const RouteCase& route : ROUTES) {
    SCOPED_TRACE(testing::Message() << route.source << " -> " << route.destination);
    EXPECT_EQ(route_displacement(route.source, route.destination), route.displacement);
    EXPECT_EQ(direction(route.source, route.destination), route.direction);
    EXPECT_EQ(time_to_mux(route.source, route.destination), route.time_to_mux);
  }
}

TEST(RouteTiming, IgnoresBitsAboveBitTen) {
  for (const RouteCase& route : ROUTES) {
    for (const std::uint32_t high : {0x800u, 0x1000u, 0x80000000u, 0xFFFFF800u}) {
      SCOPED_TRACE(testing::Message() << route.source << " -> " << route.destination
                                      << " with high bits " << std::hex << high);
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

TEST(RouteTiming, AcceptsCountsFromOneTo4148) {
  for (const std::uint32_t count : {1u, 2u, 4147u, 4148u}) {
    EXPECT_TRUE(validate_count(count).has_value()) << "count " << count;
  }
  for (const std::uint32_t count : {0u, 4149u, UINT32_MAX}) {
    const Status refused = validate_count(count);
    ASSERT_FALSE(refused.has_value()) << "count " << count;
    EXPECT_EQ(refused.error(), ExchangeError::count(count));
  }
}

}  // namespace
}  // namespace corvex
