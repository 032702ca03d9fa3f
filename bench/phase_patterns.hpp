// The exchange patterns of the phase benchmarks, which the emulator's tests run too: common
// collectives over the 1472 tiles, each transfer reading its own words and writing where no other
// transfer to the same tile writes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "corvex/phase.hpp"

namespace corvex::patterns {

inline constexpr std::uint16_t TILES = 1472;
inline constexpr std::uint32_t SOURCE = 0x10000;
inline constexpr std::uint32_t WINDOW = 0x50000;

// Raw engine output only: the standard fixes it, unlike the distributions, so every standard
// library draws the same patterns.
class Draw {
 public:
  explicit Draw(std::uint32_t seed) : engine_{seed} {}
  std::uint32_t below(std::uint32_t bound) { return static_cast<std::uint32_t>(engine_() % bound); }

  // `size` distinct tiles other than `except`.
  std::vector<std::uint16_t> tiles(std::size_t size, std::uint16_t except) {
    std::vector<std::uint16_t> all;
    for (std::uint16_t t = 0; t < TILES; ++t) {
      if (t != except) all.push_back(t);
    }
    for (std::size_t i = 0; i < size; ++i) {
      std::swap(all[i], all[i + below(static_cast<std::uint32_t>(all.size() - i))]);
    }
    all.resize(size);
    return all;
  }

