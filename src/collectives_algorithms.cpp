// The collectives' algorithms: each turns a checked request into the transfers of its phases.
// Gather, scatter and all-gather share one tree of groups of consecutive tiles; broadcast and
// all-to-all have their own.
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <ranges>
#include <tuple>
#include <vector>

#include "collectives_plan.hpp"
#include "route_timing.hpp"

namespace corvex::collective_detail {

namespace {

constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

bool overlaps(std::uint64_t a, std::uint64_t a_bytes, std::uint64_t b, std::uint64_t b_bytes) {
  return a < b + b_bytes && b < a + a_bytes;
}

}  // namespace

Send PlanBuilder::send(std::size_t phase, std::size_t sender,
                       std::span<const std::uint32_t> receivers, std::uint64_t words,
                       std::uint32_t source, std::uint32_t destination,
                       std::span<const Send> after) {
  if (phases_.size() <= phase) phases_.resize(phase + 1);
  std::vector<Transfer>& transfers = phases_[phase];
  const auto first = static_cast<std::uint32_t>(transfers.size());
  if (receivers.empty() || words == 0) return {phase, first, first};

  std::vector<std::uint16_t> receiver_tiles;
  receiver_tiles.reserve(receivers.size());
  for (const std::uint32_t r : receivers) receiver_tiles.push_back(tiles_[r]);
  const std::uint16_t from = tiles_[sender];

  const std::uint64_t count = pieces(words);
  std::uint64_t offset = 0;  // bytes
  for (std::uint64_t k = 0; k < count; ++k) {
    const std::uint64_t piece = words / count + (k < words % count ? 1 : 0);
    Transfer t{from,
               receiver_tiles,
               static_cast<std::uint32_t>(piece),
               static_cast<std::uint32_t>(source + offset),
               static_cast<std::uint32_t>(destination + offset),
               {}};
    // It waits for the transfers of `after` that wrote what it reads on its sender.
    for (const Send& s : after) {
      if (s.phase != phase) continue;
      for (std::uint32_t x = s.first; x < s.end; ++x) {
        const Transfer& p = transfers[x];
        if (overlaps(p.destination_address, std::uint64_t{p.count} * WORD_BYTES, t.source_address,
                     piece * WORD_BYTES) &&
            std::find(p.receivers.begin(), p.receivers.end(), from) != p.receivers.end()) {
          t.depends_on.push_back(x);
        }
      }
    }
    transfers.push_back(std::move(t));
    offset += piece * WORD_BYTES;
  }
  return {phase, first, static_cast<std::uint32_t>(transfers.size())};
}

std::vector<std::vector<Transfer>> PlanBuilder::finish() && {
  std::erase_if(phases_, [](const std::vector<Transfer>& phase) { return phase.empty(); });
  return std::move(phases_);
}

std::uint64_t ScratchSpace::peak() const noexcept {
  return used_.empty() ? 0 : *std::max_element(used_.begin(), used_.end());
}

namespace {

// A group of consecutive places in the list. Unit 0 is the whole tree; the children of a unit
// are consecutive units.
struct Unit {
  std::uint32_t first = 0;  // its first place
  std::uint32_t size = 0;
  std::uint32_t parent = NONE;
  std::uint32_t first_child = 0;
  std::uint32_t children = 0;
  std::uint32_t depth = 0;   // 1 for the parts of the whole
  std::uint32_t height = 0;  // 0 for a single tile
  bool single() const noexcept { return size == 1; }
  bool holds(std::uint32_t place) const noexcept { return place - first < size; }
};

struct Range {
  std::uint32_t first;
  std::uint32_t size;
};

// Appends `parts` consecutive units of near equal size covering `range`, children of `parent`.
void split(std::vector<Unit>& units, Range range, std::uint32_t parts, std::uint32_t parent,
           std::uint32_t depth) {
  std::uint32_t at = range.first;
  for (std::uint32_t i = 0; i < parts; ++i) {
    const std::uint32_t size = range.size / parts + (i < range.size % parts ? 1 : 0);
    units.push_back({at, size, parent, 0, 0, depth, 0});
    at += size;
  }
}

// The tree over `ranges` (the places that take part, in runs): their parts by fanouts[0] shared
// out by size, each part split by the next fanout, down to single tiles.
std::vector<Unit> build_tree(std::span<const Range> ranges, const Fanouts& fanouts) {
  std::uint32_t total = 0;
  for (const Range& r : ranges) total += r.size;
  std::vector<Unit> units{{0, total, NONE, 1, 0, 0, 0}};
  for (const Range& r : ranges) {
    if (r.size == 0) continue;
    std::uint32_t parts = r.size;
    if (!fanouts.empty()) {
      const std::uint64_t share = (std::uint64_t{fanouts[0]} * r.size + total / 2) / total;
      parts = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(share, 1, r.size));
    }
    split(units, r, parts, 0, 1);
  }
  units[0].children = static_cast<std::uint32_t>(units.size() - 1);
  for (std::uint32_t u = 1; u < units.size(); ++u) {
    const Unit unit = units[u];
    if (unit.single()) continue;
    const std::uint32_t parts =
        unit.depth < fanouts.size() ? std::min(fanouts[unit.depth], unit.size) : unit.size;
    units[u].first_child = static_cast<std::uint32_t>(units.size());
    units[u].children = parts;
    split(units, {unit.first, unit.size}, parts, u, unit.depth + 1);
  }
  for (std::uint32_t u = static_cast<std::uint32_t>(units.size()); u-- > 1;) {
    Unit& parent = units[units[u].parent];
    parent.height = std::max(parent.height, units[u].height + 1);
  }
  return units;
}

// Sources of one column group and with the same bit 0 reach every tile after the same time but
// for twice the difference of their rows: a route class. Between two classes, the route times
// to a tile differ by an amount that depends on the tile's column; their spread is how much
// that difference varies over the chip. Multicasts to the same tiles one after the other from
// sources of classes with a small spread follow each other without gaps.
inline constexpr std::uint32_t ROUTE_CLASSES = 32;

constexpr std::uint32_t route_class(std::uint32_t physical) {
  return route::column_group(physical) * 2 + (physical & 1);
}

// The spread between class `from` and every class.
std::array<std::int32_t, ROUTE_CLASSES> route_spreads(std::uint32_t from) {
  auto source_of = [](std::uint32_t c) { return route::source_terms((c >> 1) * 4 + (c & 1)); };
  const route::SourceTerms a = source_of(from);
  std::array<std::int32_t, ROUTE_CLASSES> spreads{};
  for (std::uint32_t c = 0; c < ROUTE_CLASSES; ++c) {
    const route::SourceTerms b = source_of(c);
    std::int32_t low = std::numeric_limits<std::int32_t>::max();
    std::int32_t high = std::numeric_limits<std::int32_t>::min();
    for (std::uint32_t place = 0; place <= route::PLACE_BITS; ++place) {
      const std::int32_t d = route::mux_time_between(a, place) - route::mux_time_between(b, place);
      low = std::min(low, d);
      high = std::max(high, d);
    }
    spreads[c] = high - low;
  }
  return spreads;
}

// Picks the tile that collects a unit's blocks: among `candidates`, the one collecting fewest so
// far; for the parts of the whole, whose collectors send to the same tiles one after the other,
// one whose route class has the least spread from the class with the most tiles; then the one with
// the shortest receives, then the nearest to the unit in the list.
class Collectors {
 public:
  explicit Collectors(const Request& request) : request_(request), taken_(request.size(), 0) {
    std::array<std::uint32_t, ROUTE_CLASSES> tiles_in{};
    for (const std::uint8_t c : request.column) ++tiles_in[route_class(c)];
    const auto anchor = static_cast<std::uint32_t>(
        std::max_element(tiles_in.begin(), tiles_in.end()) - tiles_in.begin());
    spread_ = route_spreads(anchor);
  }

