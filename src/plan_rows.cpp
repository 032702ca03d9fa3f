// Plan rows after planning: patching source and destination addresses, moving a row later on
// the event timeline, making the point-to-point receiver row executable, and the debug text of
// Plan and MulticastPlan.
#include <algorithm>
#include <ostream>

#include "corvex/exchange.hpp"
#include "debug_text.hpp"
#include "encoding.hpp"
#include "fail.hpp"

namespace corvex {

using detail::fail;

namespace {

using encoding::RECEIVE_WINDOW_BASE;
using encoding::RECEIVE_WINDOW_ENABLE;
using encoding::RECEIVE_WINDOW_WORD;
using encoding::SOURCE_TILE;

// The bits patch_receiver_address rewrites: the window word and the two enable bits.
constexpr Word RECEIVE_WINDOW_BITS = RECEIVE_WINDOW_WORD.mask() | RECEIVE_WINDOW_ENABLE;

constexpr std::uint32_t MAX_PLAN_OFFSET = encoding::DELAY_CYCLES.max() + 1;

}  // namespace

Status patch_sender_address(PlanRow& row, std::uint32_t byte_address) {
  const std::uint32_t word_address = byte_address / 4;
  if (byte_address % 4 != 0 || !encoding::SEND_BASE_WORD.fits(word_address)) {
    return fail(ExchangeError::address(byte_address));
  }
  const auto send = std::find_if(row.begin(), row.end(), encoding::is_send);
  if (send == row.end()) return fail(ExchangeError::address(byte_address));
  *send = encoding::SEND_BASE_WORD.with(*send, word_address);
  return {};
}

std::optional<std::pair<std::size_t, Word>> normalize_sender_instruction(std::span<Word> row) {
  const auto send = std::find_if(row.begin(), row.end(), encoding::is_send);
  if (send == row.end()) return std::nullopt;
  const Word previous = *send;
  *send = encoding::SEND_BASE_WORD.with(previous, 0);
  return std::pair{static_cast<std::size_t>(send - row.begin()), previous};
}

Status patch_receiver_address(PlanRow& row, std::uint32_t byte_address) {
  if (byte_address < RECEIVE_WINDOW_BASE || byte_address % 4 != 0) {
    return fail(ExchangeError::address(byte_address));
  }
  const std::uint32_t window_word = (byte_address - RECEIVE_WINDOW_BASE) / 4;
  if (!RECEIVE_WINDOW_WORD.fits(window_word)) return fail(ExchangeError::address(byte_address));
  const auto pic = std::find_if(row.begin(), row.end(), encoding::is_pic_delay);
  if (pic == row.end()) return fail(ExchangeError::address(byte_address));
  // The PIC delay's count (bits 19-25) is kept, so the row's event horizon does not change.
  *pic = (*pic & ~RECEIVE_WINDOW_BITS) | RECEIVE_WINDOW_ENABLE | window_word;
  return {};
}

Status offset_plan(PlanRow& row, std::uint32_t cycles) {
  if (cycles == 0) return {};
  if (row[0] != ROW_ENTRY_WORD) return fail(ScheduleContext::plan_offset_entry);
  const auto end =
      static_cast<std::size_t>(std::find(row.begin(), row.end(), RETURN_WORD) - row.begin());
  if (end == row.size()) return fail(ScheduleContext::plan_offset_return);
  if (end + 1 >= row.size() || cycles > MAX_PLAN_OFFSET) {
    return fail(ScheduleContext::plan_offset_range);
  }
  // Words 1..end move up one place (over the word after the return word), making room for a
  // plain delay of exactly `cycles` cycles in front of the row's events.
  std::copy_backward(row.begin() + 1, row.begin() + static_cast<std::ptrdiff_t>(end) + 1,
                     row.begin() + static_cast<std::ptrdiff_t>(end) + 2);
  row[1] = encoding::delay(cycles - 1);
  return {};
}

Result<PlanRow> finalize_point_receiver(const PlanRow& row, std::uint16_t source_physical) {
  const Word patch_index = row[0];
  if (patch_index >= row.size() - 1 || !SOURCE_TILE.fits(source_physical)) {
    return fail(ScheduleContext::point_receiver_patch_index);
  }
  PlanRow executable{};
  std::copy(row.begin() + 1, row.end(), executable.begin());
  executable[patch_index] = SOURCE_TILE.with(executable[patch_index], source_physical);
  return executable;
}

std::ostream& operator<<(std::ostream& out, const Plan& plan) {
  out << "Plan { sender: ";
  detail::write_list(out, plan.sender) << ", receiver: ";
  return detail::write_list(out, plan.receiver) << " }";
}

std::ostream& operator<<(std::ostream& out, const MulticastPlan& plan) {
  out << "MulticastPlan { sender: ";
  detail::write_list(out, plan.sender) << ", receivers: ";
  const auto write_row = [](std::ostream& o, const PlanRow& row) { detail::write_list(o, row); };
  return detail::write_list(out, plan.receivers, write_row) << " }";
}

std::string to_string(const Plan& plan) {
  return detail::debug_text(plan);
}
std::string to_string(const MulticastPlan& plan) {
  return detail::debug_text(plan);
}

}  // namespace corvex
