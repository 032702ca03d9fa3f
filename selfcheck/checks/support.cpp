// Small operations shared by several checks.
#include "checks/support.hpp"

#include <algorithm>

#include "runner/check.hpp"

namespace corvex::tests {

// Bits 3 to 20 hold a word index, and times 4 makes it bytes: 0x782A03CB masks to 0x0A03C8, shifts
// to 0x14079 and gives 0x501E4.
std::uint32_t send_address(Word instruction) {
  return ((instruction & 0x1FFFF8u) >> 3) * 4;
}

// An empty receiver list leaves the sender's horizon as the result.
std::uint32_t plan_horizon(const MulticastPlan& plan) {
  std::uint32_t horizon = REQUIRE_OK(plan_event_cycles(plan.sender));
  for (const PlanRow& row : plan.receivers) {
    horizon = std::max(horizon, REQUIRE_OK(plan_event_cycles(row)));
  }
  return horizon;
}

std::array<Word, 2> host_packet_words(const HostPacketHeader& header) {
  return {header.word0, header.word1};
}

}  // namespace corvex::tests
