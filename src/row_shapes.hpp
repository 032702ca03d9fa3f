// The words of the planners' rows, a sender row and a multicast receiver row, and the cycles each
// keeps its tile busy: shared by the two planners and the phase compiler. Internal to the library.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "corvex/instructions.hpp"
#include "encoding.hpp"
#include "route_timing.hpp"

namespace corvex::rows {

// Words one send word carries; a send_off form word sends the rest.
inline constexpr std::uint32_t SEND_WORDS = encoding::SEND_COUNT.max() + 1;
// The direction of a send that every tile may pick up.
inline constexpr std::uint32_t BROADCAST_DIRECTION = 3;
// The setting that the receiver's XPIC stages after the first carry.
inline constexpr std::uint32_t RECEIVER_STAGE_SETTING = 1600;
// What patch_receiver_address writes for the start of the receive window, 0x50000: window word 0
// with bits 14 and 16 set. Multicast receiver rows carry it from the start.
inline constexpr Word RECEIVE_WINDOW_START = encoding::RECEIVE_WINDOW_ENABLE;

// A sender row never ends before this cycle: a short send is followed by a delay up to it.
inline constexpr std::int32_t SENDER_MIN_HORIZON = 6;
// A receiver row ends RECEIVE_OVERHEAD + phase + count cycles after its receive cycle, phase being
// receiver_phase of the receiving tile (checked against the row layouts below).
inline constexpr std::int32_t RECEIVE_OVERHEAD = 58;

// Twice the tile row: the receiver's PIC delay grows with its distance along the column.
constexpr std::uint32_t receiver_phase(std::uint32_t physical) noexcept {
  return 2 * route::tile_row(physical);
}

// The send direction of a plan: the route's own for a single receiver, the broadcast direction
// for several.
constexpr std::uint32_t send_direction(const route::SourceTerms& source, std::size_t receivers,
                                       std::uint32_t first_receiver_physical) noexcept {
  return receivers == 1 ? route::direction_between(source, first_receiver_physical)
                        : BROADCAST_DIRECTION;
}

// Writes the sender row into a zeroed row: entry, a delay so that the send is issued at cycle
// sender_delay + 1 (none for -1), the send of the first 64 words, a send_off form word for the
// rest, a trailing delay that keeps the row at least 6 cycles long, and the return word. The
// send's operands must fit.
constexpr void write_sender_row(PlanRow& row, std::int32_t sender_delay, std::uint32_t count,
                                std::uint32_t send_direction, std::uint32_t rest_direction) {
  std::size_t next = 0;
  row[next++] = ROW_ENTRY_WORD;
  if (sender_delay >= 0) row[next++] = encoding::delay(static_cast<std::uint32_t>(sender_delay));
  row[next++] = encoding::send(std::min(count, SEND_WORDS) - 1, send_direction, 0);
  if (count > SEND_WORDS) {
    row[next++] = encoding::send_off(count - SEND_WORDS - 1, rest_direction, 0);
  }
  // Its advance pads the row to SENDER_MIN_HORIZON cycles: delay + 1, count and itself + 1.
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
// RECEIVE_OVERHEAD - 1 + phase + count.
constexpr void write_receiver_stages(PlanRow& row, std::size_t at, std::uint32_t count,
                                     std::uint32_t phase, Word window) {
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
constexpr void write_multicast_receiver_row(PlanRow& row, std::uint32_t receive_cycle,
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

// The receiver rows of one multicast, which differ only in two delay counts: the receive cycle
// in the first XPIC delay and the phase that the PIC delay adds. Each is a copy of one common
// row, that of a receiver with receive cycle 0 and phase 0, with those two counts set.
class ReceiverRows {
 public:
  constexpr ReceiverRows() = default;
  constexpr ReceiverRows(std::uint32_t source_physical, std::uint32_t count) {
    write_multicast_receiver_row(common_, 0, source_physical, count, 0);
    pic_ = static_cast<std::size_t>(
        std::find_if(common_.begin(), common_.end(), encoding::is_pic_delay) - common_.begin());
    pic_advance_ = encoding::PIC_A.get(common_[pic_]);
  }

  // The row of a receiver with receive cycle 0 and phase 0; patching its receive address
  // patches every row made from it.
  constexpr PlanRow& common() noexcept { return common_; }
  constexpr const PlanRow& common() const noexcept { return common_; }

  // Turns a copy of the common row into the row of a receiver.
  constexpr void set(PlanRow& row, std::uint32_t receive_cycle, std::uint32_t phase) const {
    row[1] = encoding::XPIC_A.with(common_[1], receive_cycle);
    row[pic_] = encoding::PIC_A.with(common_[pic_], pic_advance_ + phase);
  }

  // The index of the PIC delay: PIC_AFTER_STAGE for 2 to 51 words, where an XPIC stage comes
  // first, else PIC_FIRST.
  static constexpr std::size_t PIC_FIRST = 2;
  static constexpr std::size_t PIC_AFTER_STAGE = 3;
  constexpr std::size_t pic() const noexcept { return pic_; }

  // As set, for rows whose PIC delay is at index Pic (pic()): with the index fixed, a loop
  // over receivers sets each row with two fixed stores.
  template <std::size_t Pic>
  constexpr void set(PlanRow& row, std::uint32_t receive_cycle, std::uint32_t phase) const {
    row[1] = encoding::XPIC_A.with(common_[1], receive_cycle);
    row[Pic] = encoding::PIC_A.with(common_[Pic], pic_advance_ + phase);
  }

 private:
  PlanRow common_{};
  std::size_t pic_ = 0;
  std::uint32_t pic_advance_ = 0;
};

namespace check {

constexpr std::int64_t horizon(const PlanRow& row) {
  std::int64_t cycles = 0;
  for (const Word word : row) cycles += encoding::instruction_advance(word);
  return cycles;
}
constexpr bool receiver_rows_end_after_their_overhead() {
  for (const std::uint32_t count : {1u, 2u, 51u, 52u, 53u, 4148u}) {
    for (const std::uint32_t phase : {0u, 44u}) {
      ReceiverRows rows(0, count);
      PlanRow row = rows.common();
      rows.set(row, 100, phase);
      if (horizon(row) != 100 + RECEIVE_OVERHEAD + phase + count) return false;
    }
  }
  return true;
}
constexpr bool sender_rows_end_at_the_send_or_later() {
  for (const std::uint32_t count : {1u, 4u, 64u, 65u, 4148u}) {
    for (const std::int32_t start : {0, 1, 5, 100}) {
      PlanRow row{};
      write_sender_row(row, start - 1, count, 1, BROADCAST_DIRECTION);
      if (horizon(row) != std::max<std::int64_t>(SENDER_MIN_HORIZON, std::int64_t{start} + count)) {
        return false;
      }
    }
  }
  return true;
}
constexpr bool receiver_rows_have_their_pic_delay_where_named() {
  for (const std::uint32_t count : {1u, 2u, 51u, 52u, 53u, 4148u}) {
    const ReceiverRows rows(0, count);
    const std::size_t named =
        count >= 2 && count <= 51 ? ReceiverRows::PIC_AFTER_STAGE : ReceiverRows::PIC_FIRST;
    if (rows.pic() != named) return false;
    PlanRow set = rows.common();
    rows.set(set, 100, 44);
    PlanRow fixed = rows.common();
    if (named == ReceiverRows::PIC_FIRST) {
      rows.set<ReceiverRows::PIC_FIRST>(fixed, 100, 44);
    } else {
      rows.set<ReceiverRows::PIC_AFTER_STAGE>(fixed, 100, 44);
    }
    if (fixed != set) return false;
  }
  return true;
}
static_assert(receiver_rows_end_after_their_overhead());
static_assert(receiver_rows_have_their_pic_delay_where_named());
static_assert(sender_rows_end_at_the_send_or_later());

}  // namespace check

}  // namespace corvex::rows
