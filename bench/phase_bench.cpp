// Exchange phases of common collective patterns: compile and verify times against only planning
// the same transfers, the compiled length against the lower bounds, and emulation against
// verifying.
//
// For each pattern, in this order: BM_PlanOnly/<pattern> calls multicast for every transfer (the
// baseline), BM_Compile/<pattern> compiles the phase at the default effort,
// BM_CompileThorough/<pattern> at the thorough effort, BM_Verify/<pattern> verifies the default
// effort's phase and BM_Emulate/<pattern> runs it on its transfers' source words. The counters of
// the compiles give the phase's shape and its time relative to the baseline run just before;
// those of BM_Verify its time relative to compiling, those of BM_Emulate its time relative to
// verifying. The *_ms counters and the ratios are processor time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "corvex/emulator.hpp"
#include "corvex/phase.hpp"
#include "phase_patterns.hpp"

namespace {

using corvex::ExchangePhase;
using corvex::Topology;
using corvex::Transfer;
using corvex::bench::Clock;
using corvex::bench::measured;
using corvex::bench::seconds_of;
using corvex::bench::seconds_since;

using corvex::patterns::Pattern;
using corvex::patterns::PATTERNS;

void plan_all(const Topology& topology, const std::vector<Transfer>& transfers) {
  for (const Transfer& t : transfers) {
    // The planned plan is discarded; only the time to plan every transfer counts.
    auto plan = topology.multicast(t.sender, t.receivers, t.count, 0);
    benchmark::DoNotOptimize(plan);
  }
}

void BM_PlanOnly(benchmark::State& state, const Pattern& pattern) {
  const Topology topology = Topology::c600();
  const std::vector<Transfer> transfers = pattern.make();
  // The whole loop is timed on the process clock and divided by iterations, giving seconds per
  // pass of every transfer.
  const Clock::time_point start = Clock::now();
  for (auto _ : state) plan_all(topology, transfers);
  // Stored so that BM_Compile, registered after this one, reads this figure instead of measuring
  // planning again.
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
    // A failed compile skips the benchmark and returns before any counter is set.
    if (!compiled) {
      state.SkipWithError(corvex::to_string(compiled.error()).c_str());
      return;
    }
    // The last compiled phase outlives the loop and supplies the counters below.
    phase = std::move(*compiled);
  }
  const double compile = seconds_since(start) / static_cast<double>(state.iterations());
  // Only the fast run stores its time, so BM_Verify's ratio is against this compile and not the
  // thorough one registered between them.
  if (effort == corvex::PhaseEffort::fast)
    measured()[std::string("compile/") + pattern.name] = compile;
  // Returns the time BM_PlanOnly stored, or, if it was filtered out, measures planning here by
  // repeating it for at least half a second.
  const double plan =
      seconds_of(std::string("plan/") + pattern.name, [&] { plan_all(topology, transfers); });

  // Words of every step summed; output_MB counts 4 bytes per word, e.g. 250,000 words give 1.0.
  std::uint64_t words = 0;
  for (const corvex::PhaseStep& step : phase->steps) {
    words += step.words.size();
  }
  const auto total = static_cast<double>(phase->total_cycles);
  state.SetLabel(pattern.description);
  state.counters["transfers"] = static_cast<double>(transfers.size());
  state.counters["steps"] = static_cast<double>(phase->steps.size());
  state.counters["cycles"] = total;
  state.counters["bound"] = static_cast<double>(phase->lower_bound_cycles);
  state.counters["structural"] = static_cast<double>(phase->structural_bound_cycles);
  // Cycles over the bound, e.g. 1200 cycles against a bound of 1000 give 1.2.
  state.counters["ratio"] = total / static_cast<double>(phase->lower_bound_cycles);
  state.counters["ratio_structural"] = total / static_cast<double>(phase->structural_bound_cycles);
  state.counters["compile_ms"] = compile * 1e3;
  state.counters["plan_ms"] = plan * 1e3;
  // How many times the cost of planning the same transfers one compile takes.
  state.counters["vs_plan"] = compile / plan;
  state.counters["output_MB"] = static_cast<double>(words) * 4 / 1e6;
}

// The compiled phase, or nothing with the benchmark skipped.
std::optional<ExchangePhase> compiled_or_skip(benchmark::State& state, const Topology& topology,
                                              const std::vector<Transfer>& transfers) {
  // No options are passed, so this uses compile_phase's default effort.
  auto compiled = corvex::compile_phase(topology, transfers);
  if (!compiled) {
    state.SkipWithError(corvex::to_string(compiled.error()).c_str());
    return std::nullopt;
  }
  return std::move(*compiled);
}

