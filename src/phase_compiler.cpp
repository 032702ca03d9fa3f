// The exchange phase compiler: validates every transfer, schedules them, then plans each with
// multicast at its start, patches its addresses and joins every tile's rows step by step with
// PlanProgramBuilder.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <ostream>
#include <utility>
#include <vector>

#include "corvex/phase.hpp"
#include "debug_text.hpp"
#include "encoding.hpp"
#include "phase_schedule.hpp"
#include "route_timing.hpp"

namespace corvex {

namespace {

using phase_detail::Model;
using phase_detail::Schedule;

std::unexpected<PhaseError> refuse(std::size_t transfer, ExchangeError error) {
  return std::unexpected(PhaseError{transfer, error});
}
std::unexpected<PhaseError> refuse_dependency(std::size_t transfer, PhaseError::Reason reason,
                                              std::size_t prerequisite) {
  return std::unexpected(PhaseError{transfer, std::nullopt, reason, prerequisite});
}
// A refusal after validation, which validation is meant to make impossible.
std::unexpected<PhaseError> internal_fault(std::size_t transfer, ExchangeError error) {
  return std::unexpected(PhaseError{transfer, error, PhaseError::Reason::internal, 0});
}

// Rows shaped as multicast builds them, for testing addresses with the very operations that
// later patch the planned rows.
constexpr PlanRow SENDER_PROBE{ROW_ENTRY_WORD, encoding::send(0, 1, 0), RETURN_WORD};
constexpr PlanRow RECEIVER_PROBE{ROW_ENTRY_WORD, encoding::delay_pic(0, 0, 0), RETURN_WORD};

Status check_addresses(const Transfer& transfer) {
  PlanRow sender = SENDER_PROBE;
  if (Status patched = patch_sender_address(sender, transfer.source_address); !patched) {
    return patched;
  }
  PlanRow receiver = RECEIVER_PROBE;
  return patch_receiver_address(receiver, transfer.destination_address);
}

// Checks every transfer's dependencies, in input order, once every transfer has passed its own
// checks: each names another transfer of the list that delivers to its sender, and no chain of
// dependencies leads back to where it started. Records each prerequisite with the cycle, from
// its start, at which its receive row on the dependent sender ends.
std::expected<void, PhaseError> link_dependencies(Model& model) {
  const std::span<const Transfer> transfers = model.transfers;
  const std::size_t n = transfers.size();
  std::size_t links = 0;
  for (const Transfer& t : transfers) links += t.depends_on.size();
  if (links == 0) return {};
  model.prerequisites.reserve(links);
  model.first_prerequisite.assign(n + 1, 0);
  for (std::size_t j = 0; j < n; ++j) {
    const Transfer& t = transfers[j];
    for (const std::uint32_t p : t.depends_on) {
      if (p >= n) return refuse_dependency(j, PhaseError::Reason::dependency_range, p);
      if (p == j) return refuse_dependency(j, PhaseError::Reason::dependency_cycle, p);
      const std::vector<std::uint16_t>& receivers = transfers[p].receivers;
      const auto at = std::find(receivers.begin(), receivers.end(), t.sender);
      if (at == receivers.end()) {
        return refuse_dependency(j, PhaseError::Reason::dependency_sender, p);
      }
      const auto i = static_cast<std::size_t>(at - receivers.begin());
      const std::int32_t ready = model.routes[model.timing[p].first_route + i] +
                                 model.receive_length(t.sender, transfers[p].count);
      model.prerequisites.push_back({p, ready});
    }
    model.first_prerequisite[j + 1] = model.prerequisites.size();
  }
  // Kahn's algorithm: what it cannot order lies on a cycle or after one.
  std::vector<std::uint32_t> waiting(n, 0);  // per transfer: prerequisites not yet ordered
  std::vector<std::uint32_t> dependents(links);
  std::vector<std::size_t> first_dependent(n + 1, 0);
  for (const phase_detail::Prerequisite& p : model.prerequisites) ++first_dependent[p.transfer + 1];
  std::partial_sum(first_dependent.begin(), first_dependent.end(), first_dependent.begin());
  std::vector<std::size_t> next(first_dependent.begin(), first_dependent.end() - 1);
  std::vector<std::uint32_t> ready;
  for (std::size_t j = 0; j < n; ++j) {
    const auto prerequisites = model.prerequisites_of(j);
    waiting[j] = static_cast<std::uint32_t>(prerequisites.size());
    if (waiting[j] == 0) ready.push_back(static_cast<std::uint32_t>(j));
    for (const phase_detail::Prerequisite& p : prerequisites) {
      dependents[next[p.transfer]++] = static_cast<std::uint32_t>(j);
    }
  }
  std::size_t ordered = 0;
  while (!ready.empty()) {
    const std::uint32_t j = ready.back();
    ready.pop_back();
    ++ordered;
    for (std::size_t k = first_dependent[j]; k < first_dependent[j + 1]; ++k) {
      if (--waiting[dependents[k]] == 0) ready.push_back(dependents[k]);
    }
  }
  if (ordered == n) return {};
  // Every unordered transfer has an unordered prerequisite. Walk back from the first unordered
  // transfer until one repeats: it lies on a cycle. Report the cycle's first transfer in input
  // order, with the prerequisite that leads on around the cycle.
  const auto unordered_prerequisite = [&](std::size_t j) -> std::size_t {
    for (const phase_detail::Prerequisite& p : model.prerequisites_of(j)) {
      if (waiting[p.transfer] != 0) return p.transfer;
    }
    return j;  // not reached: j itself is unordered only through an unordered prerequisite
  };
  std::size_t at = 0;
  while (waiting[at] == 0) ++at;
  std::vector<bool> seen(n, false);
  for (; !seen[at]; at = unordered_prerequisite(at)) seen[at] = true;
  std::size_t first = at;
  std::size_t through = at;
  std::size_t k = at;
  do {
    const std::size_t prerequisite = unordered_prerequisite(k);
    if (k <= first) {
      first = k;
      through = prerequisite;
    }
    k = prerequisite;
  } while (k != at);
  return refuse_dependency(first, PhaseError::Reason::dependency_cycle, through);
}

// Validates every transfer in input order, with the tests and errors of multicast at offset 0
// followed by those of the two address patches, and gathers each one's timing.
std::expected<Model, PhaseError> build_model(const Topology& topology,
                                             std::span<const Transfer> transfers) {
  Model model;
  model.transfers = transfers;
  model.tile_count = topology.tile_count();
  std::vector<std::uint16_t> physical(model.tile_count);
  model.phase.resize(model.tile_count);
  for (std::size_t tile = 0; tile < model.tile_count; ++tile) {
    physical[tile] = *topology.physical(static_cast<std::uint16_t>(tile));
    model.phase[tile] = static_cast<std::uint8_t>((physical[tile] >> 6) * 2);
  }

  std::size_t roles = 0;
  for (const Transfer& t : transfers) roles += t.receivers.size();
  model.timing.reserve(transfers.size());
  model.routes.reserve(roles);

  // The transfer that last named each tile, plus one: a repeat shows without clearing.
  std::vector<std::size_t> named(model.tile_count, 0);
  for (std::size_t j = 0; j < transfers.size(); ++j) {
    const Transfer& t = transfers[j];
    if (Status valid = validate_count(t.count); !valid) return refuse(j, valid.error());
    const Result<std::uint16_t> sender = topology.physical(t.sender);
    if (!sender) return refuse(j, sender.error());
    if (t.receivers.empty() || t.receivers.size() >= model.tile_count) {
      return refuse(j, ExchangeError::receiver_set());
    }
    named[t.sender] = j + 1;
    const route::SourceTerms from = route::source_terms(*sender);
    const std::size_t first_route = model.routes.size();
    std::int32_t lowest = std::numeric_limits<std::int32_t>::max();
    std::int32_t highest = std::numeric_limits<std::int32_t>::min();
    for (const std::uint16_t receiver : t.receivers) {
      if (receiver >= model.tile_count || named[receiver] == j + 1) {
        return refuse(j, ExchangeError::receiver_set());
      }
      named[receiver] = j + 1;
      const std::int32_t route = route::mux_time_between(from, physical[receiver]);
      lowest = std::min(lowest, route);
      highest = std::max(highest, route);
      model.routes.push_back(static_cast<std::int16_t>(route));
    }
    const std::int32_t natural_start = std::max(-lowest, 0);
    if (natural_start > phase_detail::LAST_CYCLE) {
      return refuse(j, ExchangeError::schedule(ScheduleContext::multicast_start_cycle));
    }
    if (natural_start + highest > phase_detail::LAST_CYCLE) {
      return refuse(j, ExchangeError::schedule(ScheduleContext::multicast_receive_cycle));
    }
    if (Status addresses = check_addresses(t); !addresses) return refuse(j, addresses.error());

    std::int32_t receive_end = std::numeric_limits<std::int32_t>::min();
    for (std::size_t i = 0; i < t.receivers.size(); ++i) {
      receive_end = std::max(receive_end, model.routes[first_route + i] +
                                              model.receive_length(t.receivers[i], t.count));
    }
    model.timing.push_back({
        .first_route = first_route,
        .count = t.count,
        .natural_start = natural_start,
        .earliest_start = std::max(natural_start, 1),
        .latest_start = std::min(phase_detail::LAST_CYCLE, phase_detail::LAST_CYCLE - highest),
        .receive_end = receive_end,
    });
  }
  if (std::expected<void, PhaseError> linked = link_dependencies(model); !linked) {
    return std::unexpected(linked.error());
  }
  return model;
}

// Plain delays that finish() adds to pad `cycles` cycles: each advances at most 2^19.
std::size_t padding_words(std::uint32_t cycles) {
  constexpr std::uint32_t longest = encoding::DELAY_CYCLES.max() + 1;
  return (cycles + longest - 1) / longest;
}

// The body words of a multicast row, as a capacity hint for the programs: a wrong hint would
// cost a reallocation, nothing else. The sender row has its opening delay (sends start at cycle
// 1 or later), the send, a send_off form beyond 64 words and a trailing delay while the send
// ends before cycle 6; a receiver row has three stages and a closing delay, one stage fewer for
// one word.
std::size_t sender_body_words(std::uint32_t count, std::int32_t start) {
  return 2 + (count > 64 ? 1 : 0) + (start + static_cast<std::int64_t>(count) <= 5 ? 1 : 0);
}
std::size_t receiver_body_words(std::uint32_t count) {
  return count == 1 ? 3 : 4;
}

// One role of a step: a row of the step's `plan`th transfer (row -1 is its sender row).
struct StepRole {
  std::int32_t row;
  std::uint32_t plan;
};

// Builds the programs of one step at a time: plans and patches every transfer of the step, then
// joins each tile's rows, taken in the order their busy time begins (the tile's time order), and
// finishes its program before going on to the next tile.
class StepWriter {
 public:
  StepWriter(const Topology& topology, const Model& model, const Schedule& schedule)
      : topology_{topology}, model_{model}, schedule_{schedule}, rank_(model.tile_count, NO_RANK) {
    for (const Transfer& t : model.transfers) {
      rank_[t.sender] = 0;
      for (const std::uint16_t r : t.receivers) rank_[r] = 0;
    }
    for (std::size_t tile = 0; tile < model.tile_count; ++tile) {
      if (rank_[tile] == NO_RANK) continue;
      rank_[tile] = static_cast<std::uint32_t>(participants_.size());
      participants_.push_back(static_cast<std::uint16_t>(tile));
    }
  }

