// Route timing between physical tiles and the two tile exchange planners: point-to-point, and
// multicast from one tile to a set of others.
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

namespace corvex {

using detail::fail;

namespace {

// ---- Route timing ------------------------------------------------------------------------
// A physical tile number reads row (bits 6-10), column group (bits 2-5) and position (bits 0-1).
// Column groups 0-7 are columns 0-7 of one half of the chip; groups 8-15 are columns 7-0 of the
// other half.
//
// A route splits into terms of the source alone, terms of the destination alone, and two terms
// that join them:
//   route_displacement(s, d) = K(d) - M(s)
//   time_to_mux(s, d)        = A(s) + B(d) - 2 * row(d) + turn(s, same half) + |K(d) - M(s)|
// where
//   K(d) = 6 * column(d) + slot(d)                     the destination's slot on the fabric
//   M(s) = 6 * (column(s) + (half(s) XOR bit 0 of s))   the source's multiplexer
//   A(s) = 8 * half(s) + 4 * column(s) + 2 * row(s) - 31
//   B(d) = -group(d) - 4 * column(d)
//   turn = low(s) + 1 in the same half, else 16 - low(s), with low(s) = group(s) AND 7.
// A and B gather the crossing of the fabric (8 * half(s) + 3 - group(d)), the four cycles per
// column at either end and the constant -34; the row terms are the two cycles per row between
// the tiles. Apart from its row, a destination's terms depend only on its bits 0-5 (column group
// and position), so they come from a table of 64 entries built at compile time.

constexpr std::uint32_t column_group(std::uint32_t tile) noexcept {
  return (tile >> 2) & 15;
}
constexpr std::uint32_t half(std::uint32_t tile) noexcept {
  return column_group(tile) >> 3;
}
constexpr std::uint32_t column(std::uint32_t tile) noexcept {
  const std::uint32_t group = column_group(tile);
  return group <= 7 ? group : group ^ 15;
}
constexpr std::uint32_t tile_row(std::uint32_t tile) noexcept {
  return (tile >> 6) & 31;
}

// Bits 0-5 of a tile number: its column group and its position in the group.
constexpr std::uint32_t PLACE_BITS = 63;

// The terms of a destination that do not depend on its row.
struct DestinationTerms {
  std::int32_t slot_position;  // K(d)
  std::int32_t fixed;          // B(d)
  std::uint32_t half;
};

constexpr DestinationTerms destination_terms_of(std::uint32_t place) noexcept {
  // The slot within the destination's group of four. For lanes 0 and 1 the lane is bit 0, so
  // every lane asks the same question: does the destination's half equal its bit 0?
  const bool upper_lanes = (place & 2) != 0;
  const bool half_matches = half(place) == (place & 1);
  const std::int32_t slot = half_matches ? (upper_lanes ? 2 : 1) : (upper_lanes ? 4 : 5);
  const auto destination_column = static_cast<std::int32_t>(column(place));
  return {destination_column * 6 + slot,
          -static_cast<std::int32_t>(column_group(place)) - destination_column * 4, half(place)};
}

constexpr std::array<DestinationTerms, PLACE_BITS + 1> DESTINATION_TERMS = [] {
  std::array<DestinationTerms, PLACE_BITS + 1> table{};
  for (std::uint32_t place = 0; place <= PLACE_BITS; ++place) {
    table[place] = destination_terms_of(place);
  }
  return table;
}();

struct SourceTerms {
  std::int32_t multiplexer;  // M(s)
  std::uint32_t half;
  std::int32_t same_half;   // A(s) + turn for a destination in the source's half
  std::int32_t other_half;  // A(s) + turn for a destination in the other half
};

constexpr SourceTerms source_terms(std::uint32_t source) noexcept {
  const auto source_column = static_cast<std::int32_t>(column(source));
  const auto low = static_cast<std::int32_t>((source >> 2) & 7);
  const std::int32_t fixed = 8 * static_cast<std::int32_t>(half(source)) + 4 * source_column +
                             2 * static_cast<std::int32_t>(tile_row(source)) - 31;
  // The source's multiplexer sits one column further on when its half and bit 0 differ.
  const auto multiplexer_column =
      source_column + static_cast<std::int32_t>(half(source) ^ (source & 1));
  return {multiplexer_column * 6, half(source), fixed + low + 1, fixed + 16 - low};
}

constexpr std::int32_t displacement_between(const SourceTerms& source,
                                            std::uint32_t destination) noexcept {
  return DESTINATION_TERMS[destination & PLACE_BITS].slot_position - source.multiplexer;
}

constexpr std::uint32_t direction_between(const SourceTerms& source,
                                          std::uint32_t destination) noexcept {
  return displacement_between(source, destination) > 0 ? 1 : 2;
}

constexpr std::int32_t mux_time_between(const SourceTerms& source,
                                        std::uint32_t destination) noexcept {
  const DestinationTerms& terms = DESTINATION_TERMS[destination & PLACE_BITS];
  const std::int32_t displacement = terms.slot_position - source.multiplexer;
  const std::int32_t distance = displacement < 0 ? -displacement : displacement;
  const std::int32_t fixed = terms.half == source.half ? source.same_half : source.other_half;
  return fixed + terms.fixed + distance - 2 * static_cast<std::int32_t>(tile_row(destination));
}

// Route timing reads bits 0-10 of a tile number: 2048 tile numbers to tell apart.
constexpr std::uint32_t ROUTED_BITS = 0x7FF;

// The route times from one source to every tile number, indexed by bits 0-10. A planner that
// routes one source to many receivers builds it once and then reads one entry per receiver.
using RouteTimes = std::array<std::int16_t, ROUTED_BITS + 1>;

RouteTimes route_times_from(const SourceTerms& source) noexcept {
  // Only the row term differs between tiles with the same bits 0-5, so the times to row 0
  // give all others: two cycles less per row. Every time lies in -96..130, so 16 bits hold it.
  std::array<std::int16_t, PLACE_BITS + 1> first_row;
  for (std::uint32_t place = 0; place <= PLACE_BITS; ++place) {
    first_row[place] = static_cast<std::int16_t>(mux_time_between(source, place));
  }
  RouteTimes times;
  for (std::uint32_t row = 0; row <= ROUTED_BITS >> 6; ++row) {
    for (std::uint32_t place = 0; place <= PLACE_BITS; ++place) {
      times[row * 64 + place] =
          static_cast<std::int16_t>(first_row[place] - 2 * static_cast<int>(row));
    }
  }
  return times;
}

// ---- Rows ----------------------------------------------------------------------------------

// The receiver's second XPIC stage carries count - 53 in its 12-bit field.
constexpr std::uint32_t MAX_COUNT = 53 + encoding::XPIC_A.max();
// Words one send word carries; a send_off form word sends the rest.
constexpr std::uint32_t SEND_WORDS = encoding::SEND_COUNT.max() + 1;
// The direction of a send that every tile may pick up.
constexpr std::uint32_t BROADCAST_DIRECTION = 3;

// The point-to-point receiver's multiplexer is set up at this cycle, the largest time_to_mux on
// the chip, so the sender never has to start before cycle 0.
constexpr std::int32_t POINT_RECEIVE_CYCLE = 112;
// Index, in executable form, of the point-to-point receiver's word that takes the sender's tile.
constexpr Word POINT_PATCH_INDEX = 1;

// The setting that the receiver's XPIC stages after the first carry.
constexpr std::uint32_t RECEIVER_STAGE_SETTING = 1600;
// What patch_receiver_address writes for the start of the receive window, 0x50000: window word 0
// with bits 14 and 16 set. Multicast receiver rows carry it from the start.
constexpr Word RECEIVE_WINDOW_START = encoding::RECEIVE_WINDOW_ENABLE;

constexpr std::int32_t MAX_SENDER_DELAY = static_cast<std::int32_t>(encoding::DELAY_CYCLES.max());
constexpr std::uint32_t MAX_MULTICAST_CYCLE = encoding::XPIC_A.max();

constexpr std::string_view DIAGNOSTICS_TARGET = "corvex";

// Twice the tile row: the receiver's PIC delay grows with its distance along the column.
constexpr std::uint32_t receiver_phase(std::uint32_t physical) noexcept {
  return (physical >> 6) * 2;
}

// Whether the send word for the first packet of `count` words can be encoded.
constexpr bool first_send_fits(std::uint32_t count, std::uint32_t send_direction) noexcept {
  return encoding::send_operands_fit(std::min(count, SEND_WORDS) - 1, send_direction, 0);
}

// Writes the sender row into a zeroed row: entry, a delay so that the send is issued at cycle
// sender_delay + 1 (none for -1), the send of the first 64 words, a send_off form word for the
// rest, a trailing delay that keeps the row at least 6 cycles long, and the return word. The
// send's operands must fit (first_send_fits).
void write_sender_row(PlanRow& row, std::int32_t sender_delay, std::uint32_t count,
                      std::uint32_t send_direction, std::uint32_t rest_direction) {
  std::size_t next = 0;
  row[next++] = ROW_ENTRY_WORD;
  if (sender_delay >= 0) row[next++] = encoding::delay(static_cast<std::uint32_t>(sender_delay));
  row[next++] = encoding::send(std::min(count, SEND_WORDS) - 1, send_direction, 0);
  if (count > SEND_WORDS) {
    row[next++] = encoding::send_off(count - SEND_WORDS - 1, rest_direction, 0);
  }
  const std::int64_t trailing_delay = 4 - std::int64_t{sender_delay} - std::int64_t{count};
  if (trailing_delay >= 0) {
    row[next++] = encoding::delay(static_cast<std::uint32_t>(trailing_delay));
  }
  row[next] = RETURN_WORD;
}

// Writes the receiver's words after its first XPIC delay, from index `at`: the PIC delay that
// opens the receive window (with `window` OR-ed in), an XPIC stage for the words beyond the
// first 52 (or the first count - 1 for short transfers, placed before the PIC delay), a closing
// plain delay and the return word. Every layout's horizon after the first XPIC delay is
// 58 + phase + count.
void write_receiver_stages(PlanRow& row, std::size_t at, std::uint32_t count, std::uint32_t phase,
                           Word window) {
  if (count <= 51) {
    row[at] = encoding::delay_xpic(count - 1, 0, RECEIVER_STAGE_SETTING);
    row[at + 1] = encoding::delay_pic(51 - count + phase, 0, 0) | window;
    row[at + 2] = encoding::delay(count + 4);
  } else if (count == 52) {
    row[at] = encoding::delay_pic(phase + 50, 0, 0) | window;
    row[at + 1] = encoding::delay_xpic(0, 0, RECEIVER_STAGE_SETTING);
    row[at + 2] = encoding::delay(56);
  } else {
    row[at] = encoding::delay_pic(phase + 51, 0, 0) | window;
    row[at + 1] = encoding::delay_xpic(count - 53, 0, RECEIVER_STAGE_SETTING);
    row[at + 2] = encoding::delay(56);
  }
  row[at + 3] = RETURN_WORD;
}

// Writes one executable multicast receiver row into a zeroed row. A one-word transfer leaves
// out the zero-length XPIC stage and lengthens its PIC delay by the cycle that stage would take.
void write_multicast_receiver_row(PlanRow& row, std::uint32_t receive_cycle,
                                  std::uint32_t source_physical, std::uint32_t count,
                                  std::uint32_t phase) {
  row[0] = ROW_ENTRY_WORD;
  row[1] = encoding::delay_xpic(receive_cycle, 0, source_physical);
  if (count == 1) {
    row[2] = encoding::delay_pic(phase + 51, 0, 0) | RECEIVE_WINDOW_START;
    row[3] = encoding::delay(5);
    row[4] = RETURN_WORD;
  } else {
    write_receiver_stages(row, 2, count, phase, RECEIVE_WINDOW_START);
  }
}

// What the pass over the receivers finds, for the pass that writes their rows: each receiver's
// route time, and the earliest and the latest of them.
struct ReceiverRoutes {
  std::unique_ptr<std::int16_t[]> mux_times;
  std::int32_t minimum_mux;
  std::int32_t maximum_mux;
};

// Checks the receiver list and times every receiver, in one pass. Nothing when the list is
// empty, names a tile twice, names the sender or names a tile the table does not hold. Kept out
// of line, like append_multicast_receiver_rows, so that its loop has the registers to itself;
// inlined into the planner, it spilled.
[[gnu::noinline]] std::optional<ReceiverRoutes> route_receivers(
    std::span<const std::uint16_t> table, std::uint16_t sender_logical,
    std::span<const std::uint16_t> receivers, const RouteTimes& times) {
  // A list as long as the table cannot pass: it would need that many distinct tiles other than
  // the sender. Refusing it first keeps the buffers below no larger than the table.
  if (receivers.empty() || receivers.size() >= table.size()) return std::nullopt;
  // One flag per logical tile, a bool rather than a bit: receivers that are neighbours then never
  // share a word, so marking one does not wait for the mark of the one before.
  const auto used = std::make_unique<bool[]>(table.size());
  used[sender_logical] = true;
  // Every entry is written before it is read, so the buffer is not cleared first.
  auto mux_times = std::make_unique_for_overwrite<std::int16_t[]>(receivers.size());
  for (std::size_t i = 0; i < receivers.size(); ++i) {
    const std::uint16_t receiver = receivers[i];
    if (receiver >= table.size() || used[receiver]) return std::nullopt;
    used[receiver] = true;
    mux_times[i] = times[table[receiver] & ROUTED_BITS];
  }
  // The extremes in a pass of their own, which vectorizes. In the loop above, each comparison
  // would wait for the one before.
  std::int16_t minimum_mux = mux_times[0];
  std::int16_t maximum_mux = mux_times[0];
  for (std::size_t i = 1; i < receivers.size(); ++i) {
    minimum_mux = std::min(minimum_mux, mux_times[i]);
    maximum_mux = std::max(maximum_mux, mux_times[i]);
  }
  return ReceiverRoutes{std::move(mux_times), minimum_mux, maximum_mux};
}

// Appends one row per receiver: `common`, the row of a receiver with receive cycle 0 and phase 0,
// with the receiver's receive cycle (start_cycle + its route time) in its first XPIC delay and
// its phase added to its PIC delay. The rows are set a block at a time in a buffer that stays in
// the first-level cache, and each block is appended with one copy: the plan's rows are written
// once, by the library's memcpy with the widest stores the machine has.
[[gnu::noinline]] void append_multicast_receiver_rows(std::vector<PlanRow>& rows,
                                                      const PlanRow& common,
                                                      std::int32_t start_cycle,
                                                      std::span<const std::uint16_t> table,
                                                      std::span<const std::uint16_t> receivers,
                                                      const std::int16_t* mux_times) {
  const auto pic = static_cast<std::size_t>(
      std::find_if(common.begin(), common.end(), encoding::is_pic_delay) - common.begin());
  const std::uint32_t pic_advance = encoding::PIC_A.get(common[pic]);
  // 9 KiB. Every row of the block is `common` but for the two words that each pass sets.
  std::array<PlanRow, 256> block;
  block.fill(common);
  for (std::size_t first = 0; first < receivers.size(); first += block.size()) {
    const std::size_t count = std::min(block.size(), receivers.size() - first);
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint32_t receive_cycle =
          static_cast<std::uint32_t>(start_cycle + mux_times[first + i]);
      const std::uint32_t phase = receiver_phase(table[receivers[first + i]]);
      block[i][1] = encoding::XPIC_A.with(common[1], receive_cycle);
      block[i][pic] = encoding::PIC_A.with(common[pic], pic_advance + phase);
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
  write_sender_row(plan->sender, sender_delay, count, send_direction, send_direction);
  // The receiver row is relocatable: word 0 names the word that finalize_point_receiver patches
  // with the sending tile, and the executable row follows without its last word.
  PlanRow& receiver_row = plan->receiver;
  receiver_row[0] = POINT_PATCH_INDEX;
  receiver_row[1] = ROW_ENTRY_WORD;
  receiver_row[2] = encoding::delay_xpic(POINT_RECEIVE_CYCLE, 0, 0);
  write_receiver_stages(receiver_row, 3, count, phase, 0);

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

// ---- Route timing ------------------------------------------------------------------------

std::int32_t route_displacement(std::uint32_t source, std::uint32_t destination) {
  return displacement_between(source_terms(source), destination);
}

std::uint32_t direction(std::uint32_t source, std::uint32_t destination) {
  return direction_between(source_terms(source), destination);
}

std::int32_t time_to_mux(std::uint32_t source, std::uint32_t destination) {
  return mux_time_between(source_terms(source), destination);
}

Status validate_count(std::uint32_t count) {
  if (count == 0 || count > MAX_COUNT) return fail(ExchangeError::count(count));
  return {};
}

// ---- Planners ------------------------------------------------------------------------------

Result<Plan> Topology::point_to_point(std::uint16_t sender_logical, std::uint16_t receiver_logical,
                                      std::uint32_t count) const {
  if (const Status valid = validate_count(count); !valid) return fail(valid.error());
  if (sender_logical == receiver_logical) return fail(ExchangeError::duplicate_tile());
  const Result<std::uint16_t> sender = physical(sender_logical);
  if (!sender) return fail(sender.error());
  const Result<std::uint16_t> receiver = physical(receiver_logical);
  if (!receiver) return fail(receiver.error());
  const SourceTerms source = source_terms(*sender);
  const std::uint32_t destination = *receiver;

  // The send is issued at cycle sender_delay + 1 so that its first word reaches the receiver's
  // multiplexer at POINT_RECEIVE_CYCLE.
  const std::int32_t sender_delay = POINT_RECEIVE_CYCLE - 1 - mux_time_between(source, destination);
  if (sender_delay < -1 || sender_delay > MAX_SENDER_DELAY) {
    return fail(ScheduleContext::sender_delay);
  }
  const std::uint32_t send_direction = direction_between(source, destination);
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
  if (const Status valid = validate_count(count); !valid) return fail(valid.error());
  const Result<std::uint16_t> sender = physical(sender_logical);
  if (!sender) return fail(sender.error());
  const std::uint32_t source = *sender;
  const SourceTerms route_source = source_terms(source);
  const std::optional<ReceiverRoutes> routes = route_receivers(
      logical_to_physical_, sender_logical, receiver_logical, route_times_from(route_source));
  if (!routes) return fail(ExchangeError::receiver_set());
  const std::int32_t minimum_mux = routes->minimum_mux;
  const std::int32_t maximum_mux = routes->maximum_mux;
  const std::size_t receiver_count = receiver_logical.size();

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
  std::uint32_t send_direction = BROADCAST_DIRECTION;
  if (receiver_count == 1) {
    const Result<std::uint16_t> only = physical(receiver_logical[0]);
    if (!only) return fail(only.error());
    send_direction = direction_between(route_source, *only);
  }
  if (!first_send_fits(count, send_direction)) {
    return fail(ScheduleContext::send_instruction_operand);
  }

  Result<MulticastPlan> plan{std::in_place};
  write_sender_row(plan->sender, start_cycle - 1, count, send_direction, BROADCAST_DIRECTION);
  // The receiver rows differ only in two delay counts: the receive cycle in the first XPIC delay
  // and the phase that the PIC delay adds. Each is a copy of one row with those two counts set.
  PlanRow common{};
  write_multicast_receiver_row(common, 0, source, count, 0);
  std::vector<PlanRow>& rows = plan->receivers;
  rows.reserve(receiver_count);
  append_multicast_receiver_rows(rows, common, start_cycle, logical_to_physical_, receiver_logical,
                                 routes->mux_times.get());

  diagnostics::emit(diagnostics::Level::debug, DIAGNOSTICS_TARGET, [&] {
    return std::array<diagnostics::Field, 5>{{
        {"message", std::string("assembled multicast exchange")},
        {"sender_logical", std::uint64_t{sender_logical}},
        {"receiver_logical", detail::list_text(receiver_logical)},
        {"count", std::uint64_t{count}},
        {"schedule_offset", std::uint64_t{schedule_offset}},
    }};
  });
  return plan;
}

}  // namespace corvex
