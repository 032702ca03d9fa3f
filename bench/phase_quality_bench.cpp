// Schedule quality on the small reference phases of tests/phase_reference: the compiled length of
// each against its proven optimum (optima.txt), per family and over all, and the compile time.
//
// BM_Quality/<effort>/<family> and BM_Quality/<effort>/all compile every phase of the family once
// per iteration at the default (fast) or the thorough effort.
// Counters: geo_mean and worst of compiled / optimum cycles (the label names the worst phase),
// at_optimum (phases compiled to the optimum) out of phases, and per_phase, the processor time of
// one compile, and vs_plan, the compile time over the time of planning the same transfers with
// multicast. Given the transfers in the order of an optimal schedule, the compiler can reach
// the optimum through its input-order pass: in_start_order counts the phases where it does with
// the transfers sorted by start cycle, in_schedule_order with them in an order that keeps every
// tile's order of roles (order_of_schedule).
#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "corvex/phase.hpp"
#include "instances.hpp"
#include "model.hpp"
#include "optima.hpp"

namespace {

using corvex::Topology;
using corvex::Transfer;
using namespace corvex::phase_reference;

// The compiler being measured, at one effort.
auto compile(const Topology& chip, std::span<const Transfer> transfers,
             corvex::PhaseEffort effort) {
  return corvex::compile_phase(chip, transfers, {effort});
}

// A reference phase with its stored optimum and its transfers in two orders of the optimum.
struct Measured {
  Instance instance;
  std::uint64_t optimum = 0;
  std::vector<Transfer> in_start_order;
  std::vector<Transfer> in_schedule_order;
};

std::vector<Transfer> reordered(std::span<const Transfer> transfers,
                                std::span<const std::uint32_t> order) {
  std::vector<Transfer> out;
  for (const std::uint32_t j : order) out.push_back(transfers[j]);
  return out;
}

// Every reference phase with a stored optimum for its transfers as generated today, or why not.
struct Reference {
  std::vector<Measured> phases;
  std::string error;
};

const Reference& reference() {
  static const Reference loaded = [] {
    Reference r;
    const auto table = stored_optima();
    if (!table) return Reference{{}, table.error()};
    for (Instance& instance : instances()) {
      const StoredOptimum* stored = find_optimum(*table, instance.name);
      if (stored == nullptr || stored->fingerprint != fingerprint(instance.transfers)) {
        return Reference{{}, instance.name + ": no stored optimum; run phase_reference_solve"};
      }
      const PhaseModel model = model_of(Topology::c600(), instance.transfers);
      std::vector<Transfer> by_start =
          reordered(instance.transfers, order_by_start(stored->starts));
      std::vector<Transfer> by_schedule =
          reordered(instance.transfers, order_of_schedule(model, stored->starts));
      r.phases.push_back(
          {std::move(instance), stored->cycles, std::move(by_start), std::move(by_schedule)});
    }
    return r;
  }();
  return loaded;
}

std::uint64_t compiled_cycles(const Topology& chip, std::span<const Transfer> transfers,
                              corvex::PhaseEffort effort) {
  const auto phase = compile(chip, transfers, effort);
  return phase ? phase->total_cycles : 0;
}

// Processor seconds to plan every transfer of the phases with multicast, once.
double planning_seconds(const Topology& chip, const std::vector<const Measured*>& phases) {
  constexpr double AT_LEAST = 0.05;  // seconds measured
  const std::clock_t start = std::clock();
  std::size_t runs = 0;
  double seconds = 0;
  do {
    for (const Measured* m : phases) {
      for (const Transfer& t : m->instance.transfers) {
        benchmark::DoNotOptimize(chip.multicast(t.sender, t.receivers, t.count, 0));
      }
    }
    ++runs;
    seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  } while (seconds < AT_LEAST);
  return seconds / static_cast<double>(runs);
}

void BM_Quality(benchmark::State& state, const std::string& family, corvex::PhaseEffort effort) {
  const Reference& all = reference();
  if (!all.error.empty()) {
    state.SkipWithError(all.error.c_str());
    return;
  }
  std::vector<const Measured*> phases;
  for (const Measured& m : all.phases) {
    if (family == "all" || m.instance.family == family) phases.push_back(&m);
  }
  const Topology chip = Topology::c600();

  double log_sum = 0;
  double worst = 0;
  std::string worst_name;
  int at_optimum = 0;
  int in_start_order = 0;
  int in_schedule_order = 0;
  for (const Measured* m : phases) {
    const std::uint64_t cycles = compiled_cycles(chip, m->instance.transfers, effort);
    if (cycles == 0) {
      state.SkipWithError((m->instance.name + " does not compile").c_str());
      return;
    }
    const double ratio = static_cast<double>(cycles) / static_cast<double>(m->optimum);
    log_sum += std::log(ratio);
    if (ratio > worst) {
      worst = ratio;
      worst_name = m->instance.name;
    }
    at_optimum += cycles == m->optimum ? 1 : 0;
    in_start_order += compiled_cycles(chip, m->in_start_order, effort) == m->optimum ? 1 : 0;
    in_schedule_order += compiled_cycles(chip, m->in_schedule_order, effort) == m->optimum ? 1 : 0;
  }

  const std::clock_t start = std::clock();
  for (auto _ : state) {
    for (const Measured* m : phases) {
      benchmark::DoNotOptimize(compile(chip, m->instance.transfers, effort));
    }
  }
  const double compiling = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC /
                           static_cast<double>(state.iterations());
  const auto count = static_cast<double>(phases.size());
  state.counters["geo_mean"] = std::exp(log_sum / count);
  state.counters["worst"] = worst;
  state.counters["at_optimum"] = at_optimum;
  state.counters["phases"] = count;
  state.counters["in_start_order"] = in_start_order;
  state.counters["in_schedule_order"] = in_schedule_order;
  state.counters["per_phase"] = benchmark::Counter(
      count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["vs_plan"] = compiling / planning_seconds(chip, phases);
  state.SetLabel("worst " + worst_name);
}

[[maybe_unused]] const bool registered = [] {
  std::vector<std::string> names = families();
  names.push_back("all");
  for (const auto& [effort, label] : {std::pair{corvex::PhaseEffort::fast, "fast"},
                                      std::pair{corvex::PhaseEffort::thorough, "thorough"}}) {
    for (const std::string& family : names) {
      benchmark::RegisterBenchmark(("BM_Quality/" + std::string(label) + "/" + family).c_str(),
                                   BM_Quality, family, effort)
          ->Unit(benchmark::kMicrosecond);
    }
  }
  return true;
}();

}  // namespace
