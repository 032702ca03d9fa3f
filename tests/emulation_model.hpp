// What a compiled phase does to tile memory, worked out from its transfers and placements alone
// (never from its words), and the check that the emulator, which reads only the words, agrees.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "corvex/emulator.hpp"
#include "corvex/phase.hpp"

namespace corvex::model {

// The word a fill puts at a byte address of a tile: the tile above bit 18, the word address
// below, so that every word tells where it came from.
Word fill_word(std::uint16_t tile, std::uint32_t address);
// The tile and byte address a fill word came from.
std::uint16_t tile_of(Word word);
std::uint32_t address_of(Word word);

// Each transfer's source words on its sender, filled with fill words.
TileMemory source_fill(std::span<const Transfer> transfers);

// A finding the transfers imply, without its word.
struct Hazard {
  std::size_t step = 0;
  std::uint16_t tile = 0;
  EmulationIssue issue = EmulationIssue::program;

  auto operator<=>(const Hazard&) const = default;
};

struct Run {
  TileMemory memory;
  std::vector<Hazard> hazards;  // sorted, no repeats
};

// Runs the transfers as the placements put them: in each step every send takes its words at its
// start cycle, from memory as the step began with the words of the receives of its tile that
// ended by then laid over them; each receive, which ends at its receive cycle + 58 + twice its
// tile's row + count, then writes them, in the order they end.
Run run(const Topology& topology, std::span<const Transfer> transfers, const ExchangePhase& phase,
        TileMemory memory);

// Emulates the phase on source_fill(transfers) and requires the findings (by step, tile and
// issue) and the final memory that run() gives.
void expect_emulation_as_modelled(const Topology& topology, std::span<const Transfer> transfers,
                                  const ExchangePhase& phase);

}  // namespace corvex::model
