// Schedules an exchange phase: earliest-fit list scheduling of whole transfers over per-tile busy
// intervals, step by step, from several priority orders, improved by re-ordering.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <numeric>
#include <optional>
#include <span>
#include <vector>

#include "phase_schedule.hpp"

namespace corvex::phase_detail {

namespace {

// ---- Busy intervals --------------------------------------------------------------------------

struct Busy {
  std::int32_t begin;
  std::int32_t end;
};

// The busy intervals of every tile in the step being filled: sorted, disjoint, and merged where
// they touch. Each tile also keeps a bound on its longest gap, so that a role longer than any gap
// goes straight after the tile's last interval. The intervals of all tiles live in one pool, each
// tile's in a slice of its own that moves to a slice twice as large when full; clearing keeps the
// pool's memory, so the passes of a search allocate nothing once the first has run.
class Timelines {
 public:
  explicit Timelines(std::size_t tiles) : lines_(tiles) {}

  void clear() {
    for (const std::uint16_t tile : touched_) lines_[tile] = Line{};
    touched_.clear();
    pool_.clear();
  }

  // The earliest start s' >= start at which the role's interval is free.
  std::int32_t fit(const Role& role, std::int32_t start) const {
    const Line& line = lines_[role.tile];
    std::int32_t begin = role.begin(start);
    if (begin >= line.last_end) return start;
    if (role.length > line.widest_gap) return line.last_end - role.offset;
    const Busy* const first = pool_.data() + line.first;
    const Busy* const last = first + line.size;
    // The first interval that ends after `begin`; the ones before it end in time.
    const Busy* next = std::upper_bound(
        first, last, begin, [](std::int32_t cycle, const Busy& b) { return cycle < b.end; });
    for (; next != last; ++next) {
      if (std::max(begin + role.length, role.min_end) <= next->begin) break;
      begin = std::max(begin, next->end);
    }
    return begin - role.offset;
  }

  void occupy(const Role& role, std::int32_t start) {
    const std::int32_t begin = role.begin(start);
    const std::int32_t end = role.end(start);
    Line& line = lines_[role.tile];
    if (line.size == 0) touched_.push_back(role.tile);
    if (line.size != 0 && begin == line.last_end) {
      pool_[line.first + line.size - 1].end = end;
      line.last_end = end;
      return;
    }
    if (line.size == 0 || begin > line.last_end) {
      line.widest_gap = std::max(line.widest_gap, begin - line.last_end);
      push(line, line.size, Busy{begin, end});
      line.last_end = end;
      return;
    }
    Busy* const first = pool_.data() + line.first;
    Busy* const at =
        std::upper_bound(first, first + line.size, begin,
                         [](std::int32_t cycle, const Busy& b) { return cycle < b.begin; });
    const auto index = static_cast<std::uint32_t>(at - first);
    const bool joins_previous = index != 0 && first[index - 1].end == begin;
    const bool joins_next = index != line.size && first[index].begin == end;
    if (joins_previous && joins_next) {
      first[index - 1].end = first[index].end;
      std::copy(first + index + 1, first + line.size, first + index);
      --line.size;
    } else if (joins_previous) {
      first[index - 1].end = end;
    } else if (joins_next) {
      first[index].begin = begin;
    } else {
      push(line, index, Busy{begin, end});
    }
  }

 private:
  struct Line {
    std::uint32_t first = 0;  // where its slice starts in pool_
    std::uint32_t size = 0;
    std::uint32_t capacity = 0;
    // Where its last interval ends (0 without one), kept beside the intervals so that the
    // common case, a role after all others, reads no interval.
    std::int32_t last_end = 0;
    // At least the longest gap before its last interval, counting the time before the first.
    // Filling a gap leaves it an upper bound.
    std::int32_t widest_gap = 0;
  };

  // The first slice of a tile holds this many intervals.
  static constexpr std::uint32_t FIRST_SLICE = 4;

