// The reference phases' generator: each instance draws its tiles and counts from a seed made of
// its name, so adding an instance changes no other.
#include "instances.hpp"

#include <random>
#include <utility>

namespace corvex::phase_reference {

namespace {

constexpr std::uint16_t TILES = 1472;
constexpr std::uint32_t SOURCE = 0x10000;
constexpr std::uint32_t WINDOW = 0x50000;
constexpr std::uint32_t MOST_WORDS = 300;

// Raw engine output only: the standard fixes it, unlike the distributions.
class Draw {
 public:
  explicit Draw(std::uint64_t seed) : engine_{seed} {}
  std::uint32_t below(std::uint32_t bound) { return static_cast<std::uint32_t>(engine_() % bound); }

  // `size` distinct tiles of the chip, in drawn order.
  std::vector<std::uint16_t> scattered_tiles(std::size_t size) {
    std::vector<std::uint16_t> all(TILES);
    for (std::uint16_t t = 0; t < TILES; ++t) all[t] = t;
    for (std::size_t i = 0; i < size; ++i) {
      std::swap(all[i], all[i + below(static_cast<std::uint32_t>(TILES - i))]);
    }
    all.resize(size);
    return all;
  }
  // `size` tiles in a row of logical numbers, from a drawn first one.
  std::vector<std::uint16_t> adjacent_tiles(std::size_t size) {
    const std::uint32_t first = below(static_cast<std::uint32_t>(TILES - size));
    std::vector<std::uint16_t> tiles(size);
    for (std::size_t i = 0; i < size; ++i) tiles[i] = static_cast<std::uint16_t>(first + i);
    return tiles;
  }
  // A shuffled copy of `items`.
  template <class T>
  std::vector<T> shuffled(std::vector<T> items) {
    for (std::size_t i = items.size(); i > 1; --i) {
      std::swap(items[i - 1], items[below(static_cast<std::uint32_t>(i))]);
    }
    return items;
  }

 private:
  std::mt19937_64 engine_;
};

// How an instance picks its tiles and word counts.
enum class Tiles { adjacent, scattered };
struct Shape {
  std::size_t tiles;
  Tiles where;
  std::uint32_t words;  // every transfer's count, or 0 for counts drawn from 1 to MOST_WORDS
};

// "<family>/<tiles>-<adjacent|scattered>-<mixed|w<words>>", and "-<transfers>x" when the shape
// does not fix the number of transfers. Appended piece by piece: GCC 12 warns wrongly
// (-Wrestrict) about some concatenations of literals and temporaries.
std::string instance_name(const std::string& family, const Shape& shape, std::size_t transfers) {
  std::string name = family;
  name += '/';
  name += std::to_string(shape.tiles);
  name += shape.where == Tiles::adjacent ? "-adjacent" : "-scattered";
  if (shape.words == 0) {
    name += "-mixed";
  } else {
    name += "-w";
    name += std::to_string(shape.words);
  }
  if (transfers != 0) {
    name += '-';
    name += std::to_string(transfers);
    name += 'x';
  }
  return name;
}

// Builds the transfers of one instance, giving each its own source and destination words.
class Builder {
 public:
  Builder(Draw& draw, std::uint32_t words) : draw_{draw}, words_{words} {}

  void add(std::uint16_t sender, std::vector<std::uint16_t> receivers) {
    const std::uint32_t count = words_ != 0 ? words_ : 1 + draw_.below(MOST_WORDS);
    transfers_.push_back(
        {sender, std::move(receivers), count, SOURCE + 4 * next_word_, WINDOW + 4 * next_word_});
    next_word_ += count;
  }
  std::vector<Transfer> take() && { return std::move(transfers_); }

