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
  // One pass over the body (the words between the entry and the first return word): its size,
  // its first timed word and the cycles it spans. Nothing changes until every check has passed,
  // so a refused row leaves the builder as it was.
  constexpr std::size_t NO_WORD = PlanRow{}.size();
  std::size_t end = 1;
  std::size_t first_timed = NO_WORD;
  std::uint32_t first_advance = 0;
  std::uint32_t body_cycles = 0;  // at most 7 words of at most 2^19 cycles each: no overflow
  for (; end < row.size() && row[end] != RETURN_WORD; ++end) {
    const std::uint32_t advance = encoding::instruction_advance(row[end]);
    if (advance != 0 && first_timed == NO_WORD) {
      first_timed = end;
      first_advance = advance;
    }
    body_cycles += advance;
  }
  if (end == row.size()) return fail(ScheduleContext::exchange_row_return);

  Word first_word = first_timed == NO_WORD ? 0 : row[first_timed];
  if (event_cycles_ != 0) {
    // Shorten the row's first timed word so that it ends on the same absolute cycle as in its
    // own row, now that the program already spans event_cycles_.
    if (first_timed == NO_WORD) return fail(ScheduleContext::exchange_row_no_timed_event);
    if (first_advance <= event_cycles_) return fail(ScheduleContext::overlapping_exchange_roles);
    if (const Status rewritten = set_instruction_advance(first_word, first_advance - event_cycles_);
        !rewritten) {
      return rewritten;
    }
    body_cycles -= event_cycles_;
  }
  if (body_cycles > UINT32_MAX - event_cycles_) {
    return fail(ScheduleContext::plan_event_horizon_overflow);
  }
  const std::size_t first_new = words_.size();
  words_.insert(words_.end(), row.begin() + 1, row.begin() + static_cast<std::ptrdiff_t>(end));
  if (first_timed != NO_WORD) words_[first_new + first_timed - 1] = first_word;
  event_cycles_ += body_cycles;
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
