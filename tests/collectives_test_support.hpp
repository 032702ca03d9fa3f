// Runs a collective's phases on a model of the tiles' memories and says what a collective must
// leave in them: the tests' oracle for collectives.
//
// The model moves words transfer by transfer, phase after phase, each phase in the order of its
// dependencies. It reports what would make the result depend on timing: a transfer reading
// words that another transfer of its phase writes without being among its prerequisites (direct
// or through others), two transfers writing the same word of a tile in one phase, and a read of
// words nobody wrote.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "corvex/collectives.hpp"

namespace corvex::collective_test {

inline constexpr std::uint32_t WINDOW = 0x50000;
inline constexpr std::uint32_t WINDOW_WORDS = 0x2000;
inline constexpr std::uint16_t TILE_COUNT = 1472;

// What a word holds before anything runs: a source word names its tile and place; every word of
// the receive window holds a marker of its own, so a word that must not change shows that it did.
inline Word source_word(std::uint16_t tile, std::uint32_t index) {
  return 0x80000000u | (std::uint32_t{tile} << 18) | index;
}
inline Word untouched(std::uint16_t tile, std::uint32_t window_word) {
  return 0x40000000u | (std::uint32_t{tile} << 18) | window_word;
}

// The memories of the tiles of a request: each one's source buffer (outside the receive window)
// and its receive window.
class Memories {
 public:
  Memories(const CollectiveRequest& request, std::uint32_t source_words)
      : source_(request.source_address), source_words_(source_words), tiles_(TILE_COUNT) {
    for (const std::uint16_t tile : request.tiles) {
      Tile& t = tiles_[tile];
      for (std::uint32_t i = 0; i < source_words; ++i) t.source.push_back(source_word(tile, i));
      for (std::uint32_t w = 0; w < WINDOW_WORDS; ++w) t.window.push_back(untouched(tile, w));
      t.written.assign(WINDOW_WORDS, false);
    }
  }

  // Nothing for a tile without memory or an address outside its source and window.
  std::optional<Word> read(std::uint16_t tile, std::uint32_t address) const {
    if (tile >= tiles_.size() || tiles_[tile].window.empty()) return std::nullopt;
    const Tile& t = tiles_[tile];
    if (in_window(address)) return t.window[(address - WINDOW) / 4];
    if (address >= source_ && address < source_ + source_words_ * 4) {
      return t.source[(address - source_) / 4];
    }
    return std::nullopt;
  }
  bool written(std::uint16_t tile, std::uint32_t address) const {
    return tile < tiles_.size() && !tiles_[tile].window.empty() && in_window(address) &&
           tiles_[tile].written[(address - WINDOW) / 4];
  }
  // False when the address is not in the tile's receive window.
  bool write(std::uint16_t tile, std::uint32_t address, Word word) {
    if (tile >= tiles_.size() || tiles_[tile].window.empty() || !in_window(address)) return false;
    tiles_[tile].window[(address - WINDOW) / 4] = word;
    tiles_[tile].written[(address - WINDOW) / 4] = true;
    return true;
  }
  // The tile's receive window, word by word.
  std::span<const Word> window(std::uint16_t tile) const { return tiles_[tile].window; }

  static bool in_window(std::uint32_t address) {
    return address >= WINDOW && address < WINDOW + WINDOW_WORDS * 4;
  }

