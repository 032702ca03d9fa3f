// The single-step timing model and the schedules built on it: checks, tile orders, tightening by
// longest paths, and the programs of a schedule.
#include "model.hpp"

#include <algorithm>
#include <numeric>
#include <optional>
#include <utility>

namespace corvex::phase_reference {

namespace {

// The last cycle a receive may begin on: latest_start is capped so that S + route stays at or
// below it for every receiver.
constexpr std::int32_t LAST_CYCLE = 4095;
// Added to every receive's busy length, together with the transfer's word count and the row term
// below.
constexpr std::int32_t RECEIVE_OVERHEAD = 58;
// A send never ends before this cycle, whatever its start: it is the send role's min_end.
constexpr std::int32_t SENDER_MIN_END = 6;

// One role of a schedule, placed.
struct Placed {
  std::uint16_t tile;
  std::int32_t begin;
  std::int32_t end;
  std::uint32_t transfer;
  std::uint32_t role;  // index into TransferTiming::roles
};

// Every role of a schedule, by tile and then by the cycle its busy time begins.
std::vector<Placed> placed_roles(const PhaseModel& model, std::span<const std::int32_t> starts) {
  // Each role's interval is taken at its own transfer's start, so starts needs one entry per
  // transfer; it is indexed here without a check.
  std::vector<Placed> placed;
  for (std::uint32_t j = 0; j < model.size(); ++j) {
    const std::vector<Role>& roles = model.transfers[j].roles;
    for (std::uint32_t r = 0; r < roles.size(); ++r) {
      placed.push_back({roles[r].tile, roles[r].begin(starts[j]), roles[r].end(starts[j]), j, r});
    }
  }
  // Sorting by tile first makes each tile's roles contiguous and ordered by begin, so callers only
  // need to walk neighbouring pairs. std::sort is not stable, so two roles on one tile with the
  // same begin come out in either order.
  std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
    return std::pair(a.tile, a.begin) < std::pair(b.tile, b.begin);
  });
  return placed;
}

}  // namespace

PhaseModel model_of(const Topology& topology, std::span<const Transfer> transfers) {
  PhaseModel model;
  for (const Transfer& t : transfers) {
    // value() throws when the tile has no physical number, which is how an invalid sender or
    // receiver surfaces.
    const std::uint16_t sender = topology.physical(t.sender).value();
    TransferTiming timing;
    const auto count = static_cast<std::int32_t>(t.count);
    // The send is busy over [S - 1, S + count), and at least until cycle 6. For example, count 4
    // started at 2 gives [1, 6).
    timing.roles.push_back({t.sender, -1, count + 1, SENDER_MIN_END});
    // Starting lowest at 0 keeps natural_start from going negative. Starting highest at -4095
    // makes a transfer with no receivers get latest_start 4095.
    std::int32_t lowest = 0;
    std::int32_t highest = -LAST_CYCLE;
    for (const std::uint16_t receiver : t.receivers) {
      const std::uint16_t physical = topology.physical(receiver).value();
      const std::int32_t route = time_to_mux(sender, physical);
      // Two extra cycles per row, with the row taken as the physical number shifted right by 6.
      // For example, physical tile 130 is row 2, so it adds 4.
      const std::int32_t phase = (physical >> 6) * 2;
      // A receive begins at S + route. For example, route 3, row 2 and count 4 give the length 58
      // + 4 + 4 = 66. Its min_end of 0 only matters for an interval that would end below cycle 0.
      timing.roles.push_back({receiver, route, RECEIVE_OVERHEAD + phase + count, 0});
      lowest = std::min(lowest, route);
      highest = std::max(highest, route);
    }
    // If the most negative route is -5, the start is 5, so that the earliest receive begins at
    // cycle 0. With no negative route it is 0.
    timing.natural_start = -lowest;
    // At least 1 because the send begins at S - 1.
    timing.earliest_start = std::max(1, timing.natural_start);
    // Keeps S + highest <= 4095. For example, a highest route of 10 gives 4085.
    timing.latest_start = std::min(LAST_CYCLE, LAST_CYCLE - highest);
    model.transfers.push_back(std::move(timing));
  }
  return model;
}

std::int64_t horizon(const PhaseModel& model, std::span<const std::int32_t> starts) {
  // Starting at 0 gives an empty model a horizon of 0.
  std::int64_t end = 0;
  for (std::size_t j = 0; j < model.size(); ++j) {
    for (const Role& role : model.transfers[j].roles)
      end = std::max<std::int64_t>(end, role.end(starts[j]));
  }
  return end;
}

