// The two tile exchange planners, point-to-point and multicast from one tile to a set of others.
// Route timing is in route_timing.hpp, the words of their rows in row_shapes.hpp.
#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>

#include "corvex/diagnostics.hpp"
#include "corvex/exchange.hpp"
#include "debug_text.hpp"
#include "encoding.hpp"
#include "fail.hpp"
#include "route_timing.hpp"
#include "row_shapes.hpp"

namespace corvex {

using detail::fail;

namespace {

using rows::BROADCAST_DIRECTION;
using rows::receiver_phase;
using rows::SEND_WORDS;

// The point-to-point receiver's multiplexer is set up at this cycle, the largest time_to_mux on
// the chip, so the sender never has to start before cycle 0.
constexpr std::int32_t POINT_RECEIVE_CYCLE = 112;
// Index, in executable form, of the point-to-point receiver's word that takes the sender's tile.
constexpr Word POINT_PATCH_INDEX = 1;

constexpr std::int32_t MAX_SENDER_DELAY = static_cast<std::int32_t>(encoding::DELAY_CYCLES.max());
constexpr std::uint32_t MAX_MULTICAST_CYCLE = encoding::XPIC_A.max();

constexpr std::string_view DIAGNOSTICS_TARGET = "corvex";

// Whether the send word for the first packet of `count` words can be encoded.
constexpr bool first_send_fits(std::uint32_t count, std::uint32_t send_direction) noexcept {
  return encoding::send_operands_fit(std::min(count, SEND_WORDS) - 1, send_direction, 0);
}

// The receivers of one multicast as the pass that writes their rows needs them: each one's
// physical tile and route time, and the earliest and the latest route time.
struct ReceiverRoutes {
  std::uint16_t* physical;
  std::int16_t* mux_times;
  std::int32_t minimum_mux = 0;
  std::int32_t maximum_mux = 0;
};

// Room for the receivers of a multicast on a chip of up to MOST_TILES tiles, on the stack, so
// that planning allocates nothing but the plan's own rows.
struct ReceiverScratch {
  static constexpr std::size_t MOST_TILES = 2048;
  // Entries between the arrays, so that no two lie a multiple of 4 KiB apart: a load from one
  // would then wait for the stores to the other at the same offset (4K aliasing).
  static constexpr std::size_t SPACING = 32;
  std::array<bool, MOST_TILES + SPACING> used;
  std::array<std::uint16_t, MOST_TILES + SPACING> physical;
  route::RouteTimes times;
  std::array<std::int16_t, SPACING> spacing;
  std::array<std::int16_t, MOST_TILES> mux_times;
};

// Checks the receiver list and times every receiver, into `used` (one flag per tile of the
// table), `physical` and `mux_times` (one entry per receiver). False when the list is empty,
// names a tile twice, names the sender or names a tile the table does not hold. Kept out of
// line, like write_multicast_receiver_rows, so that its loop has the registers to itself;
// inlined into the planner, it spilled.
[[gnu::noinline]] bool route_receivers(std::span<const std::uint16_t> table,
                                       std::uint16_t sender_logical,
                                       std::span<const std::uint16_t> receivers,
                                       const route::RouteTimes& times, bool* used,
                                       ReceiverRoutes& routes) {
  // A list as long as the table cannot pass: it would need that many distinct tiles other than
  // the sender. Refusing it first keeps the buffers no larger than the table.
  if (receivers.empty() || receivers.size() >= table.size()) return false;
  // One flag per logical tile, a bool rather than a bit: receivers that are neighbours then never
  // share a word, so marking one does not wait for the mark of the one before.
  std::fill_n(used, table.size(), false);
  used[sender_logical] = true;
  // Local pointers: read through `routes` after each store, they would be loaded again.
  std::uint16_t* const physical = routes.physical;
  std::int16_t* const mux_times = routes.mux_times;
  for (std::size_t i = 0; i < receivers.size(); ++i) {
    const std::uint16_t receiver = receivers[i];
    if (receiver >= table.size() || used[receiver]) return false;
    used[receiver] = true;
    physical[i] = table[receiver];
  }
  // The route times and their extremes in a pass of their own, whose look-ups do not wait for
  // the checks above and whose comparisons vectorize.
  for (std::size_t i = 0; i < receivers.size(); ++i) {
    mux_times[i] = times[physical[i] & route::ROUTED_BITS];
  }
  std::int16_t minimum_mux = mux_times[0];
  std::int16_t maximum_mux = mux_times[0];
  for (std::size_t i = 1; i < receivers.size(); ++i) {
    minimum_mux = std::min(minimum_mux, mux_times[i]);
    maximum_mux = std::max(maximum_mux, mux_times[i]);
  }
  routes.minimum_mux = minimum_mux;
  routes.maximum_mux = maximum_mux;
  return true;
}

// Sets two words of `count` rows, each already a copy of the common row, from `first` on: the
// receive cycle (start_cycle + the receiver's route time) and the phase, for rows whose PIC
// delay is at index Pic. The shape is copied in first: read through the reference, it could
// alias the rows, and every row would read it again.
template <std::size_t Pic>
void set_receiver_rows(PlanRow* rows, std::size_t count, const rows::ReceiverRows& shape,
                       std::int32_t start_cycle, const ReceiverRoutes& routes, std::size_t first) {
  const rows::ReceiverRows local = shape;
  const std::int16_t* const mux_times = routes.mux_times + first;
  const std::uint16_t* const physical = routes.physical + first;
  for (std::size_t i = 0; i < count; ++i) {
    local.set<Pic>(rows[i], static_cast<std::uint32_t>(start_cycle + mux_times[i]),
                   receiver_phase(physical[i]));
  }
}

// Appends one row per receiver to the emptied `rows`, made from the common row with the
// receiver's receive cycle and phase. The rows are set a block at a time in a buffer that stays
// in the first-level cache, and each block is appended with one copy: the plan's rows are
// written once, by the library's memcpy with the widest stores the machine has. (Writing the rows
// straight into the plan is slower: a whole row per receiver leaves the core in narrow stores.)
[[gnu::noinline]] void write_multicast_receiver_rows(std::vector<PlanRow>& rows,
                                                     const rows::ReceiverRows& shape,
                                                     std::int32_t start_cycle,
                                                     std::size_t receivers,
                                                     const ReceiverRoutes& routes) {
  rows.clear();
  rows.reserve(receivers);
  // 9 KiB. Every row of the block is the common row but for the two words that each pass sets.
  std::array<PlanRow, 256> block;
  block.fill(shape.common());
  for (std::size_t first = 0; first < receivers; first += block.size()) {
    const std::size_t count = std::min(block.size(), receivers - first);
    if (shape.pic() == rows::ReceiverRows::PIC_FIRST) {
      set_receiver_rows<rows::ReceiverRows::PIC_FIRST>(block.data(), count, shape, start_cycle,
                                                       routes, first);
    } else {
      set_receiver_rows<rows::ReceiverRows::PIC_AFTER_STAGE>(block.data(), count, shape,
                                                             start_cycle, routes, first);
    }
    rows.insert(rows.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(count));
  }
}

// Builds the rows of a point-to-point plan whose tests have all passed and reports the plan.
// The result is this function's only return value, so it is built in the caller's storage.
Result<Plan> assemble_point_to_point(std::uint16_t sender_logical, std::uint16_t receiver_logical,
                                     std::uint32_t count, std::int32_t sender_delay,
                                     std::uint32_t send_direction, std::uint32_t phase) {
  Result<Plan> plan{std::in_place};
  rows::write_sender_row(plan->sender, sender_delay, count, send_direction, send_direction);
  // The receiver row is relocatable: word 0 names the word that finalize_point_receiver patches
  // with the sending tile, and the executable row follows without its last word.
  PlanRow& receiver_row = plan->receiver;
  receiver_row[0] = POINT_PATCH_INDEX;
  receiver_row[1] = ROW_ENTRY_WORD;
  receiver_row[2] = encoding::delay_xpic(POINT_RECEIVE_CYCLE, 0, 0);
  rows::write_receiver_stages(receiver_row, 3, count, phase, 0);

  diagnostics::emit(diagnostics::Level::debug, DIAGNOSTICS_TARGET, [&] {
    return std::array<diagnostics::Field, 4>{{
        {"message", std::string("assembled point-to-point exchange")},
        {"sender_logical", std::uint64_t{sender_logical}},
        {"receiver_logical", std::uint64_t{receiver_logical}},
        {"count", std::uint64_t{count}},
    }};
  });
  return plan;
}

}  // namespace

// ---- Planners ------------------------------------------------------------------------------

Result<Plan> Topology::point_to_point(std::uint16_t sender_logical, std::uint16_t receiver_logical,
                                      std::uint32_t count) const {
  if (const Status valid = route::check_count(count); !valid) return fail(valid.error());
  if (sender_logical == receiver_logical) return fail(ExchangeError::duplicate_tile());
  const Result<std::uint16_t> sender = physical(sender_logical);
  if (!sender) return fail(sender.error());
  const Result<std::uint16_t> receiver = physical(receiver_logical);
  if (!receiver) return fail(receiver.error());
  const route::SourceTerms source = route::source_terms(*sender);
  const std::uint32_t destination = *receiver;

  // The send is issued at cycle sender_delay + 1 so that its first word reaches the receiver's
  // multiplexer at POINT_RECEIVE_CYCLE.
  const std::int32_t sender_delay =
      POINT_RECEIVE_CYCLE - 1 - route::mux_time_between(source, destination);
  if (sender_delay < -1 || sender_delay > MAX_SENDER_DELAY) {
    return fail(ScheduleContext::sender_delay);
  }
  const std::uint32_t send_direction = route::direction_between(source, destination);
  if (!first_send_fits(count, send_direction)) {
    return fail(ScheduleContext::send_instruction_operand);
  }

  return assemble_point_to_point(sender_logical, receiver_logical, count, sender_delay,
                                 send_direction, receiver_phase(*receiver));
}

Result<MulticastPlan> Topology::multicast(std::uint16_t sender_logical,
                                          std::span<const std::uint16_t> receiver_logical,
                                          std::uint32_t count,
                                          std::uint32_t schedule_offset) const {
  Result<MulticastPlan> plan{std::in_place};
  if (const Status planned =
          multicast(sender_logical, receiver_logical, count, schedule_offset, *plan);
      !planned) {
    return fail(planned.error());
  }
  return plan;
}

Status Topology::multicast(std::uint16_t sender_logical,
                           std::span<const std::uint16_t> receiver_logical, std::uint32_t count,
                           std::uint32_t schedule_offset, MulticastPlan& plan) const {
  if (const Status valid = route::check_count(count); !valid) return valid;
  const Result<std::uint16_t> sender = physical(sender_logical);
  if (!sender) return fail(sender.error());
  const std::uint32_t source = *sender;
  const route::SourceTerms route_source = route::source_terms(source);
  // The receivers' buffers: on the stack for every chip up to MOST_TILES tiles.
  ReceiverScratch scratch;
  std::vector<std::uint16_t> physical_heap;
  std::vector<std::int16_t> mux_heap;
  ReceiverRoutes routes{scratch.physical.data(), scratch.mux_times.data()};
  bool* used = scratch.used.data();
  std::unique_ptr<bool[]> large_used;
  if (logical_to_physical_.size() > ReceiverScratch::MOST_TILES) {
    large_used = std::make_unique<bool[]>(logical_to_physical_.size());
    physical_heap.resize(logical_to_physical_.size());
    mux_heap.resize(logical_to_physical_.size());
    used = large_used.get();
    routes = {physical_heap.data(), mux_heap.data()};
  }
  scratch.times = route::route_times_from(route_source);
  if (!route_receivers(logical_to_physical_, sender_logical, receiver_logical, scratch.times, used,
                       routes)) {
    return fail(ExchangeError::receiver_set());
  }
  const std::int32_t minimum_mux = routes.minimum_mux;
  const std::int32_t maximum_mux = routes.maximum_mux;

  // The earliest start at which no receiver would have to be set up before cycle 0.
  const auto natural_start = static_cast<std::uint32_t>(std::max(-minimum_mux, 0));
  // Summed in 64 bits, so a sum that overflows 32 bits is refused like any other above 4095.
  const std::uint64_t start = std::uint64_t{natural_start} + schedule_offset;
  if (start > MAX_MULTICAST_CYCLE) return fail(ScheduleContext::multicast_start_cycle);
  const auto start_cycle = static_cast<std::int32_t>(start);
  // Every receive cycle lies between those of the earliest and the latest receiver, so testing
  // these two refuses a plan exactly when some receiver's cycle is out of range.
  if (start_cycle + minimum_mux < 0 ||
      start_cycle + maximum_mux > static_cast<std::int32_t>(MAX_MULTICAST_CYCLE)) {
    return fail(ScheduleContext::multicast_receive_cycle);
  }

  // One receiver gets a directional send; several need the broadcast direction.
  std::uint32_t first_receiver = 0;
  if (receiver_logical.size() == 1) {
    const Result<std::uint16_t> only = physical(receiver_logical[0]);
    if (!only) return fail(only.error());
    first_receiver = *only;
  }
  const std::uint32_t send_direction =
      rows::send_direction(route_source, receiver_logical.size(), first_receiver);
  if (!first_send_fits(count, send_direction)) {
    return fail(ScheduleContext::send_instruction_operand);
  }

  plan.sender = PlanRow{};
  rows::write_sender_row(plan.sender, start_cycle - 1, count, send_direction, BROADCAST_DIRECTION);
  write_multicast_receiver_rows(plan.receivers, rows::ReceiverRows(source, count), start_cycle,
                                receiver_logical.size(), routes);

  diagnostics::emit(diagnostics::Level::debug, DIAGNOSTICS_TARGET, [&] {
    return std::array<diagnostics::Field, 5>{{
        {"message", std::string("assembled multicast exchange")},
        {"sender_logical", std::uint64_t{sender_logical}},
        {"receiver_logical", detail::list_text(receiver_logical)},
        {"count", std::uint64_t{count}},
        {"schedule_offset", std::uint64_t{schedule_offset}},
    }};
  });
  return {};
}

}  // namespace corvex
