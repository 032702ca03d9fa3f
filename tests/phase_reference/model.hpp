// The timing model of a single-step phase, worked out from the public planning operations alone:
// each transfer's start window and the busy interval of each of its roles; checking, tightening
// and building the programs of a schedule given as one start cycle per transfer.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "corvex/exchange.hpp"
#include "corvex/phase.hpp"

namespace corvex::phase_reference {

// One role of a transfer started at S: its tile is busy over
// [S + offset, max(S + offset + length, min_end)).
struct Role {
  std::uint16_t tile = 0;
  std::int32_t offset = 0;
  std::int32_t length = 0;
  std::int32_t min_end = 0;

  std::int32_t begin(std::int32_t start) const { return start + offset; }
  std::int32_t end(std::int32_t start) const {
    return start + offset + length > min_end ? start + offset + length : min_end;
  }
};

// A transfer's start window and roles: roles[0] is the send, roles[1 + i] the receive of
// receiver i.
struct TransferTiming {
  std::int32_t natural_start = 0;   // the start multicast gives at offset 0
  std::int32_t earliest_start = 0;  // max(1, natural_start): no send at cycle 0
  std::int32_t latest_start = 0;    // the last start with every receive cycle <= 4095
  std::vector<Role> roles;
};

struct PhaseModel {
  std::vector<TransferTiming> transfers;

  std::size_t size() const { return transfers.size(); }
};

// The model of transfers that compile_phase accepts (an invalid tile throws).
PhaseModel model_of(const Topology& topology, std::span<const Transfer> transfers);

// The cycle at which the last role of a schedule ends: the step's horizon.
std::int64_t horizon(const PhaseModel& model, std::span<const std::int32_t> starts);

// What is wrong with a schedule: starts outside their window, or two roles that overlap on a
// tile. Empty when the schedule is feasible.
std::vector<std::string> conflicts(const PhaseModel& model, std::span<const std::int32_t> starts);

// A tile's roles in the order a schedule runs them.
struct TileOrder {
  std::uint16_t tile = 0;
  std::vector<std::uint32_t> transfers;  // each role's transfer, by the cycle its busy time begins
};

// Every tile's order of roles in a feasible schedule, by ascending tile.
std::vector<TileOrder> tile_orders(const PhaseModel& model, std::span<const std::int32_t> starts);

// Every transfer as early as the tiles' orders of roles in a feasible schedule allow (longest
// paths over those orders). Keeps the orders, so the result is feasible and ends no later.
std::vector<std::int32_t> left_justified(const PhaseModel& model,
                                         std::span<const std::int32_t> starts);

// The transfers' indices by start cycle, ties by index: an order for the list scheduler.
std::vector<std::uint32_t> order_by_start(std::span<const std::int32_t> starts);

// The transfers' indices in an order that keeps every tile's order of roles in a feasible
// schedule (a topological order), earliest start first among those free to go. Placing them in
// this order after each tile's last role gives back the left-justified schedule; the order by
// start does not always keep the tiles' orders, since a send begins at S - 1 and a receive at
// S + route.
std::vector<std::uint32_t> order_of_schedule(const PhaseModel& model,
                                             std::span<const std::int32_t> starts);

// The phase that runs the schedule in one step, built from multicast plans at each transfer's
// start, patched, and joined per tile in time order with PlanProgramBuilder; or why it could
// not be built. Its bounds are left at 0.
std::expected<ExchangePhase, std::string> build_phase(const Topology& topology,
                                                      std::span<const Transfer> transfers,
                                                      std::span<const std::int32_t> starts);

}  // namespace corvex::phase_reference