  // Inserts an interval at `index` of the tile's intervals, moving them to a larger slice first
  // when theirs is full.
  void push(Line& line, std::uint32_t index, Busy busy) {
    if (line.size == line.capacity) {
      const std::uint32_t capacity = std::max(FIRST_SLICE, 2 * line.capacity);
      const auto first = static_cast<std::uint32_t>(pool_.size());
      pool_.resize(pool_.size() + capacity);
      std::copy_n(pool_.begin() + line.first, line.size, pool_.begin() + first);
      line.first = first;
      line.capacity = capacity;
    }
    Busy* const intervals = pool_.data() + line.first;
    std::copy_backward(intervals + index, intervals + line.size, intervals + line.size + 1);
    intervals[index] = busy;
    ++line.size;
  }

  std::vector<Line> lines_;  // per tile
  std::vector<Busy> pool_;
  std::vector<std::uint16_t> touched_;
};

// ---- One pass --------------------------------------------------------------------------------

// A step that refused this many transfers in a row is full: the rest wait for the next step
// without being tried, which keeps a long phase from costing steps x transfers. Enough refusals
// that every tile can have stopped a few transfers first.
constexpr std::size_t refusals_before_a_step_is_full(std::size_t tiles) noexcept {
  constexpr std::size_t PER_TILE = 4;
  constexpr std::size_t AT_LEAST = 64;
  return PER_TILE * tiles + AT_LEAST;
}

// Places transfers in a given order: each at the earliest start in the current step at which
// all its roles are free; a transfer that does not fit before the 4095 limits waits for the next
// step, which starts once every transfer has been tried. Every step places at least its first
// transfer: a validated transfer fits an empty step at its earliest start, since its tiles are
// distinct and its earliest start is at most its latest.
//
// With dependencies, the order is first made to list every transfer after its prerequisites. A
// transfer whose prerequisite waits for a later step waits too; one whose prerequisite is in
// the step starts after the prerequisite's receive on its sender has ended. Each step still
// places its first transfer, whose prerequisites all lie in earlier steps.
class Placer {
 public:
  explicit Placer(const Model& model)
      : model_{model},
        timelines_{model.tile_count},
        blocker_(model.size(), SEND_ROLE),
        give_up_after_{refusals_before_a_step_is_full(model.tile_count)} {
    if (model.has_dependencies()) placed_in_.resize(model.size());
  }

  Schedule run(std::span<const std::uint32_t> order) {
    Schedule schedule;
    schedule.step.assign(model_.size(), 0);
    schedule.start.assign(model_.size(), 0);
    std::vector<std::uint32_t> remaining =
        model_.has_dependencies() ? after_prerequisites(order)
                                  : std::vector<std::uint32_t>(order.begin(), order.end());
    std::fill(placed_in_.begin(), placed_in_.end(), NOT_PLACED);
    std::vector<std::uint32_t> waiting;
    while (!remaining.empty()) {
      timelines_.clear();
      waiting.clear();
      const auto step = static_cast<std::uint32_t>(schedule.horizons.size());
      std::int32_t horizon = 0;
      std::size_t failures = 0;
      for (const std::uint32_t transfer : remaining) {
        if (failures >= give_up_after_) {
          waiting.push_back(transfer);
          continue;
        }
        const std::optional<std::int32_t> earliest = earliest_start(schedule, transfer, step);
        if (!earliest) {
          waiting.push_back(transfer);
          continue;
        }
        const std::optional<std::int32_t> start = place(transfer, *earliest);
        if (!start) {
          waiting.push_back(transfer);
          ++failures;
          continue;
        }
        failures = 0;
        schedule.step[transfer] = step;
        schedule.start[transfer] = *start;
        if (!placed_in_.empty()) placed_in_[transfer] = step;
        horizon = std::max(horizon, model_.end(transfer, *start));
      }
      schedule.horizons.push_back(static_cast<std::uint32_t>(horizon));
      schedule.total += static_cast<std::uint32_t>(horizon);
      remaining.swap(waiting);
    }
    return schedule;
  }

 private:
  static constexpr std::uint32_t NOT_PLACED = std::numeric_limits<std::uint32_t>::max();

