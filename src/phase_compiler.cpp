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

namespace corvex {

namespace {

using phase_detail::Model;
using phase_detail::Schedule;

std::unexpected<PhaseError> refuse(std::size_t transfer, ExchangeError error) {
  return std::unexpected(PhaseError{transfer, error});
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
    const std::size_t first_route = model.routes.size();
    std::int32_t lowest = std::numeric_limits<std::int32_t>::max();
    std::int32_t highest = std::numeric_limits<std::int32_t>::min();
    for (const std::uint16_t receiver : t.receivers) {
      if (receiver >= model.tile_count || named[receiver] == j + 1) {
        return refuse(j, ExchangeError::receiver_set());
      }
      named[receiver] = j + 1;
      const std::int32_t route = time_to_mux(*sender, physical[receiver]);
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
  return model;
}

// The number of body words of a row: those between its entry and return words.
std::size_t body_size(const PlanRow& row) {
  return static_cast<std::size_t>(std::find(row.begin() + 1, row.end(), RETURN_WORD) -
                                  row.begin()) -
         1;
}

// Plain delays that finish() adds to pad `cycles` cycles: each advances at most 2^19.
std::size_t padding_words(std::uint32_t cycles) {
  constexpr std::uint32_t longest = encoding::DELAY_CYCLES.max() + 1;
  return (cycles + longest - 1) / longest;
}

// One role of a step: its tile's row `row` (-1 for the sender row) of the step's plan `plan`.
struct StepRole {
  std::int32_t begin;
  std::int32_t end;
  std::uint32_t plan;
  std::int32_t row;
};

// The body sizes of a plan's rows; every receiver row of a plan has the same layout.
struct RowSizes {
  std::uint8_t sender;
  std::uint8_t receiver;
};

// Builds the programs of each step in turn. Only one step's plans are alive at a time.
class StepWriter {
 public:
  StepWriter(const Topology& topology, const Model& model, const Schedule& schedule)
      : topology_{topology}, model_{model}, schedule_{schedule}, first_role_(model.tile_count + 1) {
    std::vector<bool> takes_part(model.tile_count, false);
    for (const Transfer& t : model.transfers) {
      takes_part[t.sender] = true;
      for (const std::uint16_t r : t.receivers) takes_part[r] = true;
    }
    for (std::size_t tile = 0; tile < model.tile_count; ++tile) {
      if (takes_part[tile]) participants_.push_back(static_cast<std::uint16_t>(tile));
    }
  }

  // Plans, patches and joins the rows of the given transfers, sorted by start cycle.
  std::expected<PhaseStep, PhaseError> write(std::span<const std::uint32_t> transfers,
                                             std::uint32_t horizon) {
    plans_.clear();
    plans_.reserve(transfers.size());
    sizes_.clear();
    sizes_.reserve(transfers.size());
    for (const std::uint32_t j : transfers) {
      const Transfer& t = model_.transfers[j];
      const auto offset =
          static_cast<std::uint32_t>(schedule_.start[j] - model_.timing[j].natural_start);
      Result<MulticastPlan> plan = topology_.multicast(t.sender, t.receivers, t.count, offset);
      if (!plan) return refuse(j, plan.error());
      if (Status s = patch_sender_address(plan->sender, t.source_address); !s) {
        return refuse(j, s.error());
      }
      for (PlanRow& row : plan->receivers) {
        if (Status s = patch_receiver_address(row, t.destination_address); !s) {
          return refuse(j, s.error());
        }
      }
      sizes_.push_back({static_cast<std::uint8_t>(body_size(plan->sender)),
                        static_cast<std::uint8_t>(body_size(plan->receivers.front()))});
      plans_.push_back(std::move(*plan));
    }
    gather_roles(transfers);

    PhaseStep step;
    step.horizon = horizon;
    step.programs.reserve(participants_.size());
    for (const std::uint16_t tile : participants_) {
      const std::span<const StepRole> roles(roles_.data() + first_role_[tile],
                                            first_role_[tile + 1] - first_role_[tile]);
      // Entry and return words, every row's body and the padding to the horizon.
      std::size_t size = 2;
      std::int32_t busy_until = 0;
      for (const StepRole& role : roles) {
        size += role.row < 0 ? sizes_[role.plan].sender : sizes_[role.plan].receiver;
        busy_until = std::max(busy_until, role.end);
      }
      size += padding_words(horizon - static_cast<std::uint32_t>(busy_until));
      PlanProgramBuilder builder;
      builder.reserve(size);
      for (const StepRole& role : roles) {
        const MulticastPlan& plan = plans_[role.plan];
        const PlanRow& row =
            role.row < 0 ? plan.sender : plan.receivers[static_cast<std::size_t>(role.row)];
        if (Status s = builder.append_scheduled_row(row); !s) {
          return refuse(transfers[role.plan], s.error());
        }
      }
      Result<std::vector<Word>> words = std::move(builder).finish(horizon);
      if (!words) return refuse(transfers.front(), words.error());
      step.programs.push_back({tile, std::move(*words)});
    }
    return step;
  }

 private:
  // Sorts the step's roles by tile, and each tile's by the cycle its busy time begins.
  void gather_roles(std::span<const std::uint32_t> transfers) {
    std::fill(first_role_.begin(), first_role_.end(), 0);
    for (const std::uint32_t j : transfers) {
      const Transfer& t = model_.transfers[j];
      ++first_role_[t.sender + 1];
      for (const std::uint16_t r : t.receivers) ++first_role_[r + 1];
    }
    std::partial_sum(first_role_.begin(), first_role_.end(), first_role_.begin());
    roles_.resize(first_role_.back());
    std::vector<std::size_t>& next = next_role_;
    next.assign(first_role_.begin(), first_role_.end() - 1);
    for (std::size_t p = 0; p < transfers.size(); ++p) {
      const std::uint32_t j = transfers[p];
      const Transfer& t = model_.transfers[j];
      const std::int32_t start = schedule_.start[j];
      const auto plan = static_cast<std::uint32_t>(p);
      const std::int32_t send_end =
          std::max(phase_detail::SENDER_MIN_HORIZON, start + static_cast<std::int32_t>(t.count));
      roles_[next[t.sender]++] = {start - 1, send_end, plan, -1};
      const std::size_t first_route = model_.timing[j].first_route;
      for (std::size_t i = 0; i < t.receivers.size(); ++i) {
        const std::int32_t receive = start + model_.routes[first_route + i];
        roles_[next[t.receivers[i]]++] = {receive,
                                          receive + model_.receive_length(t.receivers[i], t.count),
                                          plan, static_cast<std::int32_t>(i)};
      }
    }
    for (std::size_t tile = 0; tile < model_.tile_count; ++tile) {
      std::sort(roles_.begin() + static_cast<std::ptrdiff_t>(first_role_[tile]),
                roles_.begin() + static_cast<std::ptrdiff_t>(first_role_[tile + 1]),
                [](const StepRole& a, const StepRole& b) { return a.begin < b.begin; });
    }
  }

  const Topology& topology_;
  const Model& model_;
  const Schedule& schedule_;
  std::vector<std::uint16_t> participants_;
  std::vector<MulticastPlan> plans_;
  std::vector<RowSizes> sizes_;          // per plan
  std::vector<std::size_t> first_role_;  // per tile, and one past the last
  std::vector<std::size_t> next_role_;
  std::vector<StepRole> roles_;
};

// The transfers of every step, each step's sorted by start cycle.
std::vector<std::uint32_t> by_step(const Schedule& schedule, std::vector<std::size_t>& first) {
  first.assign(schedule.horizons.size() + 1, 0);
  for (const std::uint32_t step : schedule.step) ++first[step + 1];
  std::partial_sum(first.begin(), first.end(), first.begin());
  std::vector<std::uint32_t> order(schedule.step.size());
  std::vector<std::size_t> next(first.begin(), first.end() - 1);
  for (std::size_t j = 0; j < schedule.step.size(); ++j) {
    order[next[schedule.step[j]]++] = static_cast<std::uint32_t>(j);
  }
  for (std::size_t step = 0; step + 1 < first.size(); ++step) {
    std::stable_sort(
        order.begin() + static_cast<std::ptrdiff_t>(first[step]),
        order.begin() + static_cast<std::ptrdiff_t>(first[step + 1]),
        [&](std::uint32_t a, std::uint32_t b) { return schedule.start[a] < schedule.start[b]; });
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
  return out << "transfer " << error.transfer << ": " << error.error;
}

std::string to_string(const PhaseError& error) {
  return detail::debug_text(error);
}

}  // namespace corvex
