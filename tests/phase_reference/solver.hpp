// The exact optimiser of single-step phases: z3 decides "some schedule ends by cycle H" over the
// timing model, and a bisection on H proves the least such H.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "model.hpp"

namespace corvex::phase_reference {

struct Optimum {
  std::int64_t cycles = 0;           // no single-step schedule ends earlier
  std::vector<std::int32_t> starts;  // a schedule that ends there, left-justified
  std::uint32_t decisions = 0;       // how many times the solver was asked
};

// The optimum of the model's single-step schedules, searched from `lower` (a valid lower bound,
// such as the compiler's structural bound) upwards. Fails when a question takes longer than
// `seconds_per_decision` (0: no limit) or no single-step schedule exists. z3 times a question
// on a thread of its own, which ThreadSanitizer reports, as it cannot see into z3; tests set no
// limit.
std::expected<Optimum, std::string> solve_exact(const PhaseModel& model, std::int64_t lower,
                                                unsigned seconds_per_decision = 0);

}  // namespace corvex::phase_reference
