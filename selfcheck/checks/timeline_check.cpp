// A relay tile that receives one multicast and then sends the next: the plan program builder
// must join its two rows into one program that keeps the cycles of both plans.
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "checks/checks.hpp"
#include "checks/support.hpp"
#include "corvex/exchange.hpp"
#include "corvex/instructions.hpp"
#include "runner/check.hpp"

namespace corvex::tests {

void encoder_places_receive_then_send_on_one_event_timeline() {
  const Topology topology = Topology::c600();
  const std::array<std::uint16_t, 1> relay_tile{736};
  const std::array<std::uint16_t, 1> last_tile{1286};

  const MulticastPlan first = REQUIRE_OK(topology.multicast(0, relay_tile, 64, 0));
  const std::uint32_t first_horizon = plan_horizon(first);
  const MulticastPlan second =
      REQUIRE_OK(topology.multicast(736, last_tile, 64, first_horizon + 1));
  const std::uint32_t horizon = plan_horizon(second);

  PlanProgramBuilder relay;
  REQUIRE_OK(relay.append_scheduled_row(first.receivers[0]));
  REQUIRE_OK(relay.append_scheduled_row(second.sender));
  const std::vector<Word> program = REQUIRE_OK(std::move(relay).finish(horizon));

  REQUIRE_EQ(program.front(), 0x41800003u);
  REQUIRE_EQ(program.back(), 0x43A00000u);
  REQUIRE_EQ(std::ranges::count(program, 0x41800003u), std::ptrdiff_t{1});
  REQUIRE_EQ(REQUIRE_OK(plan_event_cycles(program)), horizon);
}

}  // namespace corvex::tests