  // `avoid` (the collector of the unit's parent) only when there is no one else.
  template <class Candidates>
  std::uint32_t pick(const Unit& unit, const Candidates& candidates, std::uint32_t avoid) {
    return pick_where(
        unit, candidates, [](std::uint32_t) { return true; }, avoid);
  }
  // The same among the candidates for which `eligible` holds.
  template <class Candidates, class Eligible>
  std::uint32_t pick_where(const Unit& unit, const Candidates& candidates, Eligible eligible,
                           std::uint32_t avoid) {
    auto key = [&](std::uint32_t place) {
      const std::uint32_t distance =
          place < unit.first ? unit.first - place : place - (unit.first + unit.size - 1);
      const std::int32_t spread =
          unit.depth == 1 ? spread_[route_class(request_.column[place])] : 0;
      return std::tuple(place == avoid, taken_[place], spread, request_.phase[place], distance);
    };
    std::uint32_t best = NONE;
    decltype(key(0)) best_key{};
    for (const std::uint32_t place : candidates) {
      if (!eligible(place)) continue;
      const auto k = key(place);
      if (best == NONE || k < best_key) {
        best = place;
        best_key = k;
      }
    }
    if (best != NONE) ++taken_[best];
    return best;
  }

 private:
  const Request& request_;
  std::vector<std::uint32_t> taken_;
  std::array<std::int32_t, ROUTE_CLASSES> spread_{};  // from the class with the most tiles
};

// The phase of a unit's send, for a tree whose sends go up (gather, all-gather: a unit's after
// its parts') or down (scatter: a unit's after its parent's): all in one, or the top level's
// in a phase of its own, last going up and first going down.
std::size_t phase_of(Levels levels, const Unit& unit, bool up) {
  if (levels == Levels::together) return 0;
  return (unit.depth == 1) == up ? 1 : 0;
}

// The first part of a collected unit, which the unit's collector collects itself: it holds the
// part's blocks where the unit's go, so the part need not be passed on. Its collector then
// takes the unit's parts one after the other as they become ready, a binomial tree: the fastest
// way to collect. All-gather does not use it: there the collector would also send every part
// it collects to the unit's other tiles, and the collectors of the top groups would carry the
// most work of all.
bool inherits(const std::vector<Unit>& units, std::uint32_t u) {
  const Unit& unit = units[u];
  return unit.parent != 0 && !unit.single() && units[unit.parent].first_child == u;
}

// The sends that brought a unit's blocks to its holder: those of its parts held elsewhere, and
// for a part held by the same tile, those that brought that part's.
std::vector<Send> brought(const std::vector<Unit>& units, std::uint32_t u,
                          const std::vector<std::uint32_t>& holder, const std::vector<Send>& sent) {
  std::vector<Send> sends;
  const Unit& unit = units[u];
  for (std::uint32_t c = unit.first_child; c < unit.first_child + unit.children; ++c) {
    if (holder[c] == holder[u]) {
      const std::vector<Send> deeper = brought(units, c, holder, sent);
      sends.insert(sends.end(), deeper.begin(), deeper.end());
    } else {
      sends.push_back(sent[c]);
    }
  }
  return sends;
}

// Where each unit's blocks are held for gather and scatter: a single tile's in its own source
// (destination, for scatter), a larger unit's in the scratch of a collector outside it and away
// from the root.
struct Holding {
  std::vector<std::uint32_t> holder;
  std::vector<std::uint32_t> at;
  std::uint64_t scratch_bytes = 0;
};

Holding hold(const Request& request, const std::vector<Unit>& units, std::uint32_t single_at) {
  Holding h{std::vector<std::uint32_t>(units.size(), NONE),
            std::vector<std::uint32_t>(units.size(), request.source), 0};
  ScratchSpace scratch(request);
  Collectors collectors(request);
  h.holder[0] = static_cast<std::uint32_t>(request.root);
  for (std::uint32_t u = 1; u < units.size(); ++u) {
    const Unit& unit = units[u];
    const Unit& parent = units[unit.parent];
    if (unit.single()) {
      h.holder[u] = unit.first;
      h.at[u] = single_at;
    } else if (inherits(units, u)) {
      h.holder[u] = h.holder[unit.parent];
      h.at[u] = h.at[unit.parent] + request.block_offset(unit.first - parent.first);
    } else {
      const std::uint32_t avoid = unit.parent == 0 ? NONE : h.holder[unit.parent];
      // Any tile outside the unit but the root.
      h.holder[u] = collectors.pick_where(
          unit, std::views::iota(std::uint32_t{0}, static_cast<std::uint32_t>(request.size())),
          [&](std::uint32_t p) { return !unit.holds(p) && p != request.root; }, avoid);
      h.at[u] = scratch.take(h.holder[u], std::uint64_t{unit.size} * request.count * WORD_BYTES);
    }
  }
  h.scratch_bytes = scratch.peak();
  return h;
}

Built gather(const Request& request, const std::vector<Unit>& units, Levels levels) {
  PlanBuilder plan(request.tiles);
  const Holding h = hold(request, units, request.source);
  std::vector<Send> sent(units.size());
  // Children before parents: the tree was built parents first.
  for (std::uint32_t u = static_cast<std::uint32_t>(units.size()); u-- > 1;) {
    const Unit& unit = units[u];
    if (inherits(units, u)) continue;
    const Unit& parent = units[unit.parent];
    // The root takes the parts of the whole into its destination.
    const bool to_root = unit.parent == 0;
    const std::uint32_t destination =
        to_root ? request.destination + request.block_offset(unit.first)
                : h.at[unit.parent] + request.block_offset(unit.first - parent.first);
    const std::vector<Send> after = brought(units, u, h.holder, sent);
    sent[u] =
        plan.send(phase_of(levels, unit, true), h.holder[u], std::span(&h.holder[unit.parent], 1),
                  std::uint64_t{unit.size} * request.count, h.at[u], destination, after);
  }
  return {std::move(plan).finish(), h.scratch_bytes};
}

Built scatter(const Request& request, const std::vector<Unit>& units, Levels levels) {
  PlanBuilder plan(request.tiles);
  const Holding h = hold(request, units, request.destination);
  // Per unit: the send that brought its blocks to its holder.
  std::vector<Send> sent(units.size());
  for (std::uint32_t u = 1; u < units.size(); ++u) {
    const Unit& unit = units[u];
    if (inherits(units, u)) {
      sent[u] = sent[unit.parent];
      continue;
    }
    const Unit& parent = units[unit.parent];
    // The root holds every block at its place in its source.
    const std::uint32_t source =
        h.at[unit.parent] +
        request.block_offset(unit.parent == 0 ? unit.first : unit.first - parent.first);
    sent[u] = plan.send(phase_of(levels, unit, false), h.holder[unit.parent],
                        std::span(&h.holder[u], 1), std::uint64_t{unit.size} * request.count,
                        source, h.at[u], std::span(&sent[unit.parent], 1));
  }
  return {std::move(plan).finish(), h.scratch_bytes};
}

// With the top level in a phase of its own, the top groups' pieces go one after the other to
// every tile but the group's own: each tile is idle while its own group's piece goes out. The
// pieces that a top group's tiles need of each other, from the halves down, go into that phase
// too, as far as they fit into that time: the depth of the deepest of them.
std::uint32_t deferred_depth(const Request& request, const std::vector<Unit>& units) {
  const std::uint8_t slowest = *std::max_element(request.phase.begin(), request.phase.end());
  auto receive = [&](std::uint32_t blocks) {
    return RECEIVE_OVERHEAD + slowest + std::uint64_t{blocks} * request.count;
  };
  std::vector<std::uint32_t> largest;  // per depth, the largest unit
  for (std::size_t u = 1; u < units.size(); ++u) {
    if (largest.size() <= units[u].depth) largest.resize(units[u].depth + 1, 0);
    largest[units[u].depth] = std::max(largest[units[u].depth], units[u].size);
  }
  if (largest.size() < 2) return 1;
  const std::uint64_t idle = receive(largest[1]);
  std::uint64_t used = 0;
  std::uint32_t depth = 1;
  while (depth + 1 < largest.size() && largest[depth + 1] > 0 &&
         used + receive(largest[depth + 1]) <= idle) {
    ++depth;
    used += receive(largest[depth]);
  }
  return depth;
}

// Every tile needs every unit but its own. A unit's blocks reach the tiles that need them as one
// piece from the tile that holds them all: a single tile from its source, a larger unit from a
// collector outside it, which gets them as its parts' pieces. The piece for the parent's
// collector, which the collector is waiting for, is a send of its own, so that it need not wait
// until every other tile that needs it has time for it.
Built all_gather(const Request& request, const std::vector<Unit>& units, Levels levels) {
  PlanBuilder plan(request.tiles);
  Collectors collectors(request);
  std::vector<std::uint32_t> holder(units.size(), NONE);
  // Per unit: the tiles other than the parent's collector that get its blocks from its holder.
  std::vector<std::vector<std::uint32_t>> members(units.size());
  for (std::uint32_t u = 1; u < units.size(); ++u) {
    const Unit& unit = units[u];
    const Unit& parent = units[unit.parent];
    // Those who need it: the rest of its parent, and the parent's collector, who collects it.
    std::vector<std::uint32_t> need;
    need.reserve(parent.size);
    for (std::uint32_t p = parent.first; p < parent.first + parent.size; ++p) {
      if (!unit.holds(p)) need.push_back(p);
    }
    if (unit.single()) {
      holder[u] = unit.first;
    } else {
      std::vector<std::uint32_t> candidates = need;
      if (unit.parent != 0) candidates.push_back(holder[unit.parent]);
      holder[u] = collectors.pick(unit, candidates, holder[unit.parent]);
    }
    std::erase(need, holder[u]);
    members[u] = std::move(need);
  }
  auto source_of = [&](const Unit& unit) {
    return unit.single() ? request.source : request.destination + request.block_offset(unit.first);
  };
  // The pieces for the collectors, parts before the whole; then those for the other tiles that
  // need them.
  std::vector<Send> sent(units.size());
  for (std::uint32_t u = static_cast<std::uint32_t>(units.size()); u-- > 1;) {
    const Unit& unit = units[u];
    if (unit.parent == 0 || holder[unit.parent] == holder[u]) continue;
    sent[u] = plan.send(phase_of(levels, unit, true), holder[u], std::span(&holder[unit.parent], 1),
                        std::uint64_t{unit.size} * request.count, source_of(unit),
                        request.destination + request.block_offset(unit.first),
                        brought(units, u, holder, sent));
  }
  const std::uint32_t late = levels == Levels::together ? 0 : deferred_depth(request, units);
  for (std::uint32_t u = static_cast<std::uint32_t>(units.size()); u-- > 1;) {
    const Unit& unit = units[u];
    const std::size_t phase = unit.depth <= late ? 1 : phase_of(levels, unit, true);
    plan.send(phase, holder[u], members[u], std::uint64_t{unit.size} * request.count,
              source_of(unit), request.destination + request.block_offset(unit.first),
              brought(units, u, holder, sent));
  }
  return {std::move(plan).finish(), 0};
}

// The places other than the root, as runs.
std::vector<Range> without_root(const Request& request) {
  const auto root = static_cast<std::uint32_t>(request.root);
  return {{0, root}, {root + 1, static_cast<std::uint32_t>(request.size()) - root - 1}};
}

}  // namespace

