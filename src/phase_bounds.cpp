// Lower bounds on the length of any phase that runs a list of transfers and issues no send at
// cycle 0 of a step (every phase the compiler makes), so that each role is an interval inside its
// step: a send [S - 1, max(6, S + count)), a receive [R, R + 58 + row cycles + count).
//
// - Load: a tile's roles in one step are disjoint intervals within [0, horizon), so their total
//   length is at most the horizon; summed over the steps, at most total_cycles.
// - Head and tail: in a step where a tile has roles, its first role starts no earlier than its
//   transfer's earliest start allows and the step lasts until the last role's transfer has ended
//   on every tile; so that step's horizon is at least head + the step's load + tail.
// - Odd cycles: see middle_chain. docs/phase.md spells the arguments out. The scheduler orders
//   the transfers of such cycles by the chain that bounds them.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "phase_schedule.hpp"

namespace corvex::phase_detail {

namespace {

// A tile's roles in any phase: their least total busy time, and the least time before the
// first of them and after the last of them within a step.
struct TileLoad {
  std::uint64_t busy = 0;
  std::int64_t head = std::numeric_limits<std::int64_t>::max();
  std::int64_t tail = std::numeric_limits<std::int64_t>::max();

  void add(std::int64_t length, std::int64_t least_head, std::int64_t least_tail) {
    busy += static_cast<std::uint64_t>(length);
    head = std::min(head, least_head);
    tail = std::min(tail, least_tail);
  }
  std::uint64_t bound() const {
    return busy == 0 ? 0 : busy + static_cast<std::uint64_t>(head + tail);
  }
};

// A point-to-point transfer as the odd-cycle bound reads it: sender and receiver, count, route
// time, the receive's length, its earliest start, and where its rows end relative to the start.
struct Edge {
  std::uint16_t sender;
  std::uint16_t receiver;
  std::int64_t count;
  std::int64_t route;
  std::int64_t receive_length;
  std::int64_t earliest_start;
  std::int64_t rows_end;  // max(count, route + receive_length): every row ends by S + rows_end
};

Edge edge_of(const Model& model, std::size_t transfer) {
  const Transfer& t = model.transfers[transfer];
  const Timing& timing = model.timing[transfer];
  const std::int64_t route = model.routes[timing.first_route];
  const std::int64_t length = model.receive_length(t.receivers[0], timing.count);
  const std::int64_t count = timing.count;
  return {t.sender,
          t.receivers[0],
          count,
          route,
          length,
          timing.earliest_start,
          std::max(count, route + length)};
}

// The least length of a phase in which the cycle's transfers p, e, q (e's send on the tile that
// receives p, e's receive on the tile that sends q) have e between the other two on both
// tiles, going forward (p, then e, then q) or backward (q, then e, then p). On each tile of a
// cycle its two roles come one after the other. If no transfer lay between its neighbours,
// every transfer would come before both or after both of them, and these two kinds would
// alternate around the cycle, which needs an even length; so in an odd cycle some transfer lies
// between its neighbours, and the phase is at least as long as the shortest such chain.
struct Chain {
  std::int64_t length;
  bool forward;
};
Chain middle_chain(const Edge& p, const Edge& e, const Edge& q) {
  // p, then e, then q: e's send waits for p's receive, q's send for e's receive.
  const std::int64_t forward = p.earliest_start + p.route + p.receive_length + 1 + e.route +
                               e.receive_length + 1 + q.rows_end;
  // q, then e, then p: e's receive waits for q's send, p's receive for e's send.
  const std::int64_t backward =
      q.earliest_start + q.count - e.route + e.count - p.route + p.rows_end;
  return forward <= backward ? Chain{forward, true} : Chain{backward, false};
}

}  // namespace

std::vector<OddCycle> odd_cycles(const Model& model) {
  // A cycle of point-to-point transfers passes through at least three tiles.
  constexpr std::size_t LEAST_ODD_CYCLE = 3;
  if (model.size() < LEAST_ODD_CYCLE) return {};
  constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();
  const std::size_t tiles = model.tile_count;
  std::vector<std::uint32_t> sent(tiles, NONE);
  std::vector<std::uint8_t> sends(tiles, 0);
  std::vector<std::uint8_t> receives(tiles, 0);
  for (std::size_t j = 0; j < model.size(); ++j) {
    const Transfer& t = model.transfers[j];
    if (t.receivers.size() != 1) continue;
    sends[t.sender] = static_cast<std::uint8_t>(std::min(sends[t.sender] + 1, 2));
    receives[t.receivers[0]] = static_cast<std::uint8_t>(std::min(receives[t.receivers[0]] + 1, 2));
    sent[t.sender] = static_cast<std::uint32_t>(j);
  }
  const auto on_cycle = [&](std::uint16_t tile) { return sends[tile] == 1 && receives[tile] == 1; };

  std::vector<OddCycle> cycles;
  std::vector<bool> visited(tiles, false);
  std::vector<Edge> edges;
  for (std::size_t first = 0; first < tiles; ++first) {
    const auto start = static_cast<std::uint16_t>(first);
    if (!on_cycle(start) || visited[start]) continue;
    OddCycle cycle;
    edges.clear();
    std::uint16_t tile = start;
    // Every tile on the walk has one incoming transfer, so the walk either comes back to its
    // start or leaves the tiles that qualify.
    while (on_cycle(tile) && !visited[tile]) {
      visited[tile] = true;
      cycle.transfers.push_back(sent[tile]);
      edges.push_back(edge_of(model, sent[tile]));
      tile = edges.back().receiver;
    }
    if (tile != start || edges.size() % 2 == 0) continue;
    const std::size_t m = edges.size();
    Chain least{std::numeric_limits<std::int64_t>::max(), true};
    for (std::size_t i = 0; i < m; ++i) {
      const Chain chain = middle_chain(edges[(i + m - 1) % m], edges[i], edges[(i + 1) % m]);
      if (chain.length < least.length) {
        least = chain;
        cycle.middle = i;
      }
    }
    cycle.forward = least.forward;
    cycle.length = static_cast<std::uint64_t>(std::max<std::int64_t>(least.length, 0));
    cycles.push_back(std::move(cycle));
  }
  return cycles;
}

Bounds bounds(const Model& model) {
  // With one transfer every tile has at most one role, so each role's load is its tile's and
  // no table over the chip's tiles is needed.
  const bool lone = model.size() == 1;
  std::vector<TileLoad> load(lone ? 0 : model.tile_count);
  Bounds result;
  const auto add = [&](std::uint16_t tile, std::int64_t length, std::int64_t head,
                       std::int64_t tail) {
    if (!lone) {
      load[tile].add(length, head, tail);
      return;
    }
    TileLoad role;
    role.add(length, head, tail);
    result.per_tile = std::max(result.per_tile, role.busy);
    result.structural = std::max(result.structural, role.bound());
  };
  for (std::size_t j = 0; j < model.timing.size(); ++j) {
    const Transfer& t = model.transfers[j];
    const Timing& timing = model.timing[j];
    const std::int64_t start = timing.earliest_start;
    const std::int64_t count = timing.count;
    const std::int64_t send_end = std::max<std::int64_t>(SENDER_MIN_HORIZON, start + count);
    const std::int64_t rows_end = std::max(send_end, start + timing.receive_end);
    add(t.sender, count + 1, start - 1, rows_end - send_end);
    // A receive's tail shrinks as a send of fewer than 6 words moves off cycle 1, so it is taken
    // without the sender row's 6-cycle floor, which holds at every start.
    const std::int64_t latest_end = std::max<std::int64_t>(count, timing.receive_end);
    for (std::size_t i = 0; i < t.receivers.size(); ++i) {
      const std::int64_t route = model.routes[timing.first_route + i];
      const std::int64_t length = model.receive_length(t.receivers[i], timing.count);
      add(t.receivers[i], length, start + route, latest_end - route - length);
    }
  }
  for (const TileLoad& tile : load) {
    result.per_tile = std::max(result.per_tile, tile.busy);
    result.structural = std::max(result.structural, tile.bound());
  }
  for (const OddCycle& cycle : odd_cycles(model)) {
    result.structural = std::max(result.structural, cycle.length);
  }
  return result;
}

}  // namespace corvex::phase_detail