  // Plans, patches and joins the rows of the given transfers.
  std::expected<PhaseStep, PhaseError> write(std::span<const std::uint32_t> transfers,
                                             std::uint32_t horizon) {
    plans_.resize(std::max(plans_.size(), transfers.size()));
    for (std::size_t p = 0; p < transfers.size(); ++p) {
      if (Status planned = plan(plans_[p], transfers[p]); !planned) {
        return internal_fault(transfers[p], planned.error());
      }
    }
    order_roles(transfers);

    PhaseStep step;
    step.horizon = horizon;
    step.tiles.reserve(participants_.size());
    step.program_ends.reserve(participants_.size());
    std::size_t step_words = 0;
    for (std::size_t rank = 0; rank < participants_.size(); ++rank) {
      step_words += program_words(rank, horizon);
    }
    step.words.reserve(step_words);
    for (std::size_t rank = 0; rank < participants_.size(); ++rank) {
      const std::uint16_t tile = participants_[rank];
      PlanProgramBuilder builder;
      builder.reserve(program_words(rank, horizon));
      for (std::size_t k = first_of_rank_[rank]; k < first_of_rank_[rank + 1]; ++k) {
        const StepRole& role = roles_[k];
        const MulticastPlan& plan = plans_[role.plan];
        const PlanRow& row =
            role.row < 0 ? plan.sender : plan.receivers[static_cast<std::size_t>(role.row)];
        if (Status s = builder.append_scheduled_row(row); !s) {
          return internal_fault(transfers[role.plan], s.error());
        }
      }
      Result<std::vector<Word>> words = std::move(builder).finish(horizon);
      if (!words) return internal_fault(transfers.front(), words.error());
      step.add_program(tile, *words);
    }
    return step;
  }

