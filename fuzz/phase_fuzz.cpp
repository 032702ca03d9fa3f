// The exchange phase compiler with arbitrary transfer lists. Every phase it compiles verifies,
// runs on the emulator with every receive picking up its send, is the same when compiled again,
// and takes at least its bounds; a refusal names the first transfer that is refused on its own,
// with the error the planner or the patches give it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "corvex/emulator.hpp"
#include "corvex/exchange.hpp"
#include "corvex/phase.hpp"
#include "fuzz_input.hpp"

namespace corvex::fuzz {
namespace {

Transfer take_transfer(Input& in) {
  Transfer transfer;
  transfer.sender = take_logical_tile(in);
  for (std::size_t n = in.take<std::uint8_t>() % 6; n > 0; --n) {
    transfer.receivers.push_back(take_logical_tile(in));
  }
  transfer.count = in.take_near<std::uint32_t>({1, 2, 51, 52, 53, 64, 65, 4148, 0, 4149});
  transfer.source_address = in.take_near<std::uint32_t>({0, 0x10000, 0xFFFFC, 0x100000, 2});
  transfer.destination_address =
      in.take_near<std::uint32_t>({0x50000, 0x57FFC, 0x58000, 0x4FFFC, 0x50002});
  return transfer;
}

bool compiles(std::span<const Transfer> transfers) {
  return compile_phase(chip(), transfers).has_value();
}

// Runs the phase on its transfers' source words: every receive of a phase that verifies picks up
// a send and has a destination, and every send is picked up. What remains are the ways the
// transfers' own addresses can collide, or reach past tile memory.
bool emulates(std::span<const Transfer> transfers, const ExchangePhase& phase) {
  TileMemory memory;
  for (const Transfer& t : transfers) {
    const std::uint32_t fits = (TILE_MEMORY_BYTES - t.source_address) / 4;
    const std::vector<Word> words(std::min(t.count, fits), t.sender);
    if (!memory.write(t.sender, t.source_address, words)) return false;
  }
  const Emulation run = emulate(chip(), phase.steps, std::move(memory));
  return std::all_of(run.findings.begin(), run.findings.end(), [](const EmulationFinding& f) {
    return f.issue == EmulationIssue::read_before_write ||
           f.issue == EmulationIssue::overlapping_writes ||
           f.issue == EmulationIssue::outside_memory;
  });
}

}  // namespace
}  // namespace corvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvex;
  using namespace corvex::fuzz;
  Input in(data, size);
  std::vector<Transfer> transfers(in.take<std::uint8_t>() % 16);
  for (Transfer& transfer : transfers) transfer = take_transfer(in);

  const auto phase = compile_phase(chip(), transfers);
  if (phase) {
    FUZZ_CHECK(verify_phase(chip(), transfers, *phase).empty());
    FUZZ_CHECK(emulates(transfers, *phase));
    FUZZ_CHECK(phase->placements.size() == transfers.size());
    FUZZ_CHECK(phase->total_cycles >= phase->structural_bound_cycles &&
               phase->structural_bound_cycles >= phase->lower_bound_cycles);
    FUZZ_CHECK(compile_phase(chip(), transfers) == phase);
    return 0;
  }
  const PhaseError& error = phase.error();
  FUZZ_CHECK(error.transfer < transfers.size());
  for (std::size_t j = 0; j < error.transfer; ++j) {
    FUZZ_CHECK(compiles(std::span(transfers).subspan(j, 1)));
  }
  const Transfer& refused = transfers[error.transfer];
  FUZZ_CHECK(compile_phase(chip(), std::span(&refused, 1)) ==
             std::unexpected(PhaseError{0, error.error}));
  const Result<MulticastPlan> planned =
      chip().multicast(refused.sender, refused.receivers, refused.count, 0);
  if (!planned) FUZZ_CHECK(error.error == planned.error());
  return 0;
}