Built broadcast_direct(const Request& request) {
  PlanBuilder plan(request.tiles);
  std::vector<std::uint32_t> others;
  for (std::uint32_t p = 0; p < request.size(); ++p) {
    if (p != request.root) others.push_back(p);
  }
  plan.send(0, request.root, others, request.count, request.source, request.destination);
  return {std::move(plan).finish(), 0};
}

Built broadcast_grouped(const Request& request, std::uint32_t groups, Levels levels) {
  PlanBuilder plan(request.tiles);
  const std::vector<Unit> units = build_tree(without_root(request), {groups, 1});
  std::vector<std::uint32_t> leaders;
  for (std::uint32_t u = 1; u <= units[0].children; ++u) {
    const Unit& group = units[u];
    std::uint32_t leader = group.first;
    for (std::uint32_t p = group.first; p < group.first + group.size; ++p) {
      if (request.phase[p] < request.phase[leader]) leader = p;
    }
    leaders.push_back(leader);
  }
  const Send first =
      plan.send(0, request.root, leaders, request.count, request.source, request.destination);
  for (std::uint32_t u = 1; u <= units[0].children; ++u) {
    const Unit& group = units[u];
    std::vector<std::uint32_t> members;
    for (std::uint32_t p = group.first; p < group.first + group.size; ++p) {
      if (p != leaders[u - 1]) members.push_back(p);
    }
    plan.send(levels == Levels::together ? 0 : 1, leaders[u - 1], members, request.count,
              request.destination, request.destination, std::span(&first, 1));
  }
  return {std::move(plan).finish(), 0};
}

