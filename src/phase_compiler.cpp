// The exchange phase compiler: validates every transfer, schedules them, then writes every tile's
// program step by step: each transfer's rows as multicast plans them at its start, with its
// addresses patched, joined on the tile's timeline as PlanProgramBuilder joins them.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

#include "buckets.hpp"
#include "corvex/phase.hpp"
#include "debug_text.hpp"
#include "encoding.hpp"
#include "phase_schedule.hpp"
#include "route_timing.hpp"
#include "row_join.hpp"
#include "row_shapes.hpp"

namespace corvex {

namespace {

using phase_detail::Model;
using phase_detail::Schedule;
using phase_detail::Timing;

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
  model.dependents = detail::Buckets<std::uint32_t>(n, [&](auto emit) {
    for (std::size_t j = 0; j < n; ++j) {
      for (const phase_detail::Prerequisite& p : model.prerequisites_of(j)) {
        emit(p.transfer, static_cast<std::uint32_t>(j));
      }
    }
  });
  // Kahn's algorithm: what it cannot order lies on a cycle or after one.
  std::vector<std::uint32_t> waiting(n, 0);  // per transfer: prerequisites not yet ordered
  std::vector<std::uint32_t> ready;
  for (std::size_t j = 0; j < n; ++j) {
    waiting[j] = static_cast<std::uint32_t>(model.prerequisites_of(j).size());
    if (waiting[j] == 0) ready.push_back(static_cast<std::uint32_t>(j));
  }
  std::size_t ordered = 0;
  while (!ready.empty()) {
    const std::uint32_t j = ready.back();
    ready.pop_back();
    ++ordered;
    for (const std::uint32_t d : model.dependents.of(j)) {
      if (--waiting[d] == 0) ready.push_back(d);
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
  model.row_cycles.resize(model.tile_count);
  for (std::size_t tile = 0; tile < model.tile_count; ++tile) {
    physical[tile] = *topology.physical(static_cast<std::uint16_t>(tile));
    model.row_cycles[tile] = static_cast<std::uint8_t>(rows::receiver_phase(physical[tile]));
  }

  std::size_t roles = 0;
  for (const Transfer& t : transfers) roles += t.receivers.size();
  model.timing.reserve(transfers.size());
  model.receivers.reserve(roles);
  model.routes.reserve(roles);

  // The transfer that last named each tile, plus one: a repeat shows without clearing.
  std::vector<std::uint32_t> named(model.tile_count, 0);
  for (std::size_t j = 0; j < transfers.size(); ++j) {
    const Transfer& t = transfers[j];
    if (Status valid = validate_count(t.count); !valid) return refuse(j, valid.error());
    const Result<std::uint16_t> sender = topology.physical(t.sender);
    if (!sender) return refuse(j, sender.error());
    if (t.receivers.empty() || t.receivers.size() >= model.tile_count) {
      return refuse(j, ExchangeError::receiver_set());
    }
    const auto mark = static_cast<std::uint32_t>(j + 1);
    named[t.sender] = mark;
    const route::SourceTerms from = route::source_terms(*sender);
    const std::size_t first_route = model.routes.size();
    std::int32_t lowest = std::numeric_limits<std::int32_t>::max();
    std::int32_t highest = std::numeric_limits<std::int32_t>::min();
    std::int32_t receive_end = std::numeric_limits<std::int32_t>::min();
    for (const std::uint16_t receiver : t.receivers) {
      if (receiver >= model.tile_count || named[receiver] == mark) {
        return refuse(j, ExchangeError::receiver_set());
      }
      named[receiver] = mark;
      const std::int32_t route = route::mux_time_between(from, physical[receiver]);
      lowest = std::min(lowest, route);
      highest = std::max(highest, route);
      receive_end = std::max(receive_end, route + model.receive_length(receiver, t.count));
      model.receivers.push_back(receiver);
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

    model.timing.push_back({
        .first_route = first_route,
        .sender = t.sender,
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

// One transfer of the step being written: its sender row and the common row of its receivers
// (receive cycle 0, row cycles 0), each planned as multicast plans it at the transfer's start,
// patched with its address and read once for joining.
struct StepTransfer {
  std::uint32_t transfer = 0;  // its index in the phase
  join::Shape sender;
  join::Shape receiver;
  std::uint32_t receiver_pic = 0;          // the index of the PIC delay in the receiver's body
  std::uint32_t receiver_pic_advance = 0;  // its field in the common row
  std::int32_t sender_end = 0;             // where the sender row ends
  std::int32_t receiver_cycles = 0;        // a receive's busy time, less its row cycles
};

// One role of the step on its tile: the cycle its busy time begins, and which role it is: the
// step's transfer `item / 2`, its send when `item` is odd.
struct StepRole {
  std::uint32_t begin;
  std::uint32_t item;

  bool send() const noexcept { return (item & 1) != 0; }
  std::uint32_t transfer() const noexcept { return item >> 1; }
};

// Writes the programs of one step at a time: plans and patches the rows of every transfer of the
// step once, groups the roles by tile in the order their busy time begins (the tile's time
// order), and writes each tile's program straight into the step's word buffer, every row a copy
// of its transfer's with its first delay shortened to the program's timeline and, for a
// receive, the tile's row cycles in its PIC delay.
class StepWriter {
 public:
  StepWriter(const Topology& topology, const Model& model, const Schedule& schedule)
      : topology_{topology}, model_{model}, schedule_{schedule}, rank_(model.tile_count, NO_RANK) {
    for (const Transfer& t : model.transfers) {
      rank_[t.sender] = 0;
      for (const std::uint16_t r : t.receivers) rank_[r] = 0;
    }
    participants_.reserve(model.tile_count);
    row_cycles_.reserve(model.tile_count);
    for (std::size_t tile = 0; tile < model.tile_count; ++tile) {
      if (rank_[tile] == NO_RANK) continue;
      rank_[tile] = static_cast<std::uint32_t>(participants_.size());
      participants_.push_back(static_cast<std::uint16_t>(tile));
      row_cycles_.push_back(model.row_cycles[tile]);
    }
  }

  // Writes the programs of the given transfers, a step of the given horizon.
  std::expected<PhaseStep, PhaseError> write(std::span<const std::uint32_t> transfers,
                                             std::uint32_t horizon) {
    transfers_.resize(transfers.size());
    // Every program's words: its rows' bodies, the entry and return words and at most one
    // padding word (a step spans far fewer than 2^19 cycles); and room for a row's whole shape
    // after the last one.
    std::size_t most_words = 3 * participants_.size() + join::Shape::MOST_WORDS;
    for (std::size_t p = 0; p < transfers.size(); ++p) {
      if (Status planned = plan(transfers_[p], transfers[p]); !planned) {
        return internal_fault(transfers[p], planned.error());
      }
      most_words += transfers_[p].sender.size +
                    transfers_[p].receiver.size * model_.transfers[transfers[p]].receivers.size();
    }
    if (transfers_.size() == 1) {
      order_lone_roles();
    } else {
      order_roles();
    }

    PhaseStep step;
    step.horizon = horizon;
    step.tiles = participants_;
    step.program_ends.resize(participants_.size());
    step.words.resize(most_words);
    Word* const first = step.words.data();
    Word* out = first;
    for (std::size_t rank = 0; rank < participants_.size(); ++rank) {
      out = write_program(roles_of(rank), row_cycles_[rank], horizon, out);
      if (out == nullptr) [[unlikely]] return std::unexpected(*fault_);
      step.program_ends[rank] = static_cast<std::uint32_t>(out - first);
    }
    step.words.resize(static_cast<std::size_t>(out - first));
    return step;
  }

 private:
  static constexpr std::uint32_t NO_RANK = std::numeric_limits<std::uint32_t>::max();
  // A begin no role has (roles begin within the step): a tile without a role in order_lone_roles.
  static constexpr std::uint32_t NO_ROLE = std::numeric_limits<std::uint32_t>::max();
  // Tiles with more roles than this in a step are put in time order by a general sort.
  static constexpr std::size_t INSERTION_SORT_LIMIT = 16;

  // Plans transfer j's rows at its start, patches its addresses and reads the rows' shapes.
  Status plan(StepTransfer& into, std::uint32_t j) {
    const Transfer& t = model_.transfers[j];
    const std::int32_t start = schedule_.start[j];
    const Result<std::uint16_t> source = topology_.physical(t.sender);
    if (!source) return std::unexpected(source.error());
    const Result<std::uint16_t> first = topology_.physical(t.receivers.front());
    if (!first) return std::unexpected(first.error());
    into.transfer = j;
    PlanRow sender{};
    rows::write_sender_row(
        sender, start - 1, t.count,
        rows::send_direction(route::source_terms(*source), t.receivers.size(), *first),
        rows::BROADCAST_DIRECTION);
    if (Status s = patch_sender_address(sender, t.source_address); !s) return s;
    rows::ReceiverRows receivers(*source, t.count);
    if (Status s = patch_receiver_address(receivers.common(), t.destination_address); !s) {
      return s;
    }
    const std::optional<join::Shape> sender_shape = join::shape_of(sender);
    const std::optional<join::Shape> receiver_shape = join::shape_of(receivers.common());
    if (!sender_shape || !receiver_shape) {
      return detail::fail(ScheduleContext::first_event_not_a_delay);
    }
    into.sender = *sender_shape;
    into.receiver = *receiver_shape;
    const auto pic =
        std::find_if(into.receiver.words.begin(), into.receiver.words.begin() + into.receiver.size,
                     encoding::is_pic_delay);
    into.receiver_pic = static_cast<std::uint32_t>(pic - into.receiver.words.begin());
    into.receiver_pic_advance = encoding::PIC_A.get(*pic);
    into.sender_end = model_.end_of_send(j, start);
    into.receiver_cycles = rows::RECEIVE_OVERHEAD + static_cast<std::int32_t>(t.count);
    return {};
  }

  // Groups the step's roles by tile into roles_ (a counting sort over the tiles; the roles of
  // rank r are [first_role_[r], first_role_[r + 1])), each tile's in the order their busy time
  // begins. A tile's roles begin at distinct cycles, so any sort gives the same order.
  void order_roles() {
    const auto for_each_role = [&](auto visit) {
      for (std::size_t p = 0; p < transfers_.size(); ++p) {
        const std::uint32_t j = transfers_[p].transfer;
        const Timing& timing = model_.timing[j];
        const std::int32_t start = schedule_.start[j];
        const auto item = static_cast<std::uint32_t>(2 * p);
        visit(rank_[timing.sender], StepRole{static_cast<std::uint32_t>(start - 1), item | 1});
        const std::size_t receivers = model_.roles(j) - 1;
        for (std::size_t i = 0; i < receivers; ++i) {
          const std::size_t at = timing.first_route + i;
          visit(rank_[model_.receivers[at]],
                StepRole{static_cast<std::uint32_t>(start + model_.routes[at]), item});
        }
      }
    };
    first_role_.assign(participants_.size() + 1, 0);
    for_each_role([&](std::uint32_t rank, const StepRole&) { ++first_role_[rank + 1]; });
    std::partial_sum(first_role_.begin(), first_role_.end(), first_role_.begin());
    roles_.resize(first_role_.back());
    next_role_.assign(first_role_.begin(), first_role_.end() - 1);
    for_each_role(
        [&](std::uint32_t rank, const StepRole& role) { roles_[next_role_[rank]++] = role; });

    const auto earlier = [](const StepRole& a, const StepRole& b) { return a.begin < b.begin; };
    for (std::size_t rank = 0; rank < participants_.size(); ++rank) {
      const auto first = roles_.begin() + static_cast<std::ptrdiff_t>(first_role_[rank]);
      const auto last = roles_.begin() + static_cast<std::ptrdiff_t>(first_role_[rank + 1]);
      if (std::is_sorted(first, last, earlier)) continue;
      if (last - first > static_cast<std::ptrdiff_t>(INSERTION_SORT_LIMIT)) {
        std::sort(first, last, earlier);
        continue;
      }
      for (auto at = first + 1; at != last; ++at) {
        const StepRole role = *at;
        auto k = at;
        for (; k != first && role.begin < k[-1].begin; --k) *k = k[-1];
        *k = role;
      }
    }
  }

  // order_roles for a step of one transfer, whose tiles are distinct: each tile's one role is
  // put in its place directly, the tiles without a role keep none.
  void order_lone_roles() {
    const std::uint32_t j = transfers_.front().transfer;
    const Timing& timing = model_.timing[j];
    const std::int32_t start = schedule_.start[j];
    const std::size_t receivers = model_.roles(j) - 1;
    lone_roles_.assign(participants_.size(), StepRole{NO_ROLE, 0});
    lone_roles_[rank_[timing.sender]] = StepRole{static_cast<std::uint32_t>(start - 1), 1};
    for (std::size_t i = 0; i < receivers; ++i) {
      const std::size_t at = timing.first_route + i;
      lone_roles_[rank_[model_.receivers[at]]] =
          StepRole{static_cast<std::uint32_t>(start + model_.routes[at]), 0};
    }
    first_role_.resize(participants_.size() + 1);
    roles_.resize(receivers + 1);
    std::size_t next = 0;
    for (std::size_t rank = 0; rank < participants_.size(); ++rank) {
      first_role_[rank] = next;
      if (lone_roles_[rank].begin != NO_ROLE) roles_[next++] = lone_roles_[rank];
    }
    first_role_.back() = next;
  }

  // The roles of the participant of rank `rank`, in time order.
  std::span<const StepRole> roles_of(std::size_t rank) const noexcept {
    return std::span(roles_).subspan(first_role_[rank], first_role_[rank + 1] - first_role_[rank]);
  }

  // Writes a tile's program at `out`: its rows in time order, each joined as PlanProgramBuilder
  // joins it, and padding up to the horizon. Returns where the program ends, or nothing with
  // fault_ set when a row is refused: a fault of the compiler, since validation and the
  // schedule rule out every refusal.
  Word* write_program(std::span<const StepRole> roles, std::uint32_t row_cycles,
                      std::uint32_t horizon, Word* out) {
    *out++ = ROW_ENTRY_WORD;
    // The cycle at which the program's events so far end. A row joins when its busy time begins
    // at or after it: its first delay, which ends a cycle after that, then advances by the
    // difference.
    std::uint32_t event_cycles = 0;
    for (const StepRole& role : roles) {
      const StepTransfer& t = transfers_[role.transfer()];
      if (role.begin < event_cycles) [[unlikely]] {
        return fail(t.transfer, ScheduleContext::overlapping_exchange_roles);
      }
      const std::uint32_t advance = role.begin + 1 - event_cycles;
      if (role.send()) {
        t.sender.write(advance, out);
        out += t.sender.size;
        event_cycles = static_cast<std::uint32_t>(t.sender_end);
      } else {
        t.receiver.write(advance, out);
        out[t.receiver_pic] =
            encoding::PIC_A.with(out[t.receiver_pic], t.receiver_pic_advance + row_cycles);
        out += t.receiver.size;
        event_cycles = role.begin + static_cast<std::uint32_t>(t.receiver_cycles) + row_cycles;
      }
    }
    if (event_cycles > horizon) [[unlikely]] {
      // The step ends before this tile's last row: blame the transfer of that row.
      return fail(transfers_[roles.back().transfer()].transfer,
                  ScheduleContext::plan_horizon_precedes_events);
    }
    join::write_padding(horizon - event_cycles, out);
    out += join::padding_words(horizon - event_cycles);
    *out++ = RETURN_WORD;
    return out;
  }

  Word* fail(std::uint32_t transfer, ScheduleContext refusal) {
    fault_ = internal_fault(transfer, ExchangeError::schedule(refusal)).error();
    return nullptr;
  }

  const Topology& topology_;
  const Model& model_;
  const Schedule& schedule_;
  std::vector<std::uint16_t> participants_;  // the tiles of the phase, in order
  std::vector<std::uint32_t> row_cycles_;    // per participant: its row cycles
  std::vector<std::uint32_t> rank_;          // per tile: its place among participants_
  std::vector<StepTransfer> transfers_;      // the step's transfers, planned
  // The step's roles by tile, and where each tile's begin; kept from step to step.
  std::vector<StepRole> roles_;
  std::vector<std::size_t> first_role_;
  std::vector<std::size_t> next_role_;
  std::vector<StepRole> lone_roles_;  // per participant: its role in a step of one transfer
  std::optional<PhaseError> fault_;   // why the last program was not written
};

}  // namespace

std::expected<ExchangePhase, PhaseError> compile_phase(const Topology& topology,
                                                       std::span<const Transfer> transfers,
                                                       const PhaseOptions& options) {
  std::expected<Model, PhaseError> model = build_model(topology, transfers);
  if (!model) return std::unexpected(model.error());
  ExchangePhase phase;
  if (transfers.empty()) return phase;

  const phase_detail::Bounds bounds = phase_detail::bounds(*model);
  phase.lower_bound_cycles = bounds.per_tile;
  phase.structural_bound_cycles = bounds.structural;

  const Schedule schedule = phase_detail::schedule(*model, options.effort, bounds.structural);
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

  const detail::Buckets<std::uint32_t> by_step = detail::bucket_indices(
      transfers.size(), schedule.horizons.size(), [&](std::size_t j) { return schedule.step[j]; });
  StepWriter writer(topology, *model, schedule);
  phase.steps.reserve(schedule.horizons.size());
  for (std::size_t step = 0; step < schedule.horizons.size(); ++step) {
    std::expected<PhaseStep, PhaseError> written =
        writer.write(by_step.of(step), schedule.horizons[step]);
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
