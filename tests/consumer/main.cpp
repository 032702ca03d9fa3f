// Plans one transfer through the installed corvex package, checks a known word, and reads a word
// back as text and assembles it again.
#include <corvex/corvex.hpp>

#include <iostream>
#include <string>
#include <vector>

int main() {
  const corvex::Topology topology = corvex::Topology::c600();
  const corvex::Result<corvex::Plan> plan = topology.point_to_point(0, 1286, 3);
  if (!plan) {
    std::cerr << "point_to_point failed: " << plan.error() << '\n';
    return 1;
  }
  std::cout << *plan << '\n';
  // The disassembler: a word read back as text, and the text assembled to the same word.
  const corvex::Word send = plan->sender[2];
  const std::string text = corvex::format(corvex::decode(send));
  const auto words = corvex::assemble(text);
  std::cout << text << '\n';
  const bool round_trip = words && *words == std::vector<corvex::Word>{send};
  return plan->sender[1] == corvex::delay(0x86) && round_trip ? 0 : 1;
}
