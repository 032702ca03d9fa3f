// Exchange phases of common collective patterns: compile and verify times against only planning
// the same transfers, and the compiled length against the lower bounds.
//
// For each pattern, in this order: BM_PlanOnly/<pattern> calls multicast for every transfer (the
// baseline), BM_Compile/<pattern> compiles the phase at the default effort,
// BM_CompileThorough/<pattern> at the thorough effort, and BM_Verify/<pattern> verifies the
// default effort's phase. The counters of the compiles give the phase's shape and its time
// relative to the baseline run just before; those of BM_Verify its time relative to compiling.
// The *_ms counters and the ratios are processor time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "corvex/phase.hpp"
#include "phase_patterns.hpp"

namespace {

using corvex::ExchangePhase;
using corvex::Topology;
using corvex::Transfer;
using corvex::phase_patterns::Pattern;
using corvex::phase_patterns::PATTERNS;

// Seconds per run of each benchmark in this process, by benchmark name.
std::map<std::string, double>& measured() {
  static std::map<std::string, double> seconds;
  return seconds;
}

// Times are processor time of this process: the machines these run on are shared, and wall
// time would count the other processes' turns.
struct Clock {
  using time_point = std::clock_t;
  static time_point now() { return std::clock(); }
};

double seconds_since(Clock::time_point start) {
  return static_cast<double>(Clock::now() - start) / CLOCKS_PER_SEC;
}

void plan_all(const Topology& topology, const std::vector<Transfer>& transfers) {
  for (const Transfer& t : transfers) {
    auto plan = topology.multicast(t.sender, t.receivers, t.count, 0);
    benchmark::DoNotOptimize(plan);
  }
}

// Seconds per run of `run`, measured here when the benchmark that measures it was filtered out.
template <class Run>
double seconds_of(const std::string& name, Run run) {
  if (const auto found = measured().find(name); found != measured().end()) return found->second;
  const Clock::time_point start = Clock::now();
  int runs = 0;
  do {
    run();
    ++runs;
  } while (seconds_since(start) < 0.5);
  return measured()[name] = seconds_since(start) / runs;
}

void BM_PlanOnly(benchmark::State& state, const Pattern& pattern) {
  const Topology topology = Topology::c600();
  const std::vector<Transfer> transfers = pattern.make();
  const Clock::time_point start = Clock::now();
  for (auto _ : state) plan_all(topology, transfers);
  measured()[std::string("plan/") + pattern.name] =
      seconds_since(start) / static_cast<double>(state.iterations());
}

void BM_Compile(benchmark::State& state, const Pattern& pattern, corvex::PhaseEffort effort) {
  const Topology topology = Topology::c600();
  const std::vector<Transfer> transfers = pattern.make();
  std::optional<ExchangePhase> phase;
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    phase.reset();  // one phase alive at a time
    auto compiled = corvex::compile_phase(topology, transfers, {effort});
    if (!compiled) {
      state.SkipWithError(corvex::to_string(compiled.error()).c_str());
      return;
    }
    phase = std::move(*compiled);
  }
  const double compile = seconds_since(start) / static_cast<double>(state.iterations());
  if (effort == corvex::PhaseEffort::fast)
    measured()[std::string("compile/") + pattern.name] = compile;
  const double plan =
      seconds_of(std::string("plan/") + pattern.name, [&] { plan_all(topology, transfers); });

  std::uint64_t words = 0;
  for (const corvex::PhaseStep& step : phase->steps) {
    words += step.words.size();
  }
  const auto total = static_cast<double>(phase->total_cycles);
  state.counters["steps"] = static_cast<double>(phase->steps.size());
  state.counters["cycles"] = total;
  state.counters["bound"] = static_cast<double>(phase->lower_bound_cycles);
  state.counters["structural"] = static_cast<double>(phase->structural_bound_cycles);
  state.counters["ratio"] = total / static_cast<double>(phase->lower_bound_cycles);
  state.counters["ratio_structural"] = total / static_cast<double>(phase->structural_bound_cycles);
  state.counters["compile_ms"] = compile * 1e3;
  state.counters["plan_ms"] = plan * 1e3;
  state.counters["vs_plan"] = compile / plan;
  state.counters["output_MB"] = static_cast<double>(words) * 4 / 1e6;
}

void BM_Verify(benchmark::State& state, const Pattern& pattern) {
  const Topology topology = Topology::c600();
  const std::vector<Transfer> transfers = pattern.make();
  const auto compiled = corvex::compile_phase(topology, transfers);
  if (!compiled) {
    state.SkipWithError(corvex::to_string(compiled.error()).c_str());
    return;
  }
  std::size_t findings = 0;
  const Clock::time_point start = Clock::now();
  for (auto _ : state) findings = corvex::verify_phase(topology, transfers, *compiled).size();
  if (findings != 0) state.SkipWithError("the compiled phase does not verify");
  const double verify = seconds_since(start) / static_cast<double>(state.iterations());
  const double compile = seconds_of(std::string("compile/") + pattern.name, [&] {
    auto phase = corvex::compile_phase(topology, transfers);
    benchmark::DoNotOptimize(phase);
  });
  state.counters["findings"] = static_cast<double>(findings);
  state.counters["verify_ms"] = verify * 1e3;
  state.counters["vs_compile"] = verify / compile;
}

const bool REGISTERED = [] {
  for (const Pattern& pattern : PATTERNS) {
    const std::string name = pattern.name;
    benchmark::RegisterBenchmark(("BM_PlanOnly/" + name).c_str(), BM_PlanOnly, pattern)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_Compile/" + name).c_str(), BM_Compile, pattern,
                                 corvex::PhaseEffort::fast)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_CompileThorough/" + name).c_str(), BM_Compile, pattern,
                                 corvex::PhaseEffort::thorough)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_Verify/" + name).c_str(), BM_Verify, pattern)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
