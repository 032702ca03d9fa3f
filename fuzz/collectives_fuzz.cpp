// Collectives with arbitrary requests: every program compiled verifies phase by phase, takes at
// least its lower bound (and every candidate compiled at least its plan's), is the fastest of the
// candidates compiled and the same when compiled again; planning and compiling refuse a request
// alike.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "corvex/collectives.hpp"
#include "fuzz_input.hpp"

namespace corvex::fuzz {
namespace {

CollectiveRequest take_request(Input& in) {
  CollectiveRequest r;
  r.kind = static_cast<Collective>(in.take<std::uint8_t>() % 5);
  r.algorithm = static_cast<Algorithm>(in.take<std::uint8_t>() % 5);
  for (std::size_t n = in.take<std::uint8_t>() % 40; n > 0; --n)
    r.tiles.push_back(take_logical_tile(in));
  r.root = in.take_bool() && !r.tiles.empty() ? r.tiles[in.take<std::uint8_t>() % r.tiles.size()]
                                              : take_logical_tile(in);
  r.count = in.take_near<std::uint32_t>({1, 2, 64, 200, 4148, 4149, 8192, 0});
  r.source_address = in.take_near<std::uint32_t>({0x10000, 0xFFFFC, 0x50000, 2});
  r.destination_address = in.take_near<std::uint32_t>({0x50000, 0x52000, 0x57FFC, 0x4FFFC, 2});
  if (in.take_bool()) {
    r.scratch = Scratch{in.take_near<std::uint32_t>({0x54000, 0x56000, 0x58000, 0x50000, 6}),
                        in.take_near<std::uint32_t>({0x2000, 0x4000, 0, 0x8000})};
  }
  return r;
}

}  // namespace
}  // namespace corvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvex;
  using namespace corvex::fuzz;
  Input in(data, size);
  const CollectiveRequest request = take_request(in);

  const auto plans = plan_collective(chip(), request);
  const auto program = compile_collective(chip(), request);
  if (!plans) {
    FUZZ_CHECK(!program && program.error() == plans.error());
    // A request refused for its own faults, not for its algorithm, has no bound.
    if (plans.error().kind != CollectiveError::Kind::algorithm) {
      FUZZ_CHECK(collective_lower_bound(chip(), request) == 0);
    }
    return 0;
  }
  if (!program) {
    // Planned but not compiled: no plan had the scratch it needs.
    FUZZ_CHECK(program.error().kind == CollectiveError::Kind::scratch);
    for (const CollectivePlan& plan : *plans)
      FUZZ_CHECK(plan.scratch_bytes > program.error().available);
    return 0;
  }
  FUZZ_CHECK(program->candidates.size() == plans->size());
  FUZZ_CHECK(program->total_cycles >= program->lower_bound_cycles);
  for (std::size_t i = 0; i < plans->size(); ++i) {
    const CollectiveCandidate& c = program->candidates[i];
    FUZZ_CHECK(c.total_cycles >= program->total_cycles ||
               c.outcome == CollectiveCandidate::Outcome::no_scratch);
    // A plan's bound, on which candidates are skipped, never exceeds its compiled cycles.
    if (c.outcome == CollectiveCandidate::Outcome::compiled) {
      FUZZ_CHECK(c.total_cycles >= (*plans)[i].cycles_at_least);
    }
  }
  for (const CollectivePhase& phase : program->phases) {
    FUZZ_CHECK(verify_phase(chip(), phase.transfers, phase.phase).empty());
  }
  FUZZ_CHECK(compile_collective(chip(), request) == program);
  return 0;
}
