// What a collective must leave in the tiles' memories, for the tests that run its programs on
// the emulator: the initial memories (each tile's source words, each naming its tile and place)
// and a check of the final ones.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvex/collectives.hpp"
#include "corvex/emulator.hpp"

namespace corvex::collective_test {

inline constexpr std::uint32_t WINDOW = 0x50000;
inline constexpr std::uint32_t WINDOW_WORDS = 0x2000;

// A source word names its tile and its place in the tile's source.
inline Word source_word(std::uint16_t tile, std::uint32_t index) {
  return 0x80000000u | (std::uint32_t{tile} << 18) | index;
}

// Every tile's source words; nothing else is written.
inline TileMemory initial_memory(const CollectiveRequest& request, std::uint32_t source_words) {
  TileMemory memory;
  std::vector<Word> words(source_words);
  for (const std::uint16_t tile : request.tiles) {
    for (std::uint32_t i = 0; i < source_words; ++i) words[i] = source_word(tile, i);
    if (!memory.write(tile, request.source_address, words)) return {};
  }
  return memory;
}

// The words a tile's receive window must hold after the collective, by window word; nothing
// else in the window may be written, except in the scratch region.
inline std::vector<std::optional<Word>> expected_window(const CollectiveRequest& request,
                                                        std::size_t place) {
  std::vector<std::optional<Word>> expected(WINDOW_WORDS);
  const std::size_t n = request.tiles.size();
  const std::uint32_t c = request.count;
  const std::uint32_t base = (request.destination_address - WINDOW) / 4;
  const auto root = static_cast<std::size_t>(
      std::find(request.tiles.begin(), request.tiles.end(), request.root) - request.tiles.begin());
  const auto block = [&](std::size_t slot, std::uint16_t from, std::uint32_t first_word) {
    for (std::uint32_t k = 0; k < c; ++k) {
      expected[base + static_cast<std::uint32_t>(slot) * c + k] = source_word(from, first_word + k);
    }
  };
  switch (request.kind) {
    case Collective::broadcast:
      if (place != root) block(0, request.root, 0);
      break;
    case Collective::scatter:
      if (place != root) block(0, request.root, static_cast<std::uint32_t>(place) * c);
      break;
    case Collective::gather:
      if (place == root) {
        for (std::size_t j = 0; j < n; ++j) {
          if (j != root) block(j, request.tiles[j], 0);
        }
      }
      break;
    case Collective::all_gather:
      for (std::size_t j = 0; j < n; ++j) {
        if (j != place) block(j, request.tiles[j], 0);
      }
      break;
    case Collective::all_to_all:
      for (std::size_t j = 0; j < n; ++j) {
        if (j != place) block(j, request.tiles[j], static_cast<std::uint32_t>(place) * c);
      }
      break;
  }
  return expected;
}

// What differs from what the collective must leave: a block word that is wrong or missing, a
// word written outside the destination slots and the scratch (the tile's own slot included),
// or a source word changed. The first few.
inline std::vector<std::string> check_result(const CollectiveRequest& request,
                                             const TileMemory& memory, std::uint32_t source_words) {
  std::vector<std::string> problems;
  const Scratch scratch = request.scratch.value_or(Scratch{});
  constexpr std::size_t SHOWN = 8;
  for (std::size_t place = 0; place < request.tiles.size() && problems.size() < SHOWN; ++place) {
    const std::uint16_t tile = request.tiles[place];
    const std::string at = "tile " + std::to_string(tile) + ", ";
    const std::vector<std::optional<Word>> expected = expected_window(request, place);
    for (std::uint32_t w = 0; w < WINDOW_WORDS && problems.size() < SHOWN; ++w) {
      if (expected[w] && memory.read(tile, WINDOW + 4 * w) != expected[w]) {
        problems.push_back(at + "window word " + std::to_string(w) + ": wrong or missing");
      }
    }
    for (const MemoryBlock& block : memory.blocks(tile)) {
      for (std::uint32_t k = 0; k < block.words.size() && problems.size() < SHOWN; ++k) {
        const std::uint32_t address = block.address + 4 * k;
        const bool in_source = address >= request.source_address &&
                               address < request.source_address + 4 * source_words;
        if (in_source) {
          if (block.words[k] != source_word(tile, (address - request.source_address) / 4)) {
            problems.push_back(at + "source word changed");
          }
          continue;
        }
        const bool in_window = address >= WINDOW && address < WINDOW + 4 * WINDOW_WORDS;
        const bool in_scratch =
            address >= scratch.address && address < scratch.address + scratch.bytes;
        if (!in_scratch && !(in_window && expected[(address - WINDOW) / 4])) {
          problems.push_back(at + "address " + std::to_string(address) +
                             ": written outside the destination and the scratch");
        }
      }
    }
  }
  return problems;
}

}  // namespace corvex::collective_test