  // The earliest start its prerequisites allow in this step, or nothing while one of them waits.
  std::optional<std::int32_t> earliest_start(const Schedule& schedule, std::uint32_t transfer,
                                             std::uint32_t step) const {
    std::int32_t earliest = model_.timing[transfer].earliest_start;
    for (const Prerequisite& p : model_.prerequisites_of(transfer)) {
      if (placed_in_[p.transfer] == NOT_PLACED) return std::nullopt;
      if (placed_in_[p.transfer] == step) {
        earliest = std::max(earliest, schedule.start[p.transfer] + p.ready + 1);
      }
    }
    return earliest;
  }

  // The order with every transfer after its prerequisites and otherwise as close to `order` as
  // that allows: next comes, of the transfers whose prerequisites are listed, the one that
  // `order` lists first.
  std::vector<std::uint32_t> after_prerequisites(std::span<const std::uint32_t> order) const {
    const std::size_t n = order.size();
    std::vector<std::uint32_t> position(n);
    for (std::size_t k = 0; k < n; ++k) position[order[k]] = static_cast<std::uint32_t>(k);
    std::vector<std::uint32_t> unlisted(n);  // per transfer: prerequisites not yet listed
    std::vector<std::uint32_t> ready;        // a min-heap of positions
    for (std::size_t j = 0; j < n; ++j) {
      unlisted[j] = static_cast<std::uint32_t>(model_.prerequisites_of(j).size());
      if (unlisted[j] == 0) ready.push_back(position[j]);
    }
    std::make_heap(ready.begin(), ready.end(), std::greater<>{});
    std::vector<std::uint32_t> listed;
    listed.reserve(n);
    while (!ready.empty()) {
      std::pop_heap(ready.begin(), ready.end(), std::greater<>{});
      const std::uint32_t j = order[ready.back()];
      ready.pop_back();
      listed.push_back(j);
      for (const std::uint32_t d : model_.dependents.of(j)) {
        if (--unlisted[d] == 0) {
          ready.push_back(position[d]);
          std::push_heap(ready.begin(), ready.end(), std::greater<>{});
        }
      }
    }
    return listed;
  }

  // Finds the earliest start from `earliest` on at which every role fits, trying first the role
  // that stopped this transfer last time, and occupies it. Nothing when the start would pass
  // latest_start.
  std::optional<std::int32_t> place(std::uint32_t transfer, std::int32_t earliest) {
    const Timing& timing = model_.timing[transfer];
    const auto roles = static_cast<std::uint32_t>(model_.roles(transfer));
    std::int32_t start = earliest;
    std::uint32_t role = blocker_[transfer];
    // Cycles through the roles from the blocker on until every one fits at `start`.
    for (std::uint32_t settled = 0; settled < roles;) {
      const std::int32_t fitted = timelines_.fit(model_.role(transfer, role), start);
      if (fitted > timing.latest_start) {
        blocker_[transfer] = role;
        return std::nullopt;
      }
      if (fitted != start) {
        start = fitted;
        blocker_[transfer] = role;
        settled = 1;
      } else {
        ++settled;
      }
      role = role + 1 == roles ? SEND_ROLE : role + 1;
    }
    for (std::uint32_t r = 0; r < roles; ++r) timelines_.occupy(model_.role(transfer, r), start);
    return start;
  }

  const Model& model_;
  Timelines timelines_;
  std::vector<std::uint32_t> blocker_;  // per transfer: the role that last stopped it
  std::size_t give_up_after_;
  std::vector<std::uint32_t> placed_in_;  // with dependencies only: each transfer's step so far
};

// ---- Orders ----------------------------------------------------------------------------------

using Order = std::vector<std::uint32_t>;

// Busiest tiles first: by the load of the transfer's most loaded tile, then longest first.
Order busiest_first(const Model& model) {
  std::vector<std::uint64_t> load(model.tile_count, 0);
  const std::size_t n = model.timing.size();
  for (std::size_t j = 0; j < n; ++j) {
    const Transfer& t = model.transfers[j];
    load[t.sender] += model.timing[j].count + 1;
    for (const std::uint16_t r : t.receivers) {
      load[r] += static_cast<std::uint64_t>(model.receive_length(r, t.count));
    }
  }
  std::vector<std::uint64_t> key(n, 0);
  for (std::size_t j = 0; j < n; ++j) {
    const Transfer& t = model.transfers[j];
    std::uint64_t most = load[t.sender];
    for (const std::uint16_t r : t.receivers) most = std::max(most, load[r]);
    key[j] = most;
  }
  Order order(n);
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    if (key[a] != key[b]) return key[a] > key[b];
    return model.timing[a].count > model.timing[b].count;
  });
  return order;
}

