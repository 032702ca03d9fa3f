// Exchange phases of common collective patterns: compile and verify times against only planning
// the same transfers, and the compiled length against the lower bounds.
//
// For each pattern, in this order: BM_PlanOnly/<pattern> calls multicast for every transfer (the
// baseline), BM_Compile/<pattern> compiles the phase and BM_Verify/<pattern> verifies it. The
// counters of BM_Compile give the phase's shape and its time relative to the baseline run just
// before; those of BM_Verify its time relative to compiling. The *_ms counters and the ratios
// are processor time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "corvex/phase.hpp"

namespace {

using corvex::ExchangePhase;
using corvex::Topology;
using corvex::Transfer;
using corvex::bench::Clock;
using corvex::bench::measured;
using corvex::bench::seconds_of;
using corvex::bench::seconds_since;

constexpr std::uint16_t TILES = 1472;
constexpr std::uint32_t SOURCE = 0x10000;
constexpr std::uint32_t WINDOW = 0x50000;

// Raw engine output only: the standard fixes it, unlike the distributions, so every standard
// library draws the same patterns.
class Draw {
 public:
  explicit Draw(std::uint32_t seed) : engine_{seed} {}
  std::uint32_t below(std::uint32_t bound) { return static_cast<std::uint32_t>(engine_() % bound); }

  // `size` distinct tiles other than `except`.
  std::vector<std::uint16_t> tiles(std::size_t size, std::uint16_t except) {
    std::vector<std::uint16_t> all;
    for (std::uint16_t t = 0; t < TILES; ++t) {
      if (t != except) all.push_back(t);
    }
    for (std::size_t i = 0; i < size; ++i) {
      std::swap(all[i], all[i + below(static_cast<std::uint32_t>(all.size() - i))]);
    }
    all.resize(size);
    return all;
  }

