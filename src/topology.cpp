// The chip's logical-to-physical tile numbering and the Topology table built from it.
#include "corvex/exchange.hpp"

namespace corvex {

namespace {

constexpr unsigned C600_TILES = 1472;
constexpr unsigned C600_ROWS = 23;

}  // namespace

std::uint16_t c600_logical_to_physical(std::uint16_t logical) {
  // Logical tiles come in pairs sharing a row and a column group. Blocks of 23 pairs fill one
  // column; even blocks run up the rows, odd blocks down, and each column group holds one of
  // each (positions 0/2 for the even block, 1/3 for the odd one).
  const unsigned pair = logical / 2u;
  const unsigned lane = logical % 2u;
  const unsigned block = pair / C600_ROWS;
  unsigned row = pair % C600_ROWS;
  if (block % 2 == 1) row = C600_ROWS - 1 - row;
  const unsigned column = (block / 2) * 4 + block % 2;
  // At most 22 * 64 + 2848 + 2 for the largest 16-bit input, so the result always fits.
  return static_cast<std::uint16_t>(row * 64 + column + lane * 2);
}

Topology Topology::c600() {
  std::vector<std::uint16_t> table;
  table.reserve(C600_TILES);
  for (unsigned logical = 0; logical < C600_TILES; ++logical) {
    table.push_back(c600_logical_to_physical(static_cast<std::uint16_t>(logical)));
  }
  return Topology(std::move(table));
}

}  // namespace corvex