std::vector<std::string> conflicts(const PhaseModel& model, std::span<const std::int32_t> starts) {
  std::vector<std::string> found;
  // A size mismatch is reported alone, because everything after it indexes starts by transfer.
  if (starts.size() != model.size()) {
    found.push_back(std::to_string(starts.size()) + " starts for " + std::to_string(model.size()) +
                    " transfers");
    return found;
  }
  for (std::size_t j = 0; j < model.size(); ++j) {
    const TransferTiming& t = model.transfers[j];
    if (starts[j] < t.earliest_start || starts[j] > t.latest_start) {
      found.push_back("transfer " + std::to_string(j) + " starts at " + std::to_string(starts[j]) +
                      ", outside " + std::to_string(t.earliest_start) + ".." +
                      std::to_string(t.latest_start));
    }
  }
  const std::vector<Placed> placed = placed_roles(model, starts);
  // Comparing neighbours alone is enough to decide feasibility: if a overlaps a later c, then
  // a.end > c.begin >= b.begin for the b between them, so a overlaps b too. Not every overlapping
  // pair gets listed, though.
  for (std::size_t k = 1; k < placed.size(); ++k) {
    const Placed& a = placed[k - 1];
    const Placed& b = placed[k];
    // Intervals are half-open, so one role may begin on the very cycle the previous one ends.
    if (a.tile == b.tile && a.end > b.begin) {
      found.push_back("tile " + std::to_string(a.tile) + ": transfer " +
                      std::to_string(a.transfer) + " [" + std::to_string(a.begin) + ", " +
                      std::to_string(a.end) + ") overlaps transfer " + std::to_string(b.transfer) +
                      " [" + std::to_string(b.begin) + ", " + std::to_string(b.end) + ")");
    }
  }
  return found;
}

std::vector<TileOrder> tile_orders(const PhaseModel& model, std::span<const std::int32_t> starts) {
  std::vector<TileOrder> orders;
  for (const Placed& p : placed_roles(model, starts)) {
    // The roles are grouped by tile, so a new entry is opened exactly when the tile changes.
    if (orders.empty() || orders.back().tile != p.tile) orders.push_back({p.tile, {}});
    orders.back().transfers.push_back(p.transfer);
  }
  return orders;
}

std::vector<std::int32_t> left_justified(const PhaseModel& model,
                                         std::span<const std::int32_t> starts) {
  // Each role after another on its tile starts once that one ends: a difference constraint
  // between the two transfers' starts (and a constant one from the minimum end of a send).
  struct After {
    // Indices of the transfers whose starts the edge relates.
    std::uint32_t later, earlier;
    std::int32_t gap;      // later >= earlier + gap
    std::int32_t minimum;  // later >= minimum
  };
  std::vector<After> edges;
  const std::vector<Placed> placed = placed_roles(model, starts);
  for (std::size_t k = 1; k < placed.size(); ++k) {
    const Placed& a = placed[k - 1];
    const Placed& b = placed[k];
    if (a.tile != b.tile) continue;
    const Role& ra = model.transfers[a.transfer].roles[a.role];
    const Role& rb = model.transfers[b.transfer].roles[b.role];
    // From S_b + rb.offset >= end of a. For example, a is a send of count 4 (offset -1, length 5,
    // min_end 6) and b is a receive at offset 3: the gap is 1 and the minimum is 3.
    edges.push_back(
        {b.transfer, a.transfer, ra.offset + ra.length - rb.offset, ra.min_end - rb.offset});
  }
  std::vector<std::int32_t> tight(model.size());
  // Every start begins at its lowest allowed value and is only ever raised.
  for (std::size_t j = 0; j < model.size(); ++j) tight[j] = model.transfers[j].earliest_start;
  // The orders come from a feasible schedule, so the constraints have no positive cycle and
  // settle within one pass per transfer.
  for (bool changed = true; changed;) {
    changed = false;
    for (const After& e : edges) {
      // The given starts satisfy every edge and are at least earliest_start, so no value raised
      // here passes the given start; latest_start therefore still holds.
      const std::int32_t least = std::max(tight[e.earlier] + e.gap, e.minimum);
      if (tight[e.later] < least) {
        tight[e.later] = least;
        changed = true;
      }
    }
  }
  return tight;
}

std::vector<std::uint32_t> order_by_start(std::span<const std::int32_t> starts) {
  std::vector<std::uint32_t> order(starts.size());
  // Indices 0..n-1. stable_sort leaves tied starts in index order.
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return starts[a] < starts[b]; });
  return order;
}

