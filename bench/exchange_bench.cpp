// Timing of the tile exchange planners: one point-to-point plan, every ordered pair of the chip,
// and a multicast to every other tile, into a fresh plan and into the caller's, against a plain
// fill of the same number of row words.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <vector>

#include "corvex/exchange.hpp"

namespace {

using corvex::Topology;

// One plan per iteration, walking through the pairs of the chip (each sender to the tile
// `distance` places on) and through the counts 1..4148, so every layout and route is timed.
void BM_PointToPoint(benchmark::State& state) {
  const Topology topology = Topology::c600();
  const auto tiles = static_cast<std::uint32_t>(topology.tile_count());
  std::uint32_t sender = 0;
  std::uint32_t distance = 1;
  std::uint32_t count = 1;
  for (auto _ : state) {
    auto plan =
        topology.point_to_point(static_cast<std::uint16_t>(sender),
                                static_cast<std::uint16_t>((sender + distance) % tiles), count);
    benchmark::DoNotOptimize(plan);
    if (++sender == tiles) {
      sender = 0;
      distance = distance % (tiles - 1) + 1;
    }
    count = count % 4148 + 1;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PointToPoint);

// Every ordered pair of distinct tiles (1472 x 1471 plans) per iteration.
void BM_PointToPointSweep(benchmark::State& state) {
  const Topology topology = Topology::c600();
  const auto tiles = static_cast<std::uint16_t>(topology.tile_count());
  std::int64_t plans = 0;
  for (auto _ : state) {
    std::uint32_t count = 0;
    std::uint64_t planned = 0;
    for (std::uint16_t sender = 0; sender < tiles; ++sender) {
      for (std::uint16_t receiver = 0; receiver < tiles; ++receiver) {
        if (receiver == sender) continue;
        count = count % 4148 + 1;
        auto plan = topology.point_to_point(sender, receiver, count);
        benchmark::DoNotOptimize(plan);
        planned += plan.has_value();
      }
    }
    benchmark::DoNotOptimize(planned);
    plans += static_cast<std::int64_t>(planned);
  }
  state.SetItemsProcessed(plans);
}
BENCHMARK(BM_PointToPointSweep)->Unit(benchmark::kMillisecond);

std::vector<std::uint16_t> all_but(const Topology& topology, std::uint16_t sender) {
  std::vector<std::uint16_t> receivers;
  for (std::size_t tile = 0; tile < topology.tile_count(); ++tile) {
    if (tile != sender) receivers.push_back(static_cast<std::uint16_t>(tile));
  }
  return receivers;
}

// 1024 words from logical tile 0 to the 1471 others.
void BM_MulticastToAll(benchmark::State& state) {
  const Topology topology = Topology::c600();
  const std::vector<std::uint16_t> receivers = all_but(topology, 0);
  for (auto _ : state) {
    auto plan = topology.multicast(0, receivers, 1024, 0);
    benchmark::DoNotOptimize(plan);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(receivers.size()));
}
BENCHMARK(BM_MulticastToAll)->Unit(benchmark::kMicrosecond);

// The same plan written into a plan the caller keeps, which holds the rows of the one before.
void BM_MulticastToAllIntoPlan(benchmark::State& state) {
  const Topology topology = Topology::c600();
  const std::vector<std::uint16_t> receivers = all_but(topology, 0);
  corvex::MulticastPlan plan;
  for (auto _ : state) {
    auto planned = topology.multicast(0, receivers, 1024, 0, plan);
    benchmark::DoNotOptimize(planned);
    benchmark::DoNotOptimize(plan.receivers.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(receivers.size()));
}
BENCHMARK(BM_MulticastToAllIntoPlan)->Unit(benchmark::kMicrosecond);

// The memory floor of BM_MulticastToAll: writing as many words (a sender row and 1471 receiver
// rows) into a buffer allocated once.
void BM_MulticastFillBaseline(benchmark::State& state) {
  std::vector<corvex::Word> words((1471 + 1) * std::tuple_size_v<corvex::PlanRow>);
  corvex::Word value = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(words.data());
    std::fill(words.begin(), words.end(), ++value);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 1471);
}
BENCHMARK(BM_MulticastFillBaseline)->Unit(benchmark::kMicrosecond);

}  // namespace
