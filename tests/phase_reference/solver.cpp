// The exact optimiser: every start a bounded integer, every pair of roles on a tile ordered one
// way or the other (difference constraints only), and a bisection on the horizon.
#include "solver.hpp"

#include <z3++.h>

#include <map>
#include <optional>

namespace corvex::phase_reference {

namespace {

struct RoleRef {
  std::size_t transfer;
  const Role* role;
};

class Problem {
 public:
  Problem(const PhaseModel& model, unsigned seconds) : solver_{context_, "QF_IDL"} {
    if (seconds != 0) {
      z3::params options(context_);
      options.set("timeout", seconds * 1000);
      solver_.set(options);
    }
    std::map<std::uint16_t, std::vector<RoleRef>> by_tile;
    for (std::size_t j = 0; j < model.size(); ++j) {
      const TransferTiming& t = model.transfers[j];
      starts_.push_back(context_.int_const(("s" + std::to_string(j)).c_str()));
      const z3::expr& s = starts_.back();
      solver_.add(s >= t.earliest_start && s <= t.latest_start);
      for (const Role& role : t.roles) {
        solver_.add(horizon_ >= s + (role.offset + role.length));
        solver_.add(horizon_ >= role.min_end);
        by_tile[role.tile].push_back({j, &role});
      }
    }
    for (const auto& [tile, roles] : by_tile) {
      for (std::size_t a = 0; a < roles.size(); ++a) {
        for (std::size_t b = a + 1; b < roles.size(); ++b) {
          solver_.add(before(roles[a], roles[b]) || before(roles[b], roles[a]));
        }
      }
    }
  }

  // A schedule that ends by `bound`, nothing when none does, an error when the solver gives up.
  std::expected<std::optional<std::vector<std::int32_t>>, std::string> schedule_by(
      std::optional<std::int64_t> bound) {
    solver_.push();
    if (bound) solver_.add(horizon_ <= static_cast<int>(*bound));
    const z3::check_result result = solver_.check();
    std::expected<std::optional<std::vector<std::int32_t>>, std::string> answer;
    if (result == z3::sat) {
      const z3::model m = solver_.get_model();
      std::vector<std::int32_t> starts;
      for (const z3::expr& s : starts_) starts.push_back(m.eval(s, true).get_numeral_int());
      answer = std::move(starts);
    } else if (result == z3::unsat) {
      answer = std::nullopt;
    } else {
      answer = std::unexpected("the solver gave up (" + solver_.reason_unknown() + ")");
    }
    solver_.pop();
    return answer;
  }

 private:
  // Role a ends before role b begins.
  z3::expr before(const RoleRef& a, const RoleRef& b) {
    const z3::expr begin_b = starts_[b.transfer] + b.role->offset;
    return begin_b >= starts_[a.transfer] + (a.role->offset + a.role->length) &&
           begin_b >= a.role->min_end;
  }

  z3::context context_;
  z3::solver solver_;
  z3::expr horizon_ = context_.int_const("horizon");
  std::vector<z3::expr> starts_;
};

}  // namespace

std::expected<Optimum, std::string> solve_exact(const PhaseModel& model, std::int64_t lower,
                                                unsigned seconds_per_decision) {
  Problem problem(model, seconds_per_decision);
  Optimum best;
  auto first = problem.schedule_by(std::nullopt);
  ++best.decisions;
  if (!first) return std::unexpected(first.error());
  if (!*first) return std::unexpected(std::string("no single-step schedule exists"));
  best.starts = left_justified(model, **first);
  best.cycles = horizon(model, best.starts);
  // Bisection, then one question more when the bound was met without asking, so that the
  // optimum never rests on the caller's bound: it is proven once H - 1 is refused.
  const std::int64_t bound = lower;
  for (;;) {
    const std::int64_t middle =
        lower < best.cycles ? lower + (best.cycles - lower) / 2 : best.cycles - 1;
    auto found = problem.schedule_by(middle);
    ++best.decisions;
    if (!found) return std::unexpected(found.error());
    if (*found) {
      best.starts = left_justified(model, **found);
      best.cycles = horizon(model, best.starts);
    } else {
      lower = middle + 1;
      if (lower == best.cycles) break;
    }
  }
  if (best.cycles < bound) {
    return std::unexpected("the lower bound " + std::to_string(bound) + " is above the optimum " +
                           std::to_string(best.cycles));
  }
  return best;
}

}  // namespace corvex::phase_reference