void BM_Verify(benchmark::State& state, const Pattern& pattern) {
  const Topology topology = Topology::c600();
  const std::vector<Transfer> transfers = pattern.make();
  // Compiling happens before the timed loop, so only verification is timed.
  const std::optional<ExchangePhase> compiled = compiled_or_skip(state, topology, transfers);
  if (!compiled) return;
  std::size_t findings = 0;
  const Clock::time_point start = Clock::now();
  // Only the last iteration's finding count is kept; a nonzero count flags the benchmark after the
  // loop.
  for (auto _ : state) findings = corvex::verify_phase(topology, transfers, *compiled).size();
  if (findings != 0) state.SkipWithError("the compiled phase does not verify");
  const double verify = seconds_since(start) / static_cast<double>(state.iterations());
  // The fast compile time stored by BM_Compile, or measured here when that benchmark was filtered
  // out.
  const double compile = seconds_of(std::string("compile/") + pattern.name, [&] {
    auto phase = corvex::compile_phase(topology, transfers);
    benchmark::DoNotOptimize(phase);
  });
  // Stored for BM_Emulate, registered after this one.
  measured()[std::string("verify/") + pattern.name] = verify;
  state.counters["findings"] = static_cast<double>(findings);
  state.counters["verify_ms"] = verify * 1e3;
  state.counters["vs_compile"] = verify / compile;
}

// The memory before an emulation: every transfer's source words on its sender.
corvex::TileMemory source_words(const std::vector<Transfer>& transfers) {
  corvex::TileMemory memory;
  for (const Transfer& t : transfers) {
    std::vector<corvex::Word> words(t.count);
    // Each word holds its own word address on the sender, e.g. source 0x10000 gives 0x4000, 0x4001
    // and so on.
    for (std::uint32_t i = 0; i < t.count; ++i) words[i] = t.source_address / 4 + i;
    // Any failed write yields an empty memory in place of a partial one.
    if (!memory.write(t.sender, t.source_address, words)) return {};
  }
  return memory;
}

void BM_Emulate(benchmark::State& state, const Pattern& pattern) {
  const Topology topology = Topology::c600();
  const std::vector<Transfer> transfers = pattern.make();
  const std::optional<ExchangePhase> compiled = compiled_or_skip(state, topology, transfers);
  if (!compiled) return;
  const corvex::TileMemory initial = source_words(transfers);
  std::size_t findings = 0;
  std::size_t words = 0;
  double seconds = 0;
  for (auto _ : state) {
    // The copy of the initial memory is kept out of both the framework's time and the
    // process-clock figure, which starts after it.
    state.PauseTiming();
    corvex::TileMemory memory = initial;
    state.ResumeTiming();
    const Clock::time_point start = Clock::now();
    const corvex::Emulation emulation =
        corvex::emulate(topology, compiled->steps, std::move(memory));
    seconds += seconds_since(start);
    findings = emulation.findings.size();
    // Words held in memory after the last emulation.
    words = emulation.memory.word_count();
  }
  if (findings != 0) state.SkipWithError("the compiled phase does not emulate cleanly");
  const double emulate = seconds / static_cast<double>(state.iterations());
  // BM_Verify's stored time, or verification measured here when it was filtered out.
  const double verify = seconds_of(std::string("verify/") + pattern.name, [&] {
    auto found = corvex::verify_phase(topology, transfers, *compiled);
    benchmark::DoNotOptimize(found);
  });
  std::uint64_t program_words = 0;
  for (const corvex::PhaseStep& step : compiled->steps) program_words += step.words.size();
  state.counters["findings"] = static_cast<double>(findings);
  state.counters["emulate_ms"] = emulate * 1e3;
  state.counters["vs_verify"] = emulate / verify;
  state.counters["memory_words"] = static_cast<double>(words);
  state.counters["program_words"] = static_cast<double>(program_words);
}

// Runs during static initialization and registers, per pattern, in the order the stored times
// need: plan, compile, thorough compile, verify, emulate; each later benchmark reads a figure an
// earlier one put in measured(), and measures it itself when that one is filtered out.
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
    benchmark::RegisterBenchmark(("BM_Emulate/" + name).c_str(), BM_Emulate, pattern)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
