// Joins the plan rows of one tile into one program on a single event timeline.
#include <algorithm>

#include "corvex/instructions.hpp"
#include "encoding.hpp"
#include "fail.hpp"
#include "row_join.hpp"

namespace corvex {

using detail::fail;

PlanProgramBuilder::PlanProgramBuilder() : words_{ROW_ENTRY_WORD} {}

Status PlanProgramBuilder::append_scheduled_row(const PlanRow& row) {
  // Nothing changes until every check has passed, so a refused row leaves the builder as it was.
  const Result<join::RowBody> body = join::read_body(row);
  if (!body) return fail(body.error());
  const join::Joined joined = join::join(row, *body, event_cycles_);
  if (joined.refusal) return fail(*joined.refusal);
  const std::size_t first_new = words_.size();
  words_.resize(first_new + body->words());
  join::write_body(row, *body, joined, words_.data() + first_new);
  event_cycles_ = joined.event_cycles;
  return {};
}

Result<std::vector<Word>> PlanProgramBuilder::finish(std::uint32_t horizon) && {
  if (horizon < event_cycles_) return fail(ScheduleContext::plan_horizon_precedes_events);
  // One plain delay advances at most 2^19 cycles; longer padding takes several.
  const std::uint32_t padding = horizon - event_cycles_;
  const std::size_t first_new = words_.size();
  words_.resize(first_new + join::padding_words(padding) + 1);
  join::write_padding(padding, words_.data() + first_new);
  words_.back() = RETURN_WORD;
  return std::move(words_);
}

}  // namespace corvex
