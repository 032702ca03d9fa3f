// The chip's logical-to-physical tile numbering and the Topology table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "corvex/exchange.hpp"

namespace corvex {
namespace {

std::optional<ExchangeError> error_of(const Result<std::uint16_t>& result) {
  if (result) return std::nullopt;
  return result.error();
}

// Rows that tell the rule apart: pairs sharing a group, the first odd block running down the
// rows, the second column group, and the last tiles of the chip.
struct NumberingCase {
  std::uint16_t logical;
  std::uint16_t physical;
};

constexpr NumberingCase NUMBERING[] = {
    {0, 0},  {1, 2},  {2, 64}, {3, 66}, {44, 1408}, {45, 1410}, {46, 1409}, {47, 1411}, {48, 1345},
    {90, 1}, {91, 3}, {92, 4}, {93, 6}, {100, 260}, {736, 32},  {1286, 53}, {1470, 61}, {1471, 63},
};

TEST(Topology, MapsTheTellingRowsOfTheNumbering) {
  const Topology topology = Topology::c600();
  for (const auto& [logical, physical] : NUMBERING) {
    SCOPED_TRACE(testing::Message() << "logical " << logical);
    EXPECT_EQ(c600_logical_to_physical(logical), physical);
    EXPECT_EQ(topology.physical(logical), physical);
  }
}

TEST(Topology, IsAPermutationOfThePhysicalTiles) {
  const Topology topology = Topology::c600();
  ASSERT_EQ(topology.tile_count(), 1472u);
  std::vector<std::uint16_t> logical_of(1472, UINT16_MAX);
  for (std::uint16_t logical = 0; logical < 1472; ++logical) {
    const Result<std::uint16_t> physical = topology.physical(logical);
    ASSERT_TRUE(physical.has_value()) << "logical " << logical;
    ASSERT_LT(*physical, 1472u) << "logical " << logical;
    ASSERT_EQ(logical_of[*physical], UINT16_MAX) << "physical " << *physical << " used twice";
    logical_of[*physical] = logical;
  }
  // Read the other way: the first group of four holds two pairs, each from an even and an odd
  // block.
  const std::vector<std::uint16_t> first_eight(logical_of.begin(), logical_of.begin() + 8);
  EXPECT_EQ(first_eight, (std::vector<std::uint16_t>{0, 90, 1, 91, 92, 182, 93, 183}));
}

TEST(Topology, RefusesLogicalTilesBeyondTheTable) {
  const Topology topology = Topology::c600();
  EXPECT_EQ(error_of(topology.physical(1472)), ExchangeError::tile(1472));
  EXPECT_EQ(error_of(topology.physical(65535)), ExchangeError::tile(65535));
}

}  // namespace
}  // namespace corvex
