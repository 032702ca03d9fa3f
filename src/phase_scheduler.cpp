// Schedules an exchange phase: earliest-fit list scheduling of whole transfers over per-tile busy
// intervals, step by step, from several priority orders, improved by re-ordering.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <span>
#include <vector>

#include "phase_schedule.hpp"

namespace corvex::phase_detail {

std::int32_t Model::end(std::size_t transfer, std::int32_t start) const noexcept {
  const Timing& t = timing[transfer];
  return std::max(
      {SENDER_MIN_HORIZON, start + static_cast<std::int32_t>(t.count), start + t.receive_end});
}

namespace {

// ---- Roles -----------------------------------------------------------------------------------

// One role of a transfer started at S: its tile is busy over
// [S + offset, max(S + offset + length, min_end)).
struct Role {
  std::uint16_t tile;
  std::int32_t offset;
  std::int32_t length;
  std::int32_t min_end;
};

// Role -1 is the send, role i >= 0 the receive of receiver i.
Role role_of(const Model& model, std::size_t transfer, std::int64_t index) {
  const Transfer& t = model.transfers[transfer];
  const Timing& timing = model.timing[transfer];
  const auto count = static_cast<std::int32_t>(timing.count);
  if (index < 0) return {t.sender, -1, count + 1, SENDER_MIN_HORIZON};
  const auto i = static_cast<std::size_t>(index);
  const std::uint16_t tile = t.receivers[i];
  return {tile, model.routes[timing.first_route + i], model.receive_length(tile, timing.count), 0};
}

// ---- Busy intervals --------------------------------------------------------------------------

struct Busy {
  std::int32_t begin;
  std::int32_t end;
};

// The busy intervals of every tile in the step being filled: sorted, disjoint, and merged where
// they touch.
class Timelines {
 public:
  explicit Timelines(std::size_t tiles) : busy_(tiles) {}

  void clear() {
    for (const std::uint16_t tile : touched_) busy_[tile].clear();
    touched_.clear();
  }

  // The earliest start s' >= start at which the role's interval is free.
  std::int32_t fit(const Role& role, std::int32_t start) const {
    const std::vector<Busy>& busy = busy_[role.tile];
    std::int32_t begin = start + role.offset;
    if (busy.empty() || begin >= busy.back().end) return start;
    // The first interval that ends after `begin`; the ones before it end in time.
    auto next = std::upper_bound(busy.begin(), busy.end(), begin,
                                 [](std::int32_t cycle, const Busy& b) { return cycle < b.end; });
    for (; next != busy.end(); ++next) {
      if (std::max(begin + role.length, role.min_end) <= next->begin) break;
      begin = std::max(begin, next->end);
    }
    return begin - role.offset;
  }

  void occupy(const Role& role, std::int32_t start) {
    const std::int32_t begin = start + role.offset;
    const std::int32_t end = std::max(begin + role.length, role.min_end);
    std::vector<Busy>& busy = busy_[role.tile];
    if (busy.empty()) touched_.push_back(role.tile);
    auto at = std::upper_bound(busy.begin(), busy.end(), begin,
                               [](std::int32_t cycle, const Busy& b) { return cycle < b.begin; });
    const bool joins_previous = at != busy.begin() && std::prev(at)->end == begin;
    const bool joins_next = at != busy.end() && at->begin == end;
    if (joins_previous && joins_next) {
      std::prev(at)->end = at->end;
      busy.erase(at);
    } else if (joins_previous) {
      std::prev(at)->end = end;
    } else if (joins_next) {
      at->begin = begin;
    } else {
      busy.insert(at, Busy{begin, end});
    }
  }

 private:
  std::vector<std::vector<Busy>> busy_;
  std::vector<std::uint16_t> touched_;
};

// ---- One pass --------------------------------------------------------------------------------

// Places transfers in a given order: each at the earliest start in the current step at which
// all its roles are free; a transfer that does not fit before the 4095 limits waits for the next
// step, which starts once every transfer has been tried.
class Placer {
 public:
  explicit Placer(const Model& model)
      : model_{model}, timelines_{model.tile_count}, blocker_(model.timing.size(), -1) {}