// The transfers touching each tile, sends first, each group in input order.
using Incidence = detail::Buckets<std::uint32_t>;

Incidence incidence(const Model& model) {
  return Incidence(model.tile_count, [&](auto emit) {
    for (std::size_t j = 0; j < model.size(); ++j) {
      emit(model.transfers[j].sender, static_cast<std::uint32_t>(j));
    }
    for (std::size_t j = 0; j < model.size(); ++j) {
      for (const std::uint16_t r : model.transfers[j].receivers) {
        emit(r, static_cast<std::uint32_t>(j));
      }
    }
  });
}

// The transfers in the order of walks through the tiles: from a tile, take its first transfer
// not yet taken and go on from the tile at its other end. Transfers that share a tile then sit
// close together, so a greedy colouring alternates along paths and cycles.
Order walk_order(const Model& model, const Incidence& in) {
  std::vector<std::size_t> next(model.tile_count, 0);  // per tile: its next transfer to look at
  std::vector<bool> taken(model.size(), false);
  Order order;
  order.reserve(model.size());
  for (std::size_t root = 0; root < model.tile_count; ++root) {
    std::size_t tile = root;
    for (;;) {
      const std::span<const std::uint32_t> touching = in.of(tile);
      while (next[tile] < touching.size() && taken[touching[next[tile]]]) ++next[tile];
      if (next[tile] == touching.size()) break;
      const std::uint32_t j = touching[next[tile]];
      taken[j] = true;
      order.push_back(j);
      const Transfer& t = model.transfers[j];
      tile = tile == t.sender ? t.receivers.front() : t.sender;
    }
  }
  return order;
}

// Sets of small numbers per tile, as bitmaps: the first 64 numbers of every tile in one flat
// array, larger ones (rare: a tile in more than 64 rounds) in bitmaps made when first needed.
class ColourSets {
 public:
  explicit ColourSets(std::size_t tiles) : low_(tiles, 0) {}
  void add(std::uint16_t tile, std::uint32_t colour) {
    if (colour < 64) {
      low_[tile] |= std::uint64_t{1} << colour;
      return;
    }
    if (high_.empty()) high_.resize(low_.size());
    std::vector<std::uint64_t>& b = high_[tile];
    const std::uint32_t word = colour / 64 - 1;
    if (b.size() <= word) b.resize(word + 1, 0);
    b[word] |= std::uint64_t{1} << (colour % 64);
  }
  // ORs the tile's set into `used`, which has at least one word.
  void gather(std::uint16_t tile, std::vector<std::uint64_t>& used) const {
    used[0] |= low_[tile];
    if (high_.empty()) return;
    const std::vector<std::uint64_t>& b = high_[tile];
    if (used.size() < b.size() + 1) used.resize(b.size() + 1, 0);
    for (std::size_t w = 0; w < b.size(); ++w) used[w + 1] |= b[w];
  }

 private:
  std::vector<std::uint64_t> low_;
  std::vector<std::vector<std::uint64_t>> high_;
};

std::uint32_t first_free(const std::vector<std::uint64_t>& used) {
  for (std::size_t w = 0; w < used.size(); ++w) {
    if (~used[w] != 0) {
      return static_cast<std::uint32_t>(w * 64 +
                                        static_cast<std::size_t>(std::countr_one(used[w])));
    }
  }
  return static_cast<std::uint32_t>(used.size() * 64);
}