Built tree(const Request& request, const Fanouts& fanouts, Levels levels) {
  switch (request.kind) {
    case Collective::gather:
      return gather(request, build_tree(without_root(request), fanouts), levels);
    case Collective::scatter:
      return scatter(request, build_tree(without_root(request), fanouts), levels);
    case Collective::all_gather: {
      const Range all{0, static_cast<std::uint32_t>(request.size())};
      return all_gather(request, build_tree(std::span(&all, 1), fanouts), levels);
    }
    case Collective::broadcast:
    case Collective::all_to_all:
      break;
  }
  return {};
}

Built all_to_all(const Request& request, bool rounds) {
  PlanBuilder plan(request.tiles);
  const auto n = static_cast<std::uint32_t>(request.size());
  auto send = [&](std::uint32_t from, std::uint32_t to) {
    plan.send(0, from, std::span(&to, 1), request.count, request.source + request.block_offset(to),
              request.destination + request.block_offset(from));
  };
  if (rounds) {
    for (std::uint32_t r = 1; r < n; ++r) {
      for (std::uint32_t i = 0; i < n; ++i) send(i, (i + r) % n);
    }
  } else {
    for (std::uint32_t i = 0; i < n; ++i) {
      for (std::uint32_t j = 0; j < n; ++j) {
        if (i != j) send(i, j);
      }
    }
  }
  return {std::move(plan).finish(), 0};
}

}  // namespace corvex::collective_detail