  Schedule run(std::span<const std::uint32_t> order) {
    Schedule schedule;
    schedule.step.assign(model_.timing.size(), 0);
    schedule.start.assign(model_.timing.size(), 0);
    std::vector<std::uint32_t> remaining(order.begin(), order.end());
    std::vector<std::uint32_t> waiting;
    while (!remaining.empty()) {
      timelines_.clear();
      waiting.clear();
      const auto step = static_cast<std::uint32_t>(schedule.horizons.size());
      std::int32_t horizon = 0;
      for (const std::uint32_t transfer : remaining) {
        const std::optional<std::int32_t> start = place(transfer);
        if (!start) {
          waiting.push_back(transfer);
          continue;
        }
        schedule.step[transfer] = step;
        schedule.start[transfer] = *start;
        horizon = std::max(horizon, model_.end(transfer, *start));
      }
      schedule.horizons.push_back(static_cast<std::uint32_t>(horizon));
      schedule.total += static_cast<std::uint32_t>(horizon);
      remaining.swap(waiting);
    }
    return schedule;
  }

 private:
  // Finds the earliest start at which every role fits, trying first the role that stopped this
  // transfer last time, and occupies it. Nothing when the start would pass latest_start.
  std::optional<std::int32_t> place(std::uint32_t transfer) {
    const Timing& timing = model_.timing[transfer];
    const auto roles = static_cast<std::int64_t>(model_.transfers[transfer].receivers.size()) + 1;
    std::int32_t start = timing.earliest_start;
    std::int64_t index = blocker_[transfer];
    for (std::int64_t settled = 0; settled < roles;) {
      const std::int32_t fitted = timelines_.fit(role_of(model_, transfer, index), start);
      if (fitted > timing.latest_start) {
        blocker_[transfer] = index;
        return std::nullopt;
      }
      if (fitted != start) {
        start = fitted;
        blocker_[transfer] = index;
        settled = 1;
      } else {
        ++settled;
      }
      index = index + 1 == roles - 1 ? -1 : index + 1;
    }
    for (std::int64_t i = -1; i < roles - 1; ++i) {
      timelines_.occupy(role_of(model_, transfer, i), start);
    }
    return start;
  }

  const Model& model_;
  Timelines timelines_;
  std::vector<std::int64_t> blocker_;  // per transfer: the role that last stopped it
};

// ---- Orders ----------------------------------------------------------------------------------

// Busiest tiles first: by the load of the transfer's most loaded tile, then longest first.
std::vector<std::uint32_t> busiest_first(const Model& model) {
  std::vector<std::uint64_t> load(model.tile_count, 0);
  const std::size_t n = model.timing.size();
  for (std::size_t j = 0; j < n; ++j) {
    const Transfer& t = model.transfers[j];
    load[t.sender] += model.timing[j].count + 1;
    for (const std::uint16_t r : t.receivers) load[r] += model.receive_length(r, t.count);
  }
  std::vector<std::uint64_t> key(n, 0);
  for (std::size_t j = 0; j < n; ++j) {
    const Transfer& t = model.transfers[j];
    std::uint64_t most = load[t.sender];
    for (const std::uint16_t r : t.receivers) most = std::max(most, load[r]);
    key[j] = most;
  }
  std::vector<std::uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    if (key[a] != key[b]) return key[a] > key[b];
    return model.timing[a].count > model.timing[b].count;
  });
  return order;
}

std::vector<std::uint32_t> input_order(const Model& model) {
  std::vector<std::uint32_t> order(model.timing.size());
  std::iota(order.begin(), order.end(), 0u);
  return order;
}

}  // namespace

Schedule schedule(const Model& model) {
  Placer placer(model);
  std::optional<Schedule> best;
  for (const auto& order : {busiest_first(model), input_order(model)}) {
    Schedule candidate = placer.run(order);
    if (!best || candidate.total < best->total) best = std::move(candidate);
  }
  return best ? std::move(*best) : Schedule{};
}

}  // namespace corvex::phase_detail
