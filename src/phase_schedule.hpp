// The phase compiler's view of a list of transfers: each transfer's roles as busy intervals on
// tiles relative to its start cycle, the scheduler that places the transfers in steps, and the
// bounds on any such placement. Internal to the library.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "buckets.hpp"
#include "corvex/phase.hpp"
#include "row_shapes.hpp"

namespace corvex::phase_detail {

// Start and receive cycles are 12-bit delay counts.
inline constexpr std::int32_t LAST_CYCLE = 4095;
using rows::RECEIVE_OVERHEAD;
using rows::SENDER_MIN_HORIZON;

// One transfer's timing. With start cycle S (the cycle its send is issued), the send keeps the
// sender busy over [S - 1, max(6, S + count)): the builder appends a sender row only when its
// opening delay, of S cycles, ends after the tile's earlier events, so the cycle before the send
// is taken too. Receiver i is busy over [S + route_i, S + route_i + 58 + row_i + count), row_i
// being the receiver's row cycles (58 is RECEIVE_OVERHEAD). Sends are never issued at cycle 0, so
// every interval lies within its step.
struct Timing {
  std::size_t first_route = 0;  // its first receiver's entry in Model::routes and ::receivers
  std::uint16_t sender = 0;
  std::uint32_t count = 0;
  std::int32_t natural_start = 0;   // the start multicast gives with offset 0
  std::int32_t earliest_start = 0;  // max(1, natural_start)
  std::int32_t latest_start = 0;    // the last start at which every receive cycle is <= 4095
  std::int32_t receive_end = 0;     // the latest receiver row end, relative to S
};

// What a transfer waits for: a transfer that delivers to its sender, whose receive row there
// ends `ready` cycles after that transfer's start. The dependent send, whose busy time begins a
// cycle before it is issued, starts at least ready + 1 cycles after the prerequisite's start
// when both are in one step.
struct Prerequisite {
  std::uint32_t transfer = 0;
  std::int32_t ready = 0;
};

// A transfer's roles are numbered: role 0 is its send, role r > 0 the receive of its receiver
// r - 1.
inline constexpr std::uint32_t SEND_ROLE = 0;
constexpr std::size_t receiver_of(std::uint32_t role) noexcept {
  return role - 1;
}

// One role of a transfer started at S: its tile is busy over
// [S + offset, max(S + offset + length, min_end)).
struct Role {
  std::uint16_t tile;
  std::int32_t offset;
  std::int32_t length;
  std::int32_t min_end;

  std::int32_t begin(std::int32_t start) const noexcept { return start + offset; }
  std::int32_t end(std::int32_t start) const noexcept {
    return std::max(start + offset + length, min_end);
  }
};

// A validated phase: every transfer's timing and every receiver's route time.
struct Model {
  std::span<const Transfer> transfers;
  std::vector<Timing> timing;  // per transfer
  // Per receiver, transfer by transfer: its tile and its time_to_mux. The placer reads these
  // rather than each transfer's own receiver list, one memory block after the other.
  std::vector<std::uint16_t> receivers;
  std::vector<std::int16_t> routes;
  // Per logical tile: its row cycles, twice its tile row, by which a receive there lasts longer.
  std::vector<std::uint8_t> row_cycles;
  std::size_t tile_count = 0;
  // Every transfer's prerequisites, transfer by transfer: those of transfer j are
  // [first_prerequisite[j], first_prerequisite[j + 1]). Both are empty when no transfer has any.
  std::vector<Prerequisite> prerequisites;
  std::vector<std::size_t> first_prerequisite;
  // Every transfer's dependents, the transfers that list it; empty without dependencies.
  detail::Buckets<std::uint32_t> dependents;

