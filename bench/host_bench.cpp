// Time per chunk of host transfer planning: 1 MiB tile-to-host from an aligned and an unaligned
// host offset, and host-to-tile over the whole 16 KiB tile window.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "corvex/host_packets.hpp"

namespace {

using corvex::HostTransferChunk;
using corvex::Result;

using Planner = Result<std::vector<HostTransferChunk>> (*)(std::uint16_t, std::uint32_t,
                                                           std::uint32_t, std::uint32_t);

void plan_range(benchmark::State& state, Planner planner, std::uint32_t tile_address,
                std::uint32_t host_offset, std::uint32_t bytes) {
  const auto probe = planner(2, tile_address, host_offset, bytes);
  if (!probe) {
    state.SkipWithError("the range does not plan");
    return;
  }
  for (auto _ : state) {
    auto chunks = planner(2, tile_address, host_offset, bytes);
    benchmark::DoNotOptimize(chunks);
  }
  const auto chunks = static_cast<double>(probe->size());
  state.counters["chunks"] = chunks;
  // Seconds per chunk, shown with an SI prefix (n for nanoseconds).
  state.counters["time_per_chunk"] = benchmark::Counter(
      chunks, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

constexpr std::uint32_t MIB = 1 << 20;

void BM_PlanTileToHost1MiBAligned(benchmark::State& state) {
  plan_range(state, corvex::plan_tile_to_host, 0, 0, MIB);
}
void BM_PlanTileToHost1MiBUnaligned(benchmark::State& state) {
  plan_range(state, corvex::plan_tile_to_host, 0, 4, MIB);
}
void BM_PlanHostToTileWindow(benchmark::State& state) {
  plan_range(state, corvex::plan_host_to_tile, 0x50000, 0, 0x4000);
}

BENCHMARK(BM_PlanTileToHost1MiBAligned);
BENCHMARK(BM_PlanTileToHost1MiBUnaligned);
BENCHMARK(BM_PlanHostToTileWindow);

}  // namespace
