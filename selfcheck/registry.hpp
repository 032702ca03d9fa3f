// The registry of corvex-selfcheck's conformance checks.
#pragma once

#include <span>

#include "runner/runner.hpp"

namespace corvex::tests {

std::span<const runner::Check> registry();

}  // namespace corvex::tests
