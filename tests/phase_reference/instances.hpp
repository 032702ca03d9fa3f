// The small reference phases: seeded, deterministic families of up to about 30 transfers whose
// exact optimum is known (optima.txt), and the fingerprint that ties a stored optimum to them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "corvex/phase.hpp"

namespace corvex::phase_reference {

// One reference phase. Names are "<family>/<shape>" and unique.
struct Instance {
  std::string family;
  std::string name;
  std::vector<Transfer> transfers;
};

// Every reference phase, family by family: rings one way and both ways, permutations, random
// point-to-point sets, small multicast groups and odd cycles. The same on every platform: the
// draws use the random engine's raw output only.
std::vector<Instance> instances();

// The family names, in the order instances() gives them.
std::vector<std::string> families();

// An order-sensitive hash of every field of every transfer (FNV-1a, 64 bits).
std::uint64_t fingerprint(std::span<const Transfer> transfers);

}  // namespace corvex::phase_reference
