// Plans one transfer through corvex, however it was taken in, and checks a known word.
#include <corvex/corvex.hpp>

#include <iostream>

int main() {
  const corvex::Topology topology = corvex::Topology::c600();
  const corvex::Result<corvex::Plan> plan = topology.point_to_point(0, 1286, 3);
  if (!plan) {
    std::cerr << "point_to_point failed: " << plan.error() << '\n';
    return 1;
  }
  std::cout << *plan << '\n';
  return plan->sender[1] == corvex::delay(0x86) ? 0 : 1;
}