 private:
  // The finished size of a participant's program in a step of the given horizon.
  std::size_t program_words(std::size_t rank, std::uint32_t horizon) const {
    return words_[rank] + padding_words(horizon - static_cast<std::uint32_t>(busy_until_[rank]));
  }

  static constexpr std::uint32_t NO_RANK = std::numeric_limits<std::uint32_t>::max();

  // The step's roles grouped by tile, each tile's by the cycle its busy time begins (0 to 4095):
  // two counting sorts. Also each tile's program size and where its last row ends.
  void order_roles(std::span<const std::uint32_t> transfers) {
    constexpr std::size_t CYCLES = phase_detail::LAST_CYCLE + 1;
    const std::size_t tiles = participants_.size();
    first_of_cycle_.assign(CYCLES + 1, 0);
    first_of_rank_.assign(tiles + 1, 0);
    words_.assign(tiles, 2);  // entry and return words
    busy_until_.assign(tiles, 0);
    std::size_t roles = 0;
    for (const std::uint32_t j : transfers) {
      const Transfer& t = model_.transfers[j];
      const std::int32_t start = schedule_.start[j];
      const std::uint32_t sender = rank_[t.sender];
      ++first_of_cycle_[static_cast<std::size_t>(start - 1) + 1];
      ++first_of_rank_[sender + 1];
      words_[sender] += sender_body_words(t.count, start);
      busy_until_[sender] = std::max(
          busy_until_[sender],
          std::max(phase_detail::SENDER_MIN_HORIZON, start + static_cast<std::int32_t>(t.count)));
      const std::int16_t* routes = model_.routes.data() + model_.timing[j].first_route;
      for (std::size_t i = 0; i < t.receivers.size(); ++i) {
        const std::uint16_t r = t.receivers[i];
        const std::uint32_t rank = rank_[r];
        ++first_of_cycle_[static_cast<std::size_t>(start + routes[i]) + 1];
        ++first_of_rank_[rank + 1];
        words_[rank] += receiver_body_words(t.count);
        busy_until_[rank] =
            std::max(busy_until_[rank], start + routes[i] + model_.receive_length(r, t.count));
      }
      roles += t.receivers.size() + 1;
    }
    std::partial_sum(first_of_cycle_.begin(), first_of_cycle_.end(), first_of_cycle_.begin());
    std::partial_sum(first_of_rank_.begin(), first_of_rank_.end(), first_of_rank_.begin());

    // By cycle, keeping each role's tile.
    by_cycle_.resize(roles);
    for (std::size_t p = 0; p < transfers.size(); ++p) {
      const std::uint32_t j = transfers[p];
      const Transfer& t = model_.transfers[j];
      const std::int32_t start = schedule_.start[j];
      const auto plan = static_cast<std::uint32_t>(p);
      by_cycle_[first_of_cycle_[static_cast<std::size_t>(start - 1)]++] = {rank_[t.sender], -1,
                                                                           plan};
      const std::int16_t* routes = model_.routes.data() + model_.timing[j].first_route;
      for (std::size_t i = 0; i < t.receivers.size(); ++i) {
        by_cycle_[first_of_cycle_[static_cast<std::size_t>(start + routes[i])]++] = {
            rank_[t.receivers[i]], static_cast<std::int32_t>(i), plan};
      }
    }
    // Then by tile, keeping the cycle order.
    roles_.resize(roles);
    std::vector<std::size_t>& next = first_of_cycle_;  // reused as each tile's next place
    next.assign(first_of_rank_.begin(), first_of_rank_.end() - 1);
    for (const RankedRole& role : by_cycle_) roles_[next[role.rank]++] = {role.row, role.plan};
  }

