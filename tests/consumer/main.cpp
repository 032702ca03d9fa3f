// Plans one transfer through the installed corvex package, checks a known word, reads a word back
// as text and assembles it again, then compiles and verifies a small exchange phase.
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
  if (plan->sender[1] != corvex::delay(0x86)) return 1;

  // The disassembler: a word read back as text, and the text assembled to the same word.
  const corvex::Word send = plan->sender[2];
  const std::string text = corvex::format(corvex::decode(send));
  const auto words = corvex::assemble(text);
  std::cout << text << '\n';
  if (!words || *words != std::vector<corvex::Word>{send}) return 1;

  const std::vector<corvex::Transfer> transfers = {{0, {1, 2}, 8, 0x10000, 0x50000},
                                                   {1, {0}, 8, 0x10020, 0x50020}};
  const auto phase = corvex::compile_phase(topology, transfers);
  if (!phase) {
    std::cerr << "compile_phase failed: " << phase.error() << '\n';
    return 1;
  }
  return corvex::verify_phase(topology, transfers, *phase).empty() ? 0 : 1;
}
