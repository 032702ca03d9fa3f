// Collectives on the chip: the cycles of the automatically chosen program against the lower
// bound and against the direct algorithm, and the time of the automatic choice against compiling
// the chosen candidate alone.
//
// For each case, BM_Chosen/<case> compiles the plan that the automatic choice keeps (the
// baseline) and BM_Automatic/<case> makes the whole choice: it lays out every candidate and
// compiles those that can win. The counters of BM_Automatic give the chosen program's cycles,
// the bound and their ratio, the direct algorithm's cycles, and its time over the baseline's,
// measured in the same run. Times are processor time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "corvex/collectives.hpp"

namespace {

using corvex::Algorithm;
using corvex::Collective;
using corvex::CollectivePlan;
using corvex::CollectiveProgram;
using corvex::CollectiveRequest;
using corvex::Topology;
using corvex::bench::Clock;
using corvex::bench::measured;
using corvex::bench::seconds_of;
using corvex::bench::seconds_since;

constexpr std::uint16_t TILES = 1472;
constexpr std::uint32_t SOURCE = 0x10000;
constexpr std::uint32_t WINDOW = 0x50000;
constexpr std::uint32_t WINDOW_BYTES = 0x8000;

// The destination at the start of the receive window, the rest of the window as scratch.
CollectiveRequest request(Collective kind, std::vector<std::uint16_t> tiles, std::uint32_t count) {
  CollectiveRequest r;
  r.kind = kind;
  r.count = count;
  r.root = tiles.front();
  r.source_address = SOURCE;
  r.destination_address = WINDOW;
  const bool one_block = kind == Collective::broadcast || kind == Collective::scatter;
  const std::uint32_t used = 4 * count * (one_block ? 1 : static_cast<std::uint32_t>(tiles.size()));
  r.scratch = corvex::Scratch{WINDOW + used, WINDOW_BYTES - used};
  r.tiles = std::move(tiles);
  return r;
}

// Tiles 0 to n - 1, or n tiles spread evenly over the chip's logical numbers.
std::vector<std::uint16_t> first(std::uint32_t n) {
  std::vector<std::uint16_t> tiles;
  for (std::uint32_t t = 0; t < n; ++t) tiles.push_back(static_cast<std::uint16_t>(t));
  return tiles;
}
std::vector<std::uint16_t> spread(std::uint32_t n) {
  std::vector<std::uint16_t> tiles;
  for (std::uint32_t i = 0; i < n; ++i) tiles.push_back(static_cast<std::uint16_t>(i * TILES / n));
  return tiles;
}

struct Case {
  const char* name;
  CollectiveRequest (*make)();
};

const Case CASES[] = {
    {"all_gather_4_words", [] { return request(Collective::all_gather, first(TILES), 4); }},
    {"all_gather_64_words_128_spread_tiles",
     [] { return request(Collective::all_gather, spread(128), 64); }},
    {"gather_4_words_to_tile_0", [] { return request(Collective::gather, first(TILES), 4); }},
    {"scatter_4_words_from_tile_0", [] { return request(Collective::scatter, first(TILES), 4); }},
    {"broadcast_256_words", [] { return request(Collective::broadcast, first(TILES), 256); }},
    {"all_to_all_64_tiles_32_words", [] { return request(Collective::all_to_all, first(64), 32); }},
};

// The plan that the automatic choice keeps.
std::optional<CollectivePlan> chosen_plan(const Topology& chip, const CollectiveRequest& r) {
  const auto program = corvex::compile_collective(chip, r);
  const auto plans = corvex::plan_collective(chip, r);
  if (!program || !plans) return std::nullopt;
  for (const CollectivePlan& plan : *plans) {
    if (plan.algorithm == program->algorithm && plan.shape == program->shape) return plan;
  }
  return std::nullopt;
}

void BM_Chosen(benchmark::State& state, const Case& c) {
  const Topology chip = Topology::c600();
  const CollectiveRequest r = c.make();
  const std::optional<CollectivePlan> plan = chosen_plan(chip, r);
  if (!plan) {
    state.SkipWithError("no plan");
    return;
  }
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    auto program = corvex::compile_collective_plan(chip, r, *plan);
    benchmark::DoNotOptimize(program);
  }
  measured()[std::string("chosen/") + c.name] =
      seconds_since(start) / static_cast<double>(state.iterations());
  state.SetLabel(corvex::to_string(plan->algorithm) + " " + plan->shape);
}

void BM_Automatic(benchmark::State& state, const Case& c) {
  const Topology chip = Topology::c600();
  const CollectiveRequest r = c.make();
  std::optional<CollectiveProgram> program;
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    program.reset();
    auto compiled = corvex::compile_collective(chip, r);
    if (!compiled) {
      state.SkipWithError(corvex::to_string(compiled.error()).c_str());
      return;
    }
    program = std::move(*compiled);
  }
  const double automatic = seconds_since(start) / static_cast<double>(state.iterations());
  const std::optional<CollectivePlan> plan = chosen_plan(chip, r);
  const double chosen = seconds_of(std::string("chosen/") + c.name, [&] {
    auto alone = corvex::compile_collective_plan(chip, r, *plan);
    benchmark::DoNotOptimize(alone);
  });
  CollectiveRequest direct_request = r;
  direct_request.algorithm = Algorithm::direct;
  const auto direct = corvex::compile_collective(chip, direct_request);

  const auto cycles = static_cast<double>(program->total_cycles);
  state.counters["cycles"] = cycles;
  state.counters["bound"] = static_cast<double>(program->lower_bound_cycles);
  state.counters["ratio"] = cycles / static_cast<double>(program->lower_bound_cycles);
  state.counters["direct"] = direct ? static_cast<double>(direct->total_cycles) : 0.0;
  state.counters["phases"] = static_cast<double>(program->phases.size());
  state.counters["auto_ms"] = automatic * 1e3;
  state.counters["chosen_ms"] = chosen * 1e3;
  state.counters["auto_vs_chosen"] = automatic / chosen;
  state.SetLabel(corvex::to_string(program->algorithm) + " " + program->shape);
}

const bool REGISTERED = [] {
  for (const Case& c : CASES) {
    const std::string name = c.name;
    benchmark::RegisterBenchmark(("BM_Chosen/" + name).c_str(), BM_Chosen, c)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_Automatic/" + name).c_str(), BM_Automatic, c)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
