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
#include <unordered_set>
#include <vector>

#include "phase_schedule.hpp"

namespace corvex::phase_detail {

namespace {

// ---- Busy intervals --------------------------------------------------------------------------

// No transfer: what a fit reports when nothing moved it.
constexpr std::uint32_t NO_TRANSFER = std::numeric_limits<std::uint32_t>::max();

// A busy interval and the transfer whose role ends it.
struct Busy {
  std::int32_t begin;
  std::int32_t end;
  std::uint32_t ender;
};

// Where a role fits: its transfer's earliest start from a given one on, and the transfer whose
// role ends where it then begins (NO_TRANSFER when the start did not move).
struct Fit {
  std::int32_t start;
  std::uint32_t after;
};

// The busy intervals of every tile in the step being filled: sorted, disjoint, and merged where
// they touch. Each tile also keeps a bound on its longest gap, so that a role longer than any gap
// goes straight after the tile's last interval. The intervals of all tiles live in one pool, each
// tile's in a slice of its own that moves to a slice twice as large when full; clearing keeps the
// pool's memory, so the passes of a search allocate nothing once the first has run.
class Timelines {
 public:
  explicit Timelines(std::size_t tiles) : lines_(tiles), pool_(FIRST_SLICE * tiles) {
    touched_.reserve(tiles);
  }

  // The intervals that fits have walked past so far.
  std::uint64_t walked() const noexcept { return walked_; }

  void clear() {
    for (const std::uint16_t tile : touched_) lines_[tile] = Line{};
    touched_.clear();
    pool_used_ = 0;
  }

  // The earliest start s' >= start at which the role's interval is free.
  Fit fit(const Role& role, std::int32_t start) {
    const Line& line = lines_[role.tile];
    std::int32_t begin = role.begin(start);
    if (begin >= line.last_end) return {start, NO_TRANSFER};
    const Busy* const first = pool_.data() + line.first;
    const Busy* const last = first + line.size;
    if (role.length > line.widest_gap) return {line.last_end - role.offset, last[-1].ender};
    // The first interval that ends after `begin`; the ones before it end in time.
    const Busy* next = std::upper_bound(
        first, last, begin, [](std::int32_t cycle, const Busy& b) { return cycle < b.end; });
    std::uint32_t after = NO_TRANSFER;
    // Each interval from `next` on ends after `begin`: one that the role overlaps moves it to
    // its end.
    const Busy* const walk = next;
    for (; next != last; ++next) {
      if (std::max(begin + role.length, role.min_end) <= next->begin) break;
      begin = next->end;
      after = next->ender;
    }
    walked_ += static_cast<std::uint64_t>(next - walk);
    return {begin - role.offset, after};
  }