 private:
  Draw& draw_;
  std::uint32_t words_;
  std::uint32_t next_word_ = 0;
  std::vector<Transfer> transfers_;
};

std::vector<std::uint16_t> tiles_of(Draw& draw, const Shape& shape) {
  return shape.where == Tiles::adjacent ? draw.adjacent_tiles(shape.tiles)
                                        : draw.scattered_tiles(shape.tiles);
}

// Tile i sends to tile i + 1, and with both_ways also to tile i - 1, around the ring.
std::vector<Transfer> ring(Draw& draw, const Shape& shape, bool both_ways) {
  const std::vector<std::uint16_t> tiles = tiles_of(draw, shape);
  const std::size_t n = tiles.size();
  Builder builder(draw, shape.words);
  for (std::size_t i = 0; i < n; ++i) {
    builder.add(tiles[i], {tiles[(i + 1) % n]});
    if (both_ways) builder.add(tiles[i], {tiles[(i + n - 1) % n]});
  }
  return std::move(builder).take();
}

// A permutation of the tiles without fixed points, in random cycles.
std::vector<Transfer> permutation(Draw& draw, const Shape& shape) {
  const std::vector<std::uint16_t> tiles = tiles_of(draw, shape);
  std::vector<std::size_t> target(tiles.size());
  for (std::size_t i = 0; i < target.size(); ++i) target[i] = i;
  target = draw.shuffled(std::move(target));
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (target[i] == i) std::swap(target[i], target[(i + 1) % target.size()]);
  }
  Builder builder(draw, shape.words);
  for (std::size_t i = 0; i < tiles.size(); ++i) builder.add(tiles[i], {tiles[target[i]]});
  return std::move(builder).take();
}

// `transfers` point-to-point transfers between random pairs of the tiles.
std::vector<Transfer> random_pairs(Draw& draw, const Shape& shape, std::size_t transfers) {
  const std::vector<std::uint16_t> tiles = tiles_of(draw, shape);
  const auto n = static_cast<std::uint32_t>(tiles.size());
  Builder builder(draw, shape.words);
  for (std::size_t j = 0; j < transfers; ++j) {
    const std::uint32_t from = draw.below(n);
    const std::uint32_t to = (from + 1 + draw.below(n - 1)) % n;
    builder.add(tiles[from], {tiles[to]});
  }
  return std::move(builder).take();
}

// `transfers` multicasts among the tiles, each from a random tile to 2 to 4 others.
std::vector<Transfer> multicast_groups(Draw& draw, const Shape& shape, std::size_t transfers) {
  const std::vector<std::uint16_t> tiles = tiles_of(draw, shape);
  Builder builder(draw, shape.words);
  for (std::size_t j = 0; j < transfers; ++j) {
    std::vector<std::uint16_t> group = draw.shuffled(tiles);
    group.resize(3 + draw.below(3));
    const std::uint16_t sender = group.front();
    group.erase(group.begin());
    builder.add(sender, std::move(group));
  }
  return std::move(builder).take();
}

constexpr std::uint32_t MIXED = 0;

// FNV-1a of an instance's name: its seed.
std::uint64_t name_hash(const std::string& name) {
  std::uint64_t hash = 0xCBF29CE484222325ULL;
  for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3ULL;
  return hash;
}

}  // namespace

std::vector<std::string> families() {
  return {"ring_one_way", "ring_both_ways", "permutation", "random_p2p", "multicast", "odd_cycle"};
}

std::vector<Instance> instances() {
  std::vector<Instance> all;
  const auto add = [&](const std::string& family, const Shape& shape, auto make,
                       std::size_t transfers = 0) {
    std::string name = instance_name(family, shape, transfers);
    Draw draw(name_hash(name));
    all.push_back({family, std::move(name), make(draw, shape)});
  };
  using enum Tiles;

  const auto one_way = [](Draw& d, const Shape& s) { return ring(d, s, false); };
  for (const Shape& s :
       {Shape{4, adjacent, 64}, Shape{5, scattered, MIXED}, Shape{8, adjacent, 128},
        Shape{11, scattered, 64}, Shape{13, scattered, MIXED}, Shape{16, adjacent, MIXED}}) {
    add("ring_one_way", s, one_way);
  }
  const auto both_ways = [](Draw& d, const Shape& s) { return ring(d, s, true); };
  for (const Shape& s :
       {Shape{4, adjacent, 64}, Shape{5, scattered, MIXED}, Shape{6, scattered, 64},
        Shape{7, adjacent, MIXED}, Shape{8, scattered, 256}, Shape{8, adjacent, 64},
        Shape{12, adjacent, 64}, Shape{16, scattered, MIXED}}) {
    add("ring_both_ways", s, both_ways);
  }
  for (std::size_t tiles = 5; tiles <= 12; ++tiles) {
    const Shape s{tiles, scattered, tiles % 2 == 0 ? 100u : MIXED};
    add("permutation", s, permutation);
  }
  for (std::size_t k = 0; k < 10; ++k) {
    const std::size_t transfers = 8 + k * 8 / 9;
    const Shape s{6 + k % 5, k % 3 == 0 ? adjacent : scattered, k % 2 == 0 ? MIXED : 48u};
    add(
        "random_p2p", s,
        [transfers](Draw& d, const Shape& sh) { return random_pairs(d, sh, transfers); },
        transfers);
  }
  for (std::size_t k = 0; k < 9; ++k) {
    const std::size_t transfers = 3 + k % 4;
    const Shape s{6 + k % 6, k % 4 == 1 ? adjacent : scattered, k % 3 == 0 ? 80u : MIXED};
    add(
        "multicast", s,
        [transfers](Draw& d, const Shape& sh) { return multicast_groups(d, sh, transfers); },
        transfers);
  }
  const auto cycle = [](Draw& d, const Shape& s) { return ring(d, s, false); };
  for (const std::size_t tiles : {3u, 5u, 7u}) {
    for (const std::uint32_t words : {64u, 256u, MIXED})
      add("odd_cycle", {tiles, scattered, words}, cycle);
  }
  return all;
}

std::uint64_t fingerprint(std::span<const Transfer> transfers) {
  std::uint64_t print = 0xCBF29CE484222325ULL;
  const auto mix = [&print](std::uint64_t value) { print = (print ^ value) * 0x100000001B3ULL; };
  for (const Transfer& t : transfers) {
    mix(t.sender);
    mix(t.receivers.size());
    for (const std::uint16_t r : t.receivers) mix(r);
    mix(t.count);
    mix(t.source_address);
    mix(t.destination_address);
  }
  return print;
}

}  // namespace corvex::phase_reference