std::vector<std::uint32_t> order_of_schedule(const PhaseModel& model,
                                             std::span<const std::int32_t> starts) {
  // Consecutive roles on a tile become an edge from the earlier transfer to the later one. A
  // transfer that appears on several tiles gets one count per edge in waiting_for.
  std::vector<std::vector<std::uint32_t>> after(model.size());
  std::vector<std::size_t> waiting_for(model.size(), 0);
  for (const TileOrder& order : tile_orders(model, starts)) {
    for (std::size_t k = 1; k < order.transfers.size(); ++k) {
      after[order.transfers[k - 1]].push_back(order.transfers[k]);
      ++waiting_for[order.transfers[k]];
    }
  }
  std::vector<std::uint32_t> order;
  std::vector<bool> taken(model.size(), false);
  while (order.size() < model.size()) {
    std::optional<std::uint32_t> next;
    for (std::uint32_t j = 0; j < model.size(); ++j) {
      // Among the transfers with no unplaced predecessor, the earliest start wins. The strict <
      // gives ties to the lowest index.
      if (!taken[j] && waiting_for[j] == 0 && (!next || starts[j] < starts[*next])) next = j;
    }
    // In that case the returned order has fewer entries than there are transfers.
    if (!next) break;  // the orders form a cycle: the schedule is not feasible
    taken[*next] = true;
    order.push_back(*next);
    for (const std::uint32_t k : after[*next]) --waiting_for[k];
  }
  return order;
}

std::expected<ExchangePhase, std::string> build_phase(const Topology& topology,
                                                      std::span<const Transfer> transfers,
                                                      std::span<const std::int32_t> starts) {
  const PhaseModel model = model_of(topology, transfers);
  if (std::vector<std::string> wrong = conflicts(model, starts); !wrong.empty()) {
    // Only the first conflict is reported.
    return std::unexpected(wrong.front());
  }
  const auto fail = [](std::size_t j, const ExchangeError& error) {
    return std::unexpected("transfer " + std::to_string(j) + ": " + to_string(error));
  };
  std::vector<MulticastPlan> plans;
  for (std::size_t j = 0; j < transfers.size(); ++j) {
    const Transfer& t = transfers[j];
    // The conflicts check guarantees start >= earliest_start >= natural_start, so the offset is
    // never negative. For example, natural 5 and start 9 give offset 4.
    const auto offset = static_cast<std::uint32_t>(starts[j] - model.transfers[j].natural_start);
    Result<MulticastPlan> plan = topology.multicast(t.sender, t.receivers, t.count, offset);
    if (!plan) return fail(j, plan.error());
    if (Status s = patch_sender_address(plan->sender, t.source_address); !s)
      return fail(j, s.error());
    for (PlanRow& row : plan->receivers) {
      if (Status s = patch_receiver_address(row, t.destination_address); !s)
        return fail(j, s.error());
    }
    plans.push_back(std::move(*plan));
  }

  ExchangePhase phase;
  const auto end = static_cast<std::uint32_t>(horizon(model, starts));
  PhaseStep step;
  step.horizon = end;
  const std::vector<Placed> placed = placed_roles(model, starts);
  // The inner loop advances k through one tile's roles, which are in begin order, so each program
  // is joined in time order.
  for (std::size_t k = 0; k < placed.size();) {
    const std::uint16_t tile = placed[k].tile;
    PlanProgramBuilder builder;
    for (; k < placed.size() && placed[k].tile == tile; ++k) {
      const Placed& p = placed[k];
      const MulticastPlan& plan = plans[p.transfer];
      // Role 0 is the send row; role r is the row of receives[r - 1], following the order model_of
      // used.
      const PlanRow& row = p.role == 0 ? plan.sender : plan.receivers[p.role - 1];
      if (Status s = builder.append_scheduled_row(row); !s) return fail(p.transfer, s.error());
    }
    // Every tile's program is finished with the same horizon, the end of the whole schedule.
    Result<std::vector<Word>> words = std::move(builder).finish(end);
    if (!words)
      return std::unexpected("tile " + std::to_string(tile) + ": " + to_string(words.error()));
    step.add_program(tile, *words);
  }
  phase.steps.push_back(std::move(step));
  for (std::size_t j = 0; j < transfers.size(); ++j) {
    Placement placement{0, static_cast<std::uint32_t>(starts[j]), {}};
    // Receive cycles follow the receiver order, starting after the send role.
    for (std::size_t r = 1; r < model.transfers[j].roles.size(); ++r) {
      placement.receive_cycles.push_back(
          static_cast<std::uint32_t>(model.transfers[j].roles[r].begin(starts[j])));
    }
    phase.placements.push_back(std::move(placement));
  }
  phase.total_cycles = end;
  return phase;
}

}  // namespace corvex::phase_reference