 private:
  struct Tile {
    std::vector<Word> source;
    std::vector<Word> window;
    std::vector<bool> written;
  };
  std::uint32_t source_;
  std::uint32_t source_words_;
  std::vector<Tile> tiles_;  // by logical tile
};

// Whether transfer `later` of a phase waits for `earlier`, directly or through others.
inline bool waits_for(std::span<const Transfer> transfers, std::size_t later, std::size_t earlier,
                      std::vector<char>& seen) {
  std::fill(seen.begin(), seen.end(), 0);
  std::vector<std::size_t> stack{later};
  while (!stack.empty()) {
    const std::size_t j = stack.back();
    stack.pop_back();
    for (const std::uint32_t p : transfers[j].depends_on) {
      if (p == earlier) return true;
      if (seen[p] == 0) {
        seen[p] = 1;
        stack.push_back(p);
      }
    }
  }
  return false;
}

// Moves the words of every phase of `program`; returns what makes the result depend on timing.
inline std::vector<std::string> run(const CollectiveProgram& program, Memories& memory) {
  std::vector<std::string> problems;
  for (std::size_t ph = 0; ph < program.phases.size(); ++ph) {
    const std::vector<Transfer>& transfers = program.phases[ph].transfers;
    const std::string where = "phase " + std::to_string(ph) + ", transfer ";
    // Per tile, the words each transfer writes and reads: [first, end) byte ranges.
    struct Range {
      std::uint32_t first, end;
      std::size_t transfer;
    };
    std::vector<std::vector<Range>> writes(TILE_COUNT), reads(TILE_COUNT);
    for (std::size_t j = 0; j < transfers.size(); ++j) {
      const Transfer& t = transfers[j];
      const std::uint32_t bytes = t.count * 4;
      reads[t.sender].push_back({t.source_address, t.source_address + bytes, j});
      for (const std::uint16_t r : t.receivers) {
        writes[r].push_back({t.destination_address, t.destination_address + bytes, j});
      }
    }
    std::vector<char> seen(transfers.size());
    for (std::uint16_t tile = 0; tile < TILE_COUNT; ++tile) {
      std::vector<Range>& ranges = writes[tile];
      std::sort(ranges.begin(), ranges.end(),
                [](const Range& a, const Range& b) { return a.first < b.first; });
      for (std::size_t i = 1; i < ranges.size(); ++i) {
        if (ranges[i].first < ranges[i - 1].end) {
          problems.push_back(where + std::to_string(ranges[i].transfer) +
                             ": writes words of tile " + std::to_string(tile) + " that transfer " +
                             std::to_string(ranges[i - 1].transfer) + " writes too");
        }
      }
      for (const Range& read : reads[tile]) {
        for (const Range& write : ranges) {
          if (write.first < read.end && read.first < write.end &&
              !waits_for(transfers, read.transfer, write.transfer, seen)) {
            problems.push_back(where + std::to_string(read.transfer) + ": reads words of tile " +
                               std::to_string(tile) + " that transfer " +
                               std::to_string(write.transfer) + " writes, without waiting for it");
          }
        }
      }
    }
    // Kahn's order over the dependencies, earlier transfers first.
    std::vector<std::uint32_t> waiting(transfers.size(), 0);
    std::vector<std::vector<std::size_t>> dependents(transfers.size());
    for (std::size_t j = 0; j < transfers.size(); ++j) {
      waiting[j] = static_cast<std::uint32_t>(transfers[j].depends_on.size());
      for (const std::uint32_t p : transfers[j].depends_on) dependents[p].push_back(j);
    }
    std::vector<std::size_t> ready;
    for (std::size_t j = transfers.size(); j-- > 0;) {
      if (waiting[j] == 0) ready.push_back(j);
    }
    std::vector<Word> words;
    while (!ready.empty()) {
      const std::size_t j = ready.back();
      ready.pop_back();
      const Transfer& t = transfers[j];
      words.clear();
      for (std::uint32_t k = 0; k < t.count; ++k) {
        const std::uint32_t address = t.source_address + 4 * k;
        const std::optional<Word> word = memory.read(t.sender, address);
        if (!word || (Memories::in_window(address) && !memory.written(t.sender, address))) {
          problems.push_back(where + std::to_string(j) + ": reads a word nobody wrote");
          break;
        }
        words.push_back(*word);
      }
      for (const std::uint16_t r : t.receivers) {
        for (std::uint32_t k = 0; k < words.size(); ++k) {
          if (!memory.write(r, t.destination_address + 4 * k, words[k])) {
            problems.push_back(where + std::to_string(j) + ": writes outside the window");
            break;
          }
        }
      }
      for (const std::size_t d : dependents[j]) {
        if (--waiting[d] == 0) ready.push_back(d);
      }
    }
  }
  return problems;
}

// The words a tile's receive window must hold after the collective, by window word; words
// without one must be as they were, except in the scratch region.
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

// What differs from what the collective must leave: a wrong or missing block word, or a word
// outside the destination and the scratch that changed. Returns the first few.
inline std::vector<std::string> check_result(const CollectiveRequest& request,
                                             const Memories& memory) {
  std::vector<std::string> problems;
  const Scratch scratch = request.scratch.value_or(Scratch{});
  for (std::size_t place = 0; place < request.tiles.size() && problems.size() < 8; ++place) {
    const std::uint16_t tile = request.tiles[place];
    const std::vector<std::optional<Word>> expected = expected_window(request, place);
    const std::span<const Word> window = memory.window(tile);
    for (std::uint32_t w = 0; w < WINDOW_WORDS && problems.size() < 8; ++w) {
      const std::uint32_t address = WINDOW + 4 * w;
      const Word got = window[w];
      if (expected[w]) {
        if (got != *expected[w]) {
          problems.push_back("tile " + std::to_string(tile) + ", window word " + std::to_string(w) +
                             ": wrong word");
        }
      } else if (got != untouched(tile, w) &&
                 !(address >= scratch.address && address < scratch.address + scratch.bytes)) {
        problems.push_back("tile " + std::to_string(tile) + ", window word " + std::to_string(w) +
                           ": written outside the destination and the scratch");
      }
    }
  }
  return problems;
}

}  // namespace corvex::collective_test
