// The registered checks. The runner orders them by name, so entries may stand in any order here.
#include "registry.hpp"

#include <array>

#include "checks/checks.hpp"

namespace corvex::tests {
namespace {

// Registers a check of corvex::tests under its qualified name, "tests::<name>".
#define CORVEX_REGISTER(name) \
  runner::Check {             \
    "tests::" #name, &name    \
  }

constexpr std::array checks{
    CORVEX_REGISTER(encodes_supervisor_send_fields),
    CORVEX_REGISTER(scalar_instruction_encoders_preserve_operands_and_reject_overflow),
};

#undef CORVEX_REGISTER

}  // namespace

std::span<const runner::Check> registry() {
  return checks;
}

}  // namespace corvex::tests