  // Plans transfer j at its start and patches its addresses.
  Status plan(MulticastPlan& into, std::uint32_t j) {
    const Transfer& t = model_.transfers[j];
    const auto offset =
        static_cast<std::uint32_t>(schedule_.start[j] - model_.timing[j].natural_start);
    Result<MulticastPlan> planned = topology_.multicast(t.sender, t.receivers, t.count, offset);
    if (!planned) return std::unexpected(planned.error());
    if (Status s = patch_sender_address(planned->sender, t.source_address); !s) return s;
    for (PlanRow& row : planned->receivers) {
      if (Status s = patch_receiver_address(row, t.destination_address); !s) return s;
    }
    into = std::move(*planned);
    return {};
  }

  // A role with the rank of its tile among the participants, while sorting.
  struct RankedRole {
    std::uint32_t rank;
    std::int32_t row;
    std::uint32_t plan;
  };

  const Topology& topology_;
  const Model& model_;
  const Schedule& schedule_;
  std::vector<std::uint16_t> participants_;  // the tiles of the phase, in order
  std::vector<std::uint32_t> rank_;          // per tile: its place among participants_
  std::vector<MulticastPlan> plans_;         // per transfer of the step
  std::vector<std::size_t> first_of_cycle_;  // per begin cycle, while sorting
  std::vector<std::size_t> first_of_rank_;   // per participant: its first role, and one past
  std::vector<RankedRole> by_cycle_;
  std::vector<StepRole> roles_;           // the step's roles, tile by tile in time order
  std::vector<std::size_t> words_;        // per participant: its program's size
  std::vector<std::int32_t> busy_until_;  // per participant: where its last row ends
};

// The transfers of every step, step by step.
std::vector<std::uint32_t> by_step(const Schedule& schedule, std::vector<std::size_t>& first) {
  first.assign(schedule.horizons.size() + 1, 0);
  for (const std::uint32_t step : schedule.step) ++first[step + 1];
  std::partial_sum(first.begin(), first.end(), first.begin());
  std::vector<std::uint32_t> order(schedule.step.size());
  std::vector<std::size_t> next(first.begin(), first.end() - 1);
  for (std::size_t j = 0; j < schedule.step.size(); ++j) {
    order[next[schedule.step[j]]++] = static_cast<std::uint32_t>(j);
  }
  return order;
}

}  // namespace

std::expected<ExchangePhase, PhaseError> compile_phase(const Topology& topology,
                                                       std::span<const Transfer> transfers) {
  std::expected<Model, PhaseError> model = build_model(topology, transfers);
  if (!model) return std::unexpected(model.error());
  ExchangePhase phase;
  if (transfers.empty()) return phase;

  const phase_detail::Bounds bounds = phase_detail::bounds(*model);
  phase.lower_bound_cycles = bounds.per_tile;
  phase.structural_bound_cycles = bounds.structural;

  const Schedule schedule = phase_detail::schedule(*model);
  phase.total_cycles = schedule.total;
  phase.placements.resize(transfers.size());
  for (std::size_t j = 0; j < transfers.size(); ++j) {
    Placement& placement = phase.placements[j];
    placement.step = schedule.step[j];
    placement.start_cycle = static_cast<std::uint32_t>(schedule.start[j]);
    const std::int16_t* routes = model->routes.data() + model->timing[j].first_route;
    placement.receive_cycles.resize(transfers[j].receivers.size());
    for (std::size_t i = 0; i < placement.receive_cycles.size(); ++i) {
      placement.receive_cycles[i] = static_cast<std::uint32_t>(schedule.start[j] + routes[i]);
    }
  }

  std::vector<std::size_t> first;
  const std::vector<std::uint32_t> order = by_step(schedule, first);
  StepWriter writer(topology, *model, schedule);
  phase.steps.reserve(schedule.horizons.size());
  for (std::size_t step = 0; step < schedule.horizons.size(); ++step) {
    const std::span<const std::uint32_t> members(order.data() + first[step],
                                                 first[step + 1] - first[step]);
    std::expected<PhaseStep, PhaseError> written = writer.write(members, schedule.horizons[step]);
    if (!written) return std::unexpected(written.error());
    phase.steps.push_back(std::move(*written));
  }
  return phase;
}

std::ostream& operator<<(std::ostream& out, const PhaseError& error) {
  using Reason = PhaseError::Reason;
  if (error.reason == Reason::internal) out << "internal fault at ";
  out << "transfer " << error.transfer << ": ";
  switch (error.reason) {
    case Reason::dependency_range:
      return out << "depends on transfer " << error.prerequisite << ", which is not in the phase";
    case Reason::dependency_sender:
      return out << "depends on transfer " << error.prerequisite
                 << ", which does not deliver to its sender";
    case Reason::dependency_cycle:
      return out << "depends on transfer " << error.prerequisite << ", which leads back to it";
    case Reason::transfer:
    case Reason::internal:
      break;
  }
  if (error.error) out << *error.error;
  return out;
}

std::string to_string(const PhaseError& error) {
  return detail::debug_text(error);
}

}  // namespace corvex