  // Marks the role of `transfer` busy from `start` on.
  void occupy(const Role& role, std::int32_t start, std::uint32_t transfer) {
    const std::int32_t begin = role.begin(start);
    const std::int32_t end = role.end(start);
    Line& line = lines_[role.tile];
    if (line.size == 0) touched_.push_back(role.tile);
    if (line.size != 0 && begin == line.last_end) {
      pool_[line.first + line.size - 1].end = end;
      pool_[line.first + line.size - 1].ender = transfer;
      line.last_end = end;
      return;
    }
    if (line.size == 0 || begin > line.last_end) {
      line.widest_gap = std::max(line.widest_gap, begin - line.last_end);
      push(line, line.size, Busy{begin, end, transfer});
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
      first[index - 1].ender = first[index].ender;
      std::copy(first + index + 1, first + line.size, first + index);
      --line.size;
    } else if (joins_previous) {
      first[index - 1].end = end;
      first[index - 1].ender = transfer;
    } else if (joins_next) {
      first[index].begin = begin;
    } else {
      push(line, index, Busy{begin, end, transfer});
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
      const std::uint32_t first = pool_used_;
      pool_used_ += capacity;
      // The pool starts with a first slice for every tile and doubles when that is not enough.
      if (pool_used_ > pool_.size())
        pool_.resize(std::max<std::size_t>(pool_used_, 2 * pool_.size()));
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
  std::uint32_t pool_used_ = 0;  // the slices handed out, from the front of pool_
  std::vector<std::uint16_t> touched_;
  std::uint64_t walked_ = 0;  // intervals that fits have walked past, over every pass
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

  // The transfers considered, the roles fitted and occupied and the intervals walked past so far,
  // over every pass: the measure of the search's work.
  std::uint64_t work() const noexcept { return work_ + timelines_.walked(); }

  // Places the transfers in the given order into `schedule`, whose storage it reuses.
  void run(std::span<const std::uint32_t> order, Schedule& schedule) {
    schedule.step.assign(model_.size(), 0);
    schedule.start.assign(model_.size(), 0);
    schedule.after.assign(model_.size(), NO_TRANSFER);
    schedule.horizons.clear();
    schedule.total = 0;
    schedule.sum_of_ends = 0;
    std::vector<std::uint32_t>& remaining = remaining_;
    std::vector<std::uint32_t>& waiting = waiting_;
    if (model_.has_dependencies()) {
      remaining = after_prerequisites(order);
    } else {
      remaining.assign(order.begin(), order.end());
    }
    std::fill(placed_in_.begin(), placed_in_.end(), NOT_PLACED);
    while (!remaining.empty()) {
      timelines_.clear();
      waiting.clear();
      work_ += remaining.size();
      const auto step = static_cast<std::uint32_t>(schedule.horizons.size());
      std::int32_t horizon = 0;
      std::size_t failures = 0;
      for (const std::uint32_t transfer : remaining) {
        if (failures >= give_up_after_) {
          waiting.push_back(transfer);
          continue;
        }
        const std::optional<Fit> earliest = earliest_start(schedule, transfer, step);
        if (!earliest) {
          waiting.push_back(transfer);
          continue;
        }
        const std::optional<Fit> placed = place(transfer, *earliest);
        if (!placed) {
          waiting.push_back(transfer);
          ++failures;
          continue;
        }
        failures = 0;
        schedule.step[transfer] = step;
        schedule.start[transfer] = placed->start;
        schedule.after[transfer] = placed->after;
        if (!placed_in_.empty()) placed_in_[transfer] = step;
        const std::int32_t end = model_.end(transfer, placed->start);
        horizon = std::max(horizon, end);
        schedule.sum_of_ends += static_cast<std::uint32_t>(end);
      }
      schedule.horizons.push_back(static_cast<std::uint32_t>(horizon));
      schedule.total += static_cast<std::uint32_t>(horizon);
      remaining.swap(waiting);
    }
  }

 private:
  static constexpr std::uint32_t NOT_PLACED = std::numeric_limits<std::uint32_t>::max();

  // The earliest start its prerequisites allow in this step, with the prerequisite that sets
  // it, or nothing while one of them waits.
  std::optional<Fit> earliest_start(const Schedule& schedule, std::uint32_t transfer,
                                    std::uint32_t step) const {
    Fit earliest{model_.timing[transfer].earliest_start, NO_TRANSFER};
    for (const Prerequisite& p : model_.prerequisites_of(transfer)) {
      if (placed_in_[p.transfer] == NOT_PLACED) return std::nullopt;
      const std::int32_t ready = schedule.start[p.transfer] + p.ready + 1;
      if (placed_in_[p.transfer] == step && ready > earliest.start) {
        earliest = {ready, p.transfer};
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
      for (const std::uint32_t d : model_.dependents_of(j)) {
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
  std::optional<Fit> place(std::uint32_t transfer, Fit earliest) {
    const Timing& timing = model_.timing[transfer];
    const auto roles = static_cast<std::uint32_t>(model_.roles(transfer));
    Fit placed = earliest;
    std::uint32_t role = blocker_[transfer];
    // Cycles through the roles from the blocker on until every one fits at the start.
    for (std::uint32_t settled = 0; settled < roles;) {
      const Fit fitted = timelines_.fit(model_.role(transfer, role), placed.start);
      ++work_;
      if (fitted.start > timing.latest_start) {
        blocker_[transfer] = role;
        return std::nullopt;
      }
      if (fitted.start != placed.start) {
        placed = fitted;
        blocker_[transfer] = role;
        settled = 1;
      } else {
        ++settled;
      }
      role = role + 1 == roles ? SEND_ROLE : role + 1;
    }
    for (std::uint32_t r = 0; r < roles; ++r) {
      timelines_.occupy(model_.role(transfer, r), placed.start, transfer);
    }
    work_ += roles;
    return placed;
  }

  const Model& model_;
  Timelines timelines_;
  std::vector<std::uint32_t> blocker_;  // per transfer: the role that last stopped it
  std::size_t give_up_after_;
  std::vector<std::uint32_t> placed_in_;  // with dependencies only: each transfer's step so far
  // The transfers still to place, and those that wait for the next step, kept between passes.
  std::vector<std::uint32_t> remaining_;
  std::vector<std::uint32_t> waiting_;
  // Transfers considered, roles fitted and roles occupied, over every pass.
  std::uint64_t work_ = 0;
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
// its receivers has received in (directed). For regular point-to-point patterns, taking the
// transfers colour by colour gives the classic round-based schedules.
struct Rounds {
  std::vector<std::uint32_t> colour;  // per transfer
  std::uint32_t colours = 0;
};

Rounds rounds_of(const Model& model, const Order& walk, bool directed) {
  ColourSets sends(model.tile_count);
  ColourSets receives(directed ? model.tile_count : 0);
  ColourSets& received = directed ? receives : sends;
  Rounds rounds;
  rounds.colour.assign(model.size(), 0);
  std::vector<std::uint64_t> used;
  for (const std::uint32_t j : walk) {
    const Transfer& t = model.transfers[j];
    used.assign(1, 0);
    sends.gather(t.sender, used);
    for (const std::uint16_t r : t.receivers) received.gather(r, used);
    const std::uint32_t colour = first_free(used);
    rounds.colour[j] = colour;
    rounds.colours = std::max(rounds.colours, colour + 1);
    sends.add(t.sender, colour);
    for (const std::uint16_t r : t.receivers) received.add(r, colour);
  }
  return rounds;
}

// `base` taken round by round, the rounds in the order `sequence` gives (all of them).
Order round_order(const Rounds& rounds, const Order& base,
                  std::span<const std::uint32_t> sequence) {
  std::vector<std::uint32_t> rank(rounds.colours);
  for (std::uint32_t k = 0; k < sequence.size(); ++k) rank[sequence[k]] = k;
  const detail::Buckets<std::uint32_t> by_round(rounds.colours, [&](auto emit) {
    for (const std::uint32_t j : base) emit(rank[rounds.colour[j]], j);
  });
  return Order(by_round.all().begin(), by_round.all().end());
}

// ---- Odd cycles --------------------------------------------------------------------------------

// Where a transfer goes in an order built from the odd cycles: a cycle's transfers that lie
// before both their neighbours go with the transfers of no odd cycle, then come the cycles'
// middle transfers, then the transfers that lie after both their neighbours.
enum class Place : std::uint8_t { before, middle, after };

// Places the transfers of a cycle around a given middle transfer: going forward, the one after it
// lies after both its neighbours, the next one before both, and so on round the cycle, which
// ends with the one before the middle, before both; going backward, the other way round.
void place_cycle(const OddCycle& cycle, std::size_t middle, bool forward,
                 std::vector<Place>& places) {
  const std::size_t m = cycle.transfers.size();
  places[cycle.transfers[middle]] = Place::middle;
  for (std::size_t k = 0; k + 1 < m; ++k) {
    const bool after = (k % 2 == 0) == forward;
    places[cycle.transfers[(middle + 1 + k) % m]] = after ? Place::after : Place::before;
  }
}

// `base` reordered by place, keeping its order within each place.
Order by_place(const Order& base, const std::vector<Place>& places) {
  constexpr std::size_t PLACES = 3;
  const detail::Buckets<std::uint32_t> placed(PLACES, [&](auto emit) {
    for (const std::uint32_t j : base) emit(static_cast<std::size_t>(places[j]), j);
  });
  return Order(placed.all().begin(), placed.all().end());
}

// ---- Search ----------------------------------------------------------------------------------

// An order's fingerprint, so that an order already tried is not tried again.
std::uint64_t fingerprint(const Order& order) {
  std::uint64_t print = 0xCBF29CE484222325ULL;
  for (const std::uint32_t j : order) print = (print ^ j) * 0x100000001B3ULL;
  return print;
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

// What the search may spend, in units of work of the placer (a transfer considered, a role
// fitted or occupied, an interval walked past; a pass over an order of n transfers costs at least
// n units more). Planning the transfers alone costs about as much as PLANNING_PER_TRANSFER units
// per transfer and PLANNING_PER_ROW per row it writes; each effort may spend a multiple of that.
// A compile also does work of the order of one unit per tile of the chip, whatever the phase, so
// a phase whose planning costs less than that may search as much as that at the default effort.
// The thorough effort's multiple covers the writing of the programs too, where the output
// outgrows the caches (more than ROWS_IN_CACHE rows, as in an all-gather): every row past those
// is written into fresh memory, 16 to 20 units' worth, reckoned at WRITING_PER_ROW so that the
// whole compile stays within the multiple; the search gets what the writing leaves. Smaller
// phases keep the whole multiple for the search.
constexpr std::uint64_t PLANNING_PER_TRANSFER = 16;
constexpr double PLANNING_PER_ROW = 0.25;
constexpr double FAST_PLANNINGS = 3.0;
constexpr double THOROUGH_PLANNINGS = 150.0;
constexpr std::size_t ROWS_IN_CACHE = std::size_t{1} << 16;
constexpr double WRITING_PER_ROW = 32.0;

std::uint64_t budget_of(const Model& model, PhaseEffort effort) {
  const double planning = static_cast<double>(PLANNING_PER_TRANSFER * model.size()) +
                          PLANNING_PER_ROW * static_cast<double>(model.routes.size());
  const std::uint64_t fast = std::max<std::uint64_t>(
      model.tile_count, static_cast<std::uint64_t>(planning * FAST_PLANNINGS));
  if (effort == PhaseEffort::fast) return fast;
  const std::size_t rows = model.routes.size();
  const double writing =
      WRITING_PER_ROW * static_cast<double>(rows - std::min(rows, ROWS_IN_CACHE));
  return std::max(
      fast, static_cast<std::uint64_t>(std::max(planning * THOROUGH_PLANNINGS - writing, 0.0)));
}

// A small deterministic generator (splitmix64) for the search's choices.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_{seed} {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t bound) { return static_cast<std::size_t>(next() % bound); }

 private:
  std::uint64_t state_;
};

// Whether schedule a is shorter than b, or as long with its transfers ending earlier.
bool better(const Schedule& a, const Schedule& b) {
  if (a.total != b.total) return a.total < b.total;
  return a.sum_of_ends < b.sum_of_ends;
}

// Searches for a short schedule over the orders in which the placer takes the transfers: orders
// from rules first, then, with what the budget leaves, a local search that moves transfers on
// the critical chains of the best schedule. Every choice depends on the input alone.
class Search {
 public:
  Search(const Model& model, PhaseEffort effort, std::uint64_t bound)
      : model_{model}, placer_{model}, budget_{budget_of(model, effort)}, bound_{bound} {}

  Schedule run() {
    seed();
    improve_critical_first();
    local_search();
    return std::move(best_);
  }

 private:
  // The orders of the rules: busiest first, the round colourings, the input order, and orders
  // built from the odd cycles' chains.
  void seed() {
    const Order busiest = busiest_first(model_);
    try_order(busiest);
    if (spent()) return;
    const Incidence in = incidence(model_);
    std::vector<Rounds> colourings;
    if (rounds_affordable(in)) {
      const Order walk = walk_order(model_, in);
      for (const bool directed : {false, true}) {
        colourings.push_back(rounds_of(model_, walk, directed));
        std::vector<std::uint32_t> sequence(colourings.back().colours);
        std::iota(sequence.begin(), sequence.end(), 0u);
        try_order(round_order(colourings.back(), busiest, sequence));
      }
    }
    Order input(model_.size());
    std::iota(input.begin(), input.end(), 0u);
    try_order(input);
    seed_odd_cycles(busiest);
    // Every other sequence of the rounds, where there are few: first those that swap the rounds
    // of each pair and the pairs themselves (a pairwise exchange takes two rounds, one each
    // way), then the rest.
    for (const Rounds& rounds : colourings) {
      if (rounds.colours > MOST_ROUNDS_TO_PERMUTE) continue;
      std::vector<std::uint32_t> sequence(rounds.colours);
      std::iota(sequence.begin(), sequence.end(), 0u);
      std::vector<std::uint32_t> swapped = sequence;
      for (std::size_t k = 0; k + 1 < swapped.size(); k += 2) std::swap(swapped[k], swapped[k + 1]);
      std::vector<std::uint32_t> reversed(sequence.rbegin(), sequence.rend());
      std::vector<std::uint32_t> pairs_reversed(swapped.rbegin(), swapped.rend());
      for (const auto* first : {&swapped, &reversed, &pairs_reversed}) {
        if (!spent()) try_order(round_order(rounds, busiest, *first));
      }
      while (std::next_permutation(sequence.begin(), sequence.end()) && !spent()) {
        try_order(round_order(rounds, busiest, sequence));
      }
    }
  }

  // Every odd cycle ordered by its bounding chain, all at once; then, while the budget allows,
  // each other choice of a cycle's middle transfer and direction on its own.
  void seed_odd_cycles(const Order& busiest) {
    const std::vector<OddCycle> cycles = odd_cycles(model_);
    if (cycles.empty()) return;
    std::vector<Place> places(model_.size(), Place::before);
    for (const OddCycle& cycle : cycles) place_cycle(cycle, cycle.middle, cycle.forward, places);
    const Order base = best_order_;
    try_order(by_place(base, places));
    try_order(by_place(busiest, places));
    for (const OddCycle& cycle : cycles) {
      const std::vector<Place> chosen = places;
      for (std::size_t middle = 0; middle < cycle.transfers.size(); ++middle) {
        for (const bool forward : {true, false}) {
          if (spent()) return;
          place_cycle(cycle, middle, forward, places);
          try_order(by_place(base, places));
        }
      }
      places = chosen;
    }
  }

  // The transfers that end at their step's horizon move to the front, while that helps.
  void improve_critical_first() {
    while (!spent()) {
      Order front;
      Order back;
      for (const std::uint32_t j : best_order_) {
        (critical(best_, j) ? front : back).push_back(j);
      }
      front.insert(front.end(), back.begin(), back.end());
      if (!try_order(front)) return;
    }
  }

  // Local search from the best order: a transfer on a critical chain moves before the transfer
  // that kept it from starting earlier, or that transfer after it, or the transfer moves to an
  // earlier place drawn at random; the first move that gives a better schedule is taken. When
  // no move helps, a few random moves from the best order start the search afresh.
  void local_search() {
    constexpr std::size_t MOVES_PER_ROUND = 32;  // moves tried before starting afresh
    constexpr std::size_t RANDOM_MOVES = 3;      // moves that start a search afresh
    Random random(model_.size() * 0x9E3779B97F4A7C15ULL + model_.routes.size());
    Schedule current = best_;
    Order order = best_order_;
    std::vector<std::uint32_t> position(model_.size());
    const auto index = [&] {
      for (std::size_t k = 0; k < order.size(); ++k) {
        position[order[k]] = static_cast<std::uint32_t>(k);
      }
    };
    while (!spent()) {
      index();
      const std::vector<std::uint32_t> chain = critical_chains(current);
      bool moved = false;
      for (std::size_t tried = 0; tried < MOVES_PER_ROUND && !chain.empty() && !moved && !spent();
           ++tried) {
        const std::uint32_t c = chain[random.below(chain.size())];
        const std::uint32_t p = current.after[c];
        Order candidate = order;
        switch (random.below(3)) {
          case 0:
            if (p == NO_TRANSFER) continue;
            move_to(candidate, position[c], position[p]);
            break;
          case 1:
            if (p == NO_TRANSFER) continue;
            move_to(candidate, position[p], position[c]);
            break;
          default:
            move_to(candidate, position[c], random.below(position[c] + 1));
            break;
        }
        if (evaluate(candidate) && better(trial_, current)) {
          std::swap(current, trial_);
          order.swap(candidate);
          moved = true;
        }
      }
      if (moved) continue;
      // Afresh from the best order.
      order = best_order_;
      for (std::size_t m = 0; m < RANDOM_MOVES; ++m) {
        // Two draws in sequence: as arguments of one call their order would be the compiler's.
        const std::size_t from = random.below(order.size());
        const std::size_t to = random.below(order.size());
        move_to(order, from, to);
      }
      if (evaluate(order)) {
        std::swap(current, trial_);
      } else {
        order = best_order_;
        current = best_;
      }
    }
  }

  // Moves the transfer at `from` to `to`, shifting those between.
  static void move_to(Order& order, std::size_t from, std::size_t to) {
    if (from < to) {
      std::rotate(order.begin() + static_cast<std::ptrdiff_t>(from),
                  order.begin() + static_cast<std::ptrdiff_t>(from) + 1,
                  order.begin() + static_cast<std::ptrdiff_t>(to) + 1);
    } else if (to < from) {
      std::rotate(order.begin() + static_cast<std::ptrdiff_t>(to),
                  order.begin() + static_cast<std::ptrdiff_t>(from),
                  order.begin() + static_cast<std::ptrdiff_t>(from) + 1);
    }
  }

  bool critical(const Schedule& schedule, std::uint32_t j) const {
    return static_cast<std::uint32_t>(model_.end(j, schedule.start[j])) ==
           schedule.horizons[schedule.step[j]];
  }

  // The transfers on the chains that end at a step's horizon: each transfer that ends there,
  // the transfer that kept it from starting earlier, the one that kept that one, and so on.
  std::vector<std::uint32_t> critical_chains(const Schedule& schedule) const {
    std::vector<std::uint32_t> chain;
    std::vector<bool> seen(model_.size(), false);
    for (std::uint32_t j = 0; j < model_.size(); ++j) {
      if (!critical(schedule, j)) continue;
      for (std::uint32_t c = j; c != NO_TRANSFER && !seen[c]; c = schedule.after[c]) {
        seen[c] = true;
        chain.push_back(c);
      }
    }
    return chain;
  }

  // The budget is spent, or the best schedule is as short as any can be.
  bool spent() const {
    if (best_order_.size() != model_.size()) return false;
    return used_ >= budget_ || best_.total <= bound_;
  }

  // Places an order not tried before into trial_, while the budget lasts (the first order
  // always); false when it did not. The schedule becomes the best when it is better.
  bool evaluate(const Order& order) {
    if (spent()) return false;
    if (!tried_.insert(fingerprint(order)).second) {
      // An order tried before costs as much as the least pass, so that a search that only
      // finds such orders still comes to an end soon.
      used_ += model_.size() + model_.routes.size();
      return false;
    }
    const std::uint64_t work_before = placer_.work();
    placer_.run(order, trial_);
    const Schedule& schedule = trial_;
    used_ += placer_.work() - work_before;
    if (best_order_.empty() || better(schedule, best_)) {
      best_ = schedule;
      best_order_ = order;
      ++improvements_;
    }
    return true;
  }

  // Tries an order; true when it gave a new best schedule.
  bool try_order(const Order& order) {
    const std::size_t before = improvements_;
    evaluate(order);
    return improvements_ != before;
  }

  // Phases in this many rounds or fewer try every sequence of them (24 for four).
  static constexpr std::uint32_t MOST_ROUNDS_TO_PERMUTE = 4;

  const Model& model_;
  Placer placer_;
  std::uint64_t budget_;
  std::uint64_t bound_;  // no schedule is shorter
  std::uint64_t used_ = 0;
  std::unordered_set<std::uint64_t> tried_;  // fingerprints of the orders tried
  Schedule best_;
  Order best_order_;
  std::size_t improvements_ = 0;  // times a schedule became the best
  Schedule trial_;                // the schedule of the order tried last
};

// A phase of one transfer: every pass places it at its earliest start in the first step, its
// roles being on distinct tiles, so it is placed there without building the placer's per-tile
// timelines.
std::optional<Schedule> lone_transfer(const Model& model) {
  const Timing& timing = model.timing.front();
  if (model.size() != 1 || timing.earliest_start > timing.latest_start) return std::nullopt;
  const std::int32_t start = timing.earliest_start;
  const auto horizon = static_cast<std::uint32_t>(model.end(0, start));
  return Schedule{.step = {0},
                  .start = {start},
                  .horizons = {horizon},
                  .total = horizon,
                  .after = {NO_TRANSFER},
                  .sum_of_ends = horizon};
}

}  // namespace

Schedule schedule(const Model& model, PhaseEffort effort, std::uint64_t bound) {
  if (model.size() == 0) return {};
  if (std::optional<Schedule> lone = lone_transfer(model)) return std::move(*lone);
  return Search(model, effort, bound).run();
}

}  // namespace corvex::phase_detail
