// A phase step's programs, kept back to back in one word buffer: lookup and appending.
#include <algorithm>

#include "corvex/phase.hpp"

namespace corvex {

// Program index covers words from the previous program's end to its own: with ends {3, 5}, index 1
// gives words 3 and 4.
TileProgram PhaseStep::program(std::size_t index) const noexcept {
  const std::uint16_t tile = index < tiles.size() ? tiles[index] : 0;
  if (index >= program_ends.size()) return {tile, {}};
  // Both bounds are clamped to the buffer, so inconsistent ends give a shorter or empty span
  // rather than one past the words.
  const std::size_t end = std::min<std::size_t>(program_ends[index], words.size());
  const std::size_t begin = index == 0 ? 0 : std::min<std::size_t>(program_ends[index - 1], end);
  return {tile, std::span(words).subspan(begin, end - begin)};
}

// This is a binary search, so it assumes the tiles are ascending; with duplicate tiles the first
// match wins.
std::optional<TileProgram> PhaseStep::find(std::uint16_t tile) const noexcept {
  const auto at = std::lower_bound(tiles.begin(), tiles.end(), tile);
  if (at == tiles.end() || *at != tile) return std::nullopt;
  return program(static_cast<std::size_t>(at - tiles.begin()));
}

void PhaseStep::add_program(std::uint16_t tile, std::span<const Word> program) {
  words.insert(words.end(), program.begin(), program.end());
  tiles.push_back(tile);
  program_ends.push_back(static_cast<std::uint32_t>(words.size()));
}

// Ends must never decrease, and the last end must equal the buffer's size.
bool PhaseStep::well_formed() const noexcept {
  return program_ends.size() == tiles.size() &&
         std::is_sorted(program_ends.begin(), program_ends.end()) &&
         (program_ends.empty() ? words.empty() : program_ends.back() == words.size());
}

}  // namespace corvex