 private:
  std::mt19937_64 engine_;
};

Transfer transfer(std::uint16_t sender, std::vector<std::uint16_t> receivers, std::uint32_t count,
                  std::uint32_t source_word, std::uint32_t window_word) {
  return {sender, std::move(receivers), count, SOURCE + 4 * source_word, WINDOW + 4 * window_word};
}

// Each tile sends 64 words to both its neighbours in logical order.
std::vector<Transfer> ring() {
  std::vector<Transfer> transfers;
  for (std::uint16_t t = 0; t < TILES; ++t) {
    transfers.push_back(transfer(t, {static_cast<std::uint16_t>((t + 1) % TILES)}, 64, 0, 0));
    transfers.push_back(
        transfer(t, {static_cast<std::uint16_t>((t + TILES - 1) % TILES)}, 64, 0, 64));
  }
  return transfers;
}

// Tiles 0-63 each send 32 words of their own to every other.
std::vector<Transfer> all_to_all() {
  std::vector<Transfer> transfers;
  for (std::uint16_t from = 0; from < 64; ++from) {
    for (std::uint16_t to = 0; to < 64; ++to) {
      if (from != to) transfers.push_back(transfer(from, {to}, 32, 32u * to, 32u * from));
    }
  }
  return transfers;
}

// A 46 x 32 torus of all tiles (tile y * 46 + x); each sends 128 words to its four neighbours.
std::vector<Transfer> halo() {
  constexpr int WIDTH = 46;
  constexpr int HEIGHT = 32;
  const auto at = [](int x, int y) {
    return static_cast<std::uint16_t>(((y + HEIGHT) % HEIGHT) * WIDTH + (x + WIDTH) % WIDTH);
  };
  std::vector<Transfer> transfers;
  for (int y = 0; y < HEIGHT; ++y) {
    for (int x = 0; x < WIDTH; ++x) {
      const int dx[] = {1, -1, 0, 0};
      const int dy[] = {0, 0, 1, -1};
      for (std::uint32_t d = 0; d < 4; ++d) {
        transfers.push_back(
            transfer(at(x, y), {at(x + dx[d], y + dy[d])}, 128, 128 * d, 128 * (d ^ 1)));
      }
    }
  }
  return transfers;
}

// A random permutation of all tiles without fixed points: 1024 words each.
std::vector<Transfer> permutation() {
  Draw draw(20240611);
  std::vector<std::uint16_t> target(TILES);
  for (std::uint16_t t = 0; t < TILES; ++t) target[t] = t;
  for (std::uint32_t i = TILES - 1; i > 0; --i) std::swap(target[i], target[draw.below(i + 1)]);
  for (std::uint16_t t = 0; t < TILES; ++t) {
    if (target[t] == t) std::swap(target[t], target[(t + 1) % TILES]);
  }
  std::vector<Transfer> transfers;
  for (std::uint16_t t = 0; t < TILES; ++t)
    transfers.push_back(transfer(t, {target[t]}, 1024, 0, 0));
  return transfers;
}

// 100 distinct senders, each to 12 random tiles: 100 words.
std::vector<Transfer> multicast_groups() {
  Draw draw(7);
  const std::vector<std::uint16_t> senders = draw.tiles(100, TILES);
  std::vector<Transfer> transfers;
  for (std::uint32_t g = 0; g < senders.size(); ++g) {
    transfers.push_back(transfer(senders[g], draw.tiles(12, senders[g]), 100, 0, 100 * (g % 80)));
  }
  return transfers;
}

// Tile 0 to every other tile: 256 words.
std::vector<Transfer> broadcast() {
  std::vector<std::uint16_t> others;
  for (std::uint16_t t = 1; t < TILES; ++t) others.push_back(t);
  return {transfer(0, others, 256, 0, 0)};
}

// Every tile to every other tile by multicast: 4 words each, 2,165,312 receives.
std::vector<Transfer> all_gather() {
  std::vector<Transfer> transfers;
  for (std::uint16_t t = 0; t < TILES; ++t) {
    std::vector<std::uint16_t> others;
    for (std::uint16_t r = 0; r < TILES; ++r) {
      if (r != t) others.push_back(r);
    }
    transfers.push_back(transfer(t, std::move(others), 4, 0, 4u * t));
  }
  return transfers;
}

// 2048 transfers of 1 to 4148 words (log-uniform), each to 1 to 4 random tiles: long enough
// that the phase needs several steps.
std::vector<Transfer> mixed() {
  Draw draw(4148);
  std::vector<Transfer> transfers;
  for (std::uint32_t i = 0; i < 2048; ++i) {
    const auto sender = static_cast<std::uint16_t>(draw.below(TILES));
    const std::size_t fan_out = draw.below(2) == 0 ? 1 : 2 + draw.below(3);
    const double unit = static_cast<double>(draw.below(1u << 20)) / (1u << 20);
    const auto count = static_cast<std::uint32_t>(
        std::clamp(std::lround(std::exp(unit * std::log(4148.0))), 1L, 4148L));
    transfers.push_back(transfer(sender, draw.tiles(fan_out, sender), count, 0, 0));
  }
  return transfers;
}

struct Pattern {
  const char* name;
  std::vector<Transfer> (*make)();
};

const Pattern PATTERNS[] = {
    {"ring", ring},
    {"all_to_all", all_to_all},
    {"halo", halo},
    {"permutation", permutation},
    {"multicast_groups", multicast_groups},
    {"broadcast", broadcast},
    {"all_gather", all_gather},
    {"mixed", mixed},
};

void plan_all(const Topology& topology, const std::vector<Transfer>& transfers) {
  for (const Transfer& t : transfers) {
    auto plan = topology.multicast(t.sender, t.receivers, t.count, 0);
    benchmark::DoNotOptimize(plan);
  }
}

void BM_PlanOnly(benchmark::State& state, const Pattern& pattern) {
  const Topology topology = Topology::c600();
  const std::vector<Transfer> transfers = pattern.make();
  const Clock::time_point start = Clock::now();
  for (auto _ : state) plan_all(topology, transfers);
  measured()[std::string("plan/") + pattern.name] =
      seconds_since(start) / static_cast<double>(state.iterations());
}

void BM_Compile(benchmark::State& state, const Pattern& pattern) {
  const Topology topology = Topology::c600();
  const std::vector<Transfer> transfers = pattern.make();
  std::optional<ExchangePhase> phase;
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    phase.reset();  // one phase alive at a time
    auto compiled = corvex::compile_phase(topology, transfers);
    if (!compiled) {
      state.SkipWithError(corvex::to_string(compiled.error()).c_str());
      return;
    }
    phase = std::move(*compiled);
  }
  const double compile = seconds_since(start) / static_cast<double>(state.iterations());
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
    benchmark::RegisterBenchmark(("BM_Compile/" + name).c_str(), BM_Compile, pattern)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_Verify/" + name).c_str(), BM_Verify, pattern)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