// Rounds: a greedy colouring of the transfers in walk order, each taking the smallest colour
// that none of its tiles has taken (undirected) or that its sender has not sent in and none of
// its receivers has received in (directed); the transfers ordered by colour. For regular
// point-to-point patterns these are the classic round-based schedules.
Order round_order(const Model& model, const Order& walk, const Order& busiest, bool directed) {
  ColourSets sends(model.tile_count);
  ColourSets receives(directed ? model.tile_count : 0);
  ColourSets& received = directed ? receives : sends;
  std::vector<std::uint32_t> colour(model.timing.size(), 0);
  std::vector<std::uint64_t> used;
  for (const std::uint32_t j : walk) {
    const Transfer& t = model.transfers[j];
    used.assign(1, 0);
    sends.gather(t.sender, used);
    for (const std::uint16_t r : t.receivers) received.gather(r, used);
    colour[j] = first_free(used);
    sends.add(t.sender, colour[j]);
    for (const std::uint16_t r : t.receivers) received.add(r, colour[j]);
  }
  // The busiest-first order, colour by colour.
  const std::uint32_t colours =
      colour.empty() ? 0 : *std::max_element(colour.begin(), colour.end()) + 1;
  const detail::Buckets<std::uint32_t> by_colour(colours, [&](auto emit) {
    for (const std::uint32_t j : busiest) emit(colour[j], j);
  });
  return Order(by_colour.all().begin(), by_colour.all().end());
}

// An order's fingerprint, so that an order already tried is not tried again.
std::uint64_t fingerprint(const Order& order) {
  std::uint64_t print = 0xCBF29CE484222325ULL;
  for (const std::uint32_t j : order) print = (print ^ j) * 0x100000001B3ULL;
  return print;
}

// ---- Improvement -----------------------------------------------------------------------------

// The transfers that end at their step's horizon go first, the others keep their order.
Order critical_first(const Model& model, const Schedule& schedule, const Order& order) {
  Order front;
  Order back;
  for (const std::uint32_t j : order) {
    const bool critical = static_cast<std::uint32_t>(model.end(j, schedule.start[j])) ==
                          schedule.horizons[schedule.step[j]];
    (critical ? front : back).push_back(j);
  }
  front.insert(front.end(), back.begin(), back.end());
  return front;
}

// How many passes the search may make: about as much work as planning every transfer once,
// at least one pass per candidate order that is tried.
std::size_t pass_budget(const Model& model) {
  const std::size_t transfers = model.timing.size();
  const std::size_t roles = model.routes.size();
  // A multicast call costs about as much as placing 16 roles; a planned row about a quarter of
  // placing one.
  const std::size_t planning = 16 * transfers + roles / 4;
  const std::size_t pass = transfers + roles;
  return std::clamp<std::size_t>(planning / pass, 1, 24);
}

// Colouring ORs a tile's colour bitmap into the transfer's for every role, so with hundreds of
// transfers on a tile (wide multicasts, as in an all-gather) it costs more than several passes;
// it is left out there.
bool rounds_affordable(const Incidence& in) {
  constexpr std::size_t MOST_PER_TILE = 255;
  for (std::size_t tile = 0; tile < in.keys(); ++tile) {
    if (in.of(tile).size() > MOST_PER_TILE) return false;
  }
  return true;
}

}  // namespace

Schedule schedule(const Model& model, PhaseEffort /*effort*/) {
  Placer placer(model);
  std::size_t passes = pass_budget(model);
  std::optional<Schedule> best;
  Order best_order;
  std::vector<std::uint64_t> tried;  // fingerprints of the orders tried
  const auto attempt = [&](Order order) {
    const std::uint64_t print = fingerprint(order);
    if (passes == 0 || std::find(tried.begin(), tried.end(), print) != tried.end()) return;
    tried.push_back(print);
    --passes;
    Schedule candidate = placer.run(order);
    if (!best || candidate.total < best->total) {
      best = std::move(candidate);
      best_order = std::move(order);
    }
  };

  const Order busiest = busiest_first(model);
  attempt(busiest);
  if (passes > 0) {
    const Incidence in = incidence(model);
    if (rounds_affordable(in)) {
      const Order walk = walk_order(model, in);
      attempt(round_order(model, walk, busiest, false));
      attempt(round_order(model, walk, busiest, true));
    }
  }
  Order input(model.timing.size());
  std::iota(input.begin(), input.end(), 0u);
  attempt(std::move(input));
  while (passes > 0) {
    const std::uint64_t before = best->total;
    attempt(critical_first(model, *best, best_order));
    if (best->total == before) break;
  }
  return best ? std::move(*best) : Schedule{};
}

}  // namespace corvex::phase_detail
