// Joins the plan rows of one tile into one program on a single event timeline.
#include <algorithm>

#include "corvex/instructions.hpp"
#include "encoding.hpp"
#include "fail.hpp"

namespace corvex {

using detail::fail;

PlanProgramBuilder::PlanProgramBuilder() : words_{ROW_ENTRY_WORD} {}

Status PlanProgramBuilder::append_scheduled_row(const PlanRow& row) {
  if (row[0] != ROW_ENTRY_WORD) return fail(ScheduleContext::exchange_row_entry);
  const auto end = std::find(row.begin(), row.end(), RETURN_WORD);
  if (end == row.end()) return fail(ScheduleContext::exchange_row_return);

  // The body is at most 7 words; work on a copy so that a refused row changes nothing.
  std::array<Word, 7> body{};
  const auto body_size = static_cast<std::size_t>(end - (row.begin() + 1));
  std::copy(row.begin() + 1, end, body.begin());
  const std::span<Word> body_words(body.data(), body_size);

  if (event_cycles_ != 0) {
    // Shorten the row's first timed word so that it ends on the same absolute cycle as in its
    // own row, now that the program already spans event_cycles_.
    const auto first_timed = std::find_if(body_words.begin(), body_words.end(), [](Word word) {
      return encoding::instruction_advance(word) != 0;
    });
    if (first_timed == body_words.end()) {
      return fail(ScheduleContext::exchange_row_no_timed_event);
    }
    const std::uint32_t first_advance = encoding::instruction_advance(*first_timed);
    if (first_advance <= event_cycles_) {
      return fail(ScheduleContext::overlapping_exchange_roles);
    }
    if (const Status rewritten =
            set_instruction_advance(*first_timed, first_advance - event_cycles_);
        !rewritten) {
      return rewritten;
    }
  }

  // The new horizon is computed before anything is appended, so an overflow leaves the builder
  // as it was.
  const Result<std::uint32_t> body_cycles = plan_event_cycles(body_words);
  if (!body_cycles) return fail(body_cycles.error());
  if (*body_cycles > UINT32_MAX - event_cycles_) {
    return fail(ScheduleContext::plan_event_horizon_overflow);
  }
  words_.insert(words_.end(), body_words.begin(), body_words.end());
  event_cycles_ += *body_cycles;
  return {};
}

Result<std::vector<Word>> PlanProgramBuilder::finish(std::uint32_t horizon) && {
  if (horizon < event_cycles_) return fail(ScheduleContext::plan_horizon_precedes_events);
  // One plain delay advances at most 2^19 cycles; longer padding takes several.
  constexpr std::uint32_t max_delay = encoding::DELAY_CYCLES.max() + 1;
  std::uint32_t padding = horizon - event_cycles_;
  words_.reserve(words_.size() + padding / max_delay + 2);
  while (padding != 0) {
    const std::uint32_t step = std::min(padding, max_delay);
    words_.push_back(encoding::delay(step - 1));
    padding -= step;
  }
  words_.push_back(RETURN_WORD);
  return std::move(words_);
}

}  // namespace corvex