 private:
  std::mt19937_64 engine_;
};

inline Transfer transfer(std::uint16_t sender, std::vector<std::uint16_t> receivers,
                         std::uint32_t count, std::uint32_t source_word,
                         std::uint32_t window_word) {
  return {sender, std::move(receivers), count, SOURCE + 4 * source_word, WINDOW + 4 * window_word};
}

// Gives each transfer the lowest window word at which none of its receivers receives anything
// else in the same step (step_of(j) for transfer j), in transfer order, so that no two transfers
// of a step write the same word of a tile. A transfer whose receivers leave no such start in the
// window keeps the one it has.
template <class StepOf>
void separate_destinations(std::vector<Transfer>& transfers, StepOf step_of) {
  constexpr std::uint32_t LAST_START = 0x1FFF;  // the window's last word
  // Per step and tile: the window words taken, as [from, to).
  std::vector<std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>>> taken;
  for (std::size_t j = 0; j < transfers.size(); ++j) {
    Transfer& t = transfers[j];
    const std::size_t step = step_of(j);
    if (taken.size() <= step)
      taken.resize(step + 1,
                   std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>>(TILES));
    auto& tiles = taken[step];
    std::uint32_t start = 0;
    for (bool moved = true; moved && start <= LAST_START;) {
      moved = false;
      for (const std::uint16_t r : t.receivers) {
        for (const auto& [from, to] : tiles[r]) {
          if (start < to && from < start + t.count) {
            start = to;
            moved = true;
          }
        }
      }
    }
    if (start > LAST_START) continue;
    t.destination_address = WINDOW + 4 * start;
    for (const std::uint16_t r : t.receivers) tiles[r].emplace_back(start, start + t.count);
  }
}

// Each tile sends 64 words to both its neighbours in logical order.
inline std::vector<Transfer> ring() {
  std::vector<Transfer> transfers;
  for (std::uint16_t t = 0; t < TILES; ++t) {
    transfers.push_back(transfer(t, {static_cast<std::uint16_t>((t + 1) % TILES)}, 64, 0, 0));
    transfers.push_back(
        transfer(t, {static_cast<std::uint16_t>((t + TILES - 1) % TILES)}, 64, 0, 64));
  }
  return transfers;
}

// Tiles 0-63 each send 32 words of their own to every other.
inline std::vector<Transfer> all_to_all() {
  std::vector<Transfer> transfers;
  for (std::uint16_t from = 0; from < 64; ++from) {
    for (std::uint16_t to = 0; to < 64; ++to) {
      if (from != to) transfers.push_back(transfer(from, {to}, 32, 32u * to, 32u * from));
    }
  }
  return transfers;
}

// A 46 x 32 torus of all tiles (tile y * 46 + x); each sends 128 words to its four neighbours.
inline std::vector<Transfer> halo() {
  constexpr int WIDTH = 46;
  constexpr int HEIGHT = 32;
  const auto at = [](int x, int y) {
    return static_cast<std::uint16_t>(((y + HEIGHT) % HEIGHT) * WIDTH + (x + WIDTH) % WIDTH);
  };
  std::vector<Transfer> transfers;
  for (int y = 0; y < HEIGHT; ++y) {
    for (int x = 0; x < WIDTH; ++x) {
      const int dx[] = {1, -1, 0, 0};
      const int dy[] = {0, 0, 1, -1};
      for (std::uint32_t d = 0; d < 4; ++d) {
        transfers.push_back(
            transfer(at(x, y), {at(x + dx[d], y + dy[d])}, 128, 128 * d, 128 * (d ^ 1)));
      }
    }
  }
  return transfers;
}

// A random permutation of all tiles without fixed points: 1024 words each.
inline std::vector<Transfer> permutation() {
  Draw draw(20240611);
  std::vector<std::uint16_t> target(TILES);
  for (std::uint16_t t = 0; t < TILES; ++t) target[t] = t;
  for (std::uint32_t i = TILES - 1; i > 0; --i) std::swap(target[i], target[draw.below(i + 1)]);
  for (std::uint16_t t = 0; t < TILES; ++t) {
    if (target[t] == t) std::swap(target[t], target[(t + 1) % TILES]);
  }
  std::vector<Transfer> transfers;
  for (std::uint16_t t = 0; t < TILES; ++t)
    transfers.push_back(transfer(t, {target[t]}, 1024, 0, 0));
  return transfers;
}

// 100 distinct senders, each to 12 random tiles: 100 words.
inline std::vector<Transfer> multicast_groups() {
  Draw draw(7);
  const std::vector<std::uint16_t> senders = draw.tiles(100, TILES);
  std::vector<Transfer> transfers;
  for (std::uint32_t g = 0; g < senders.size(); ++g) {
    transfers.push_back(transfer(senders[g], draw.tiles(12, senders[g]), 100, 0, 0));
  }
  separate_destinations(transfers, [](std::size_t) { return std::size_t{0}; });
  return transfers;
}

// Tile 0 to every other tile: 256 words.
inline std::vector<Transfer> broadcast() {
  std::vector<std::uint16_t> others;
  for (std::uint16_t t = 1; t < TILES; ++t) others.push_back(t);
  return {transfer(0, others, 256, 0, 0)};
}

// Every tile to every other tile by multicast: 4 words each, 2,165,312 receives.
inline std::vector<Transfer> all_gather() {
  std::vector<Transfer> transfers;
  for (std::uint16_t t = 0; t < TILES; ++t) {
    std::vector<std::uint16_t> others;
    for (std::uint16_t r = 0; r < TILES; ++r) {
      if (r != t) others.push_back(r);
    }
    transfers.push_back(transfer(t, std::move(others), 4, 0, 4u * t));
  }
  return transfers;
}

// 2048 transfers of 1 to 4148 words (log-uniform), each to 1 to 4 random tiles: long enough
// that the phase needs several steps.
inline std::vector<Transfer> mixed() {
  Draw draw(4148);
  std::vector<Transfer> transfers;
  for (std::uint32_t i = 0; i < 2048; ++i) {
    const auto sender = static_cast<std::uint16_t>(draw.below(TILES));
    const std::size_t fan_out = draw.below(2) == 0 ? 1 : 2 + draw.below(3);
    const double unit = static_cast<double>(draw.below(1u << 20)) / (1u << 20);
    const auto count = static_cast<std::uint32_t>(
        std::clamp(std::lround(std::exp(unit * std::log(4148.0))), 1L, 4148L));
    transfers.push_back(transfer(sender, draw.tiles(fan_out, sender), count, 0, 0));
  }
  // Some tiles receive more than the window holds, but not within one step. The step each
  // transfer lands in does not depend on the addresses, so a first compile tells it.
  const auto phase = compile_phase(Topology::c600(), transfers);
  separate_destinations(
      transfers, [&](std::size_t j) { return phase ? phase->placements[j].step : std::size_t{0}; });
  return transfers;
}

struct Pattern {
  const char* name;
  const char* description;  // the label of its benchmarks, a row of the docs' table
  std::vector<Transfer> (*make)();
};

inline const Pattern PATTERNS[] = {
    {"ring", "ring both ways, 1472 tiles, 64 words", ring},
    {"all_to_all", "all-to-all, 64 tiles, 32 words", all_to_all},
    {"halo", "halo 46 x 32 torus, 128 words", halo},
    {"permutation", "random permutation, 1024 words", permutation},
    {"multicast_groups", "multicast groups, 100 x 12, 100 words", multicast_groups},
    {"broadcast", "broadcast to 1471 tiles, 256 words", broadcast},
    {"all_gather", "all-gather, 1472 tiles, 4 words", all_gather},
    {"mixed", "mixed 1..4148 words, 2048 transfers", mixed},
};

}  // namespace corvex::patterns