  std::size_t size() const noexcept { return timing.size(); }
  // A transfer's roles: its send and one receive per receiver.
  std::size_t roles(std::size_t transfer) const noexcept {
    const std::size_t next =
        transfer + 1 < timing.size() ? timing[transfer + 1].first_route : routes.size();
    return next - timing[transfer].first_route + 1;
  }
  bool has_dependencies() const noexcept { return !prerequisites.empty(); }
  std::span<const std::uint32_t> dependents_of(std::size_t transfer) const noexcept {
    if (prerequisites.empty()) return {};
    return dependents.of(transfer);
  }
  std::span<const Prerequisite> prerequisites_of(std::size_t transfer) const noexcept {
    if (prerequisites.empty()) return {};
    return std::span(prerequisites)
        .subspan(first_prerequisite[transfer],
                 first_prerequisite[transfer + 1] - first_prerequisite[transfer]);
  }

  // Cycles a receive of `count` words keeps `tile` busy.
  std::int32_t receive_length(std::uint16_t tile, std::uint32_t count) const noexcept {
    return RECEIVE_OVERHEAD + row_cycles[tile] + static_cast<std::int32_t>(count);
  }
  // A role of a transfer (see SEND_ROLE).
  Role role(std::size_t transfer, std::uint32_t role) const noexcept {
    const Timing& timing_of = timing[transfer];
    if (role == SEND_ROLE) {
      return {timing_of.sender, -1, static_cast<std::int32_t>(timing_of.count) + 1,
              SENDER_MIN_HORIZON};
    }
    const std::size_t at = timing_of.first_route + receiver_of(role);
    const std::uint16_t tile = receivers[at];
    return {tile, routes[at], receive_length(tile, timing_of.count), 0};
  }
  // The cycle at which a transfer's sender row, started at `start`, ends.
  std::int32_t end_of_send(std::size_t transfer, std::int32_t start) const noexcept {
    return std::max(SENDER_MIN_HORIZON, start + static_cast<std::int32_t>(timing[transfer].count));
  }
  // The cycle at which a transfer started at `start` has ended on every tile.
  std::int32_t end(std::size_t transfer, std::int32_t start) const noexcept {
    const Timing& t = timing[transfer];
    return std::max(
        {SENDER_MIN_HORIZON, start + static_cast<std::int32_t>(t.count), start + t.receive_end});
  }
};

// Where every transfer runs: its step and start cycle, and each step's horizon.
struct Schedule {
  std::vector<std::uint32_t> step;      // per transfer
  std::vector<std::int32_t> start;      // per transfer
  std::vector<std::uint32_t> horizons;  // per step
  std::uint64_t total = 0;              // the sum of the horizons
  // For the search: per transfer, the transfer that kept it from starting earlier (a role that
  // ends where one of its roles begins, or a prerequisite), or none; and the sum of the cycles
  // at which the transfers end in their steps.
  std::vector<std::uint32_t> after;
  std::uint64_t sum_of_ends = 0;
};

// Places every transfer so that no tile has two roles at once and every start and receive cycle
// lies in 0..4095, searching as hard as `effort` allows, or until a schedule reaches `bound`, a
// length no schedule is below. Deterministic.
Schedule schedule(const Model& model, PhaseEffort effort, std::uint64_t bound);

struct Bounds {
  std::uint64_t per_tile = 0;
  std::uint64_t structural = 0;
};

// The per-tile load bound and the stronger bound that also counts heads, tails and odd cycles.
Bounds bounds(const Model& model);

// An odd cycle of point-to-point transfers among tiles that send exactly one and receive exactly
// one of them, and the shortest chain through it that every phase contains: its middle transfer
// lies between its neighbours, after the one before it and before the one after it (forward) or
// the other way round.
struct OddCycle {
  std::vector<std::uint32_t> transfers;  // e_0 .. e_m-1: the receiver of e_j sends e_j+1
  std::size_t middle = 0;                // the index of the middle transfer in `transfers`
  bool forward = true;
  std::uint64_t length = 0;  // the chain's least length, a lower bound on the phase
};

std::vector<OddCycle> odd_cycles(const Model& model);

}  // namespace corvex::phase_detail
