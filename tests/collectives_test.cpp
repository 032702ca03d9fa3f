// Collectives: every candidate plan of every collective, on seeded tile lists from one tile to
// the whole chip, verifies phase by phase and, run on the emulator, leaves exactly the
// collective's result in the tiles' memories; the automatic choice and the lower bound;
// refusals and their texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "collectives_test_support.hpp"
#include "corvex/collectives.hpp"
#include "corvex/emulator.hpp"
#include "corvex/phase.hpp"

namespace corvex {

void PrintTo(const CollectiveError& error, std::ostream* out) {
  *out << error;
}

namespace {

using collective_test::WINDOW;
using collective_test::WINDOW_WORDS;

constexpr std::uint32_t SOURCE = 0x10000;
constexpr std::uint16_t TILES = 1472;

// `size` distinct tiles of the chip in a seeded random order, from the raw engine output (which
// the standard fixes, unlike the distributions).
std::vector<std::uint16_t> scattered(std::size_t size, std::uint32_t seed) {
  std::mt19937 engine(seed);
  std::vector<std::uint16_t> all(TILES);
  for (std::uint16_t t = 0; t < TILES; ++t) all[t] = t;
  for (std::size_t i = 0; i < size; ++i) {
    std::swap(all[i], all[i + engine() % (TILES - i)]);
  }
  all.resize(size);
  return all;
}

std::vector<std::uint16_t> whole_chip() {
  std::vector<std::uint16_t> all(TILES);
  for (std::uint16_t t = 0; t < TILES; ++t) all[t] = t;
  return all;
}

std::uint32_t destination_words(Collective kind, std::size_t tiles, std::uint32_t count) {
  const bool one_block = kind == Collective::broadcast || kind == Collective::scatter;
  return static_cast<std::uint32_t>(one_block ? count : tiles * count);
}
std::uint32_t source_words(Collective kind, std::size_t tiles, std::uint32_t count) {
  const bool all_blocks = kind == Collective::scatter || kind == Collective::all_to_all;
  return static_cast<std::uint32_t>(all_blocks ? tiles * count : count);
}

// A request with the destination at the start of the receive window and the rest of the window
// as scratch.
CollectiveRequest request_for(Collective kind, std::vector<std::uint16_t> tiles,
                              std::uint32_t count, std::size_t root_place = 0) {
  CollectiveRequest r;
  r.kind = kind;
  r.root = tiles[root_place];
  r.tiles = std::move(tiles);
  r.count = count;
  r.source_address = SOURCE;
  r.destination_address = WINDOW;
  const std::uint32_t used = destination_words(kind, r.tiles.size(), count);
  if (used < WINDOW_WORDS) r.scratch = Scratch{WINDOW + 4 * used, 4 * (WINDOW_WORDS - used)};
  return r;
}

struct Case {
  const char* name;
  Collective kind;
  std::vector<std::uint16_t> tiles;
  std::uint32_t count;
  std::size_t root_place;
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

std::vector<Case> delivery_cases() {
  using enum Collective;
  const std::vector<std::uint16_t> one = {517};
  const std::vector<std::uint16_t> two = {1400, 3};
  const std::vector<std::uint16_t> five = scattered(5, 5);
  const std::vector<std::uint16_t> nine = scattered(9, 9);
  const std::vector<std::uint16_t> sixty = scattered(60, 60);
  const std::vector<std::uint16_t> chip = whole_chip();
  return {
      {"broadcast one tile", broadcast, one, 1, 0},
      {"broadcast two tiles, split", broadcast, two, 5000, 1},
      {"broadcast sixty tiles, split", broadcast, sixty, 4149, 17},
      {"broadcast whole chip", broadcast, chip, 3, 700},
      {"scatter one tile", scatter, one, 3, 0},
      {"scatter two tiles, split", scatter, two, 4149, 0},
      {"scatter nine tiles", scatter, nine, 7, 8},
      {"scatter sixty tiles", scatter, sixty, 40, 30},
      {"scatter whole chip", scatter, chip, 2, 0},
      {"gather one tile", gather, one, 3, 0},
      {"gather two tiles, largest", gather, two, 4096, 1},
      {"gather nine tiles", gather, nine, 11, 4},
      {"gather sixty tiles", gather, sixty, 20, 59},
      {"gather whole chip", gather, chip, 2, 1000},
      {"all-gather one tile", all_gather, one, 8, 0},
      {"all-gather two tiles, largest", all_gather, two, 4096, 0},
      {"all-gather five tiles, split groups", all_gather, five, 1600, 0},
      {"all-gather sixty tiles", all_gather, sixty, 9, 0},
      {"all-gather whole chip", all_gather, chip, 1, 0},
      {"all-to-all one tile", all_to_all, one, 5, 0},
      {"all-to-all two tiles, largest", all_to_all, two, 4096, 0},
      {"all-to-all nine tiles", all_to_all, nine, 50, 0},
      {"all-to-all sixty tiles", all_to_all, sixty, 2, 0},
  };
}

// Plans larger than this many receives are left to the phase tests, which compile phases of that
// size; compiling them here in debug builds would take minutes.
constexpr std::size_t MOST_RECEIVES = 300000;

std::size_t receives_of(const CollectivePlan& plan) {
  std::size_t receives = 0;
  for (const std::vector<Transfer>& phase : plan.phases) {
    for (const Transfer& t : phase) receives += t.receivers.size();
  }
  return receives;
}

class Delivery : public ::testing::TestWithParam<Case> {};

TEST_P(Delivery, EveryPlanLeavesExactlyTheResult) {
  const Topology chip = Topology::c600();
  {
    const Case& c = GetParam();
    const CollectiveRequest request = request_for(c.kind, c.tiles, c.count, c.root_place);
    const auto plans = plan_collective(chip, request);
    ASSERT_TRUE(plans) << plans.error();
    ASSERT_FALSE(plans->empty());
    for (const CollectivePlan& plan : *plans) {
      SCOPED_TRACE(to_string(plan.algorithm) + " " + plan.shape);
      if (plan.scratch_bytes > request.scratch.value_or(Scratch{}).bytes) continue;
      if (receives_of(plan) > MOST_RECEIVES) continue;
      const auto program = compile_collective_plan(chip, request, plan);
      ASSERT_TRUE(program) << program.error();
      EXPECT_GE(program->total_cycles, program->lower_bound_cycles);
      // The automatic choice skips a plan on this bound: it must never exceed the compiled cycles.
      EXPECT_GE(program->total_cycles, plan.cycles_at_least);
      for (const CollectivePhase& phase : program->phases) {
        const std::vector<PhaseFinding> findings = verify_phase(chip, phase.transfers, phase.phase);
        ASSERT_TRUE(findings.empty()) << findings.front();
      }
      const std::uint32_t sources = source_words(c.kind, c.tiles.size(), c.count);
      std::vector<ExchangePhase> phases;
      for (const CollectivePhase& phase : program->phases) phases.push_back(phase.phase);
      const Emulation run =
          emulate(chip, phases, collective_test::initial_memory(request, sources));
      ASSERT_TRUE(run.findings.empty()) << run.findings.front();
      const std::vector<std::string> wrong =
          collective_test::check_result(request, run.memory, sources);
      ASSERT_TRUE(wrong.empty()) << wrong.front();
    }
  }
}

// The automatic choice compiles the candidates that can run, keeps the fastest, and lists every
// candidate with what became of it; asking for one algorithm gives its candidates alone.
TEST(Collectives, AutomaticChoiceKeepsTheFastestAndListsEveryCandidate) {
  const Topology chip = Topology::c600();
  struct Observer : CollectiveObserver {
    std::vector<std::string> compiling_plans;
    std::vector<CollectiveCandidate> seen;
    void compiling(const CollectivePlan& plan) override {
      compiling_plans.push_back(to_string(plan.algorithm) + " " + plan.shape);
    }
    void compiled(const CollectiveCandidate& candidate) override { seen.push_back(candidate); }
  };
  for (const Collective kind : {Collective::all_gather, Collective::gather, Collective::scatter,
                                Collective::broadcast, Collective::all_to_all}) {
    SCOPED_TRACE(to_string(kind));
    const CollectiveRequest request = request_for(kind, scattered(40, 40), 6, 3);
    Observer observer;
    const auto program = compile_collective(chip, request, &observer);
    ASSERT_TRUE(program) << program.error();
    const auto plans = plan_collective(chip, request);
    ASSERT_TRUE(plans);
    ASSERT_EQ(program->candidates.size(), plans->size());
    EXPECT_EQ(observer.seen, program->candidates);

    std::size_t compiled = 0;
    for (std::size_t i = 0; i < plans->size(); ++i) {
      const CollectiveCandidate& c = program->candidates[i];
      EXPECT_EQ(c.algorithm, (*plans)[i].algorithm);
      EXPECT_EQ(c.shape, (*plans)[i].shape);
      EXPECT_GE(c.total_cycles, program->total_cycles) << c.shape;
      if (c.outcome != CollectiveCandidate::Outcome::compiled) {
        EXPECT_GT(c.total_cycles, program->total_cycles);  // a lower bound that cannot win
        continue;
      }
      ++compiled;
      const auto alone = compile_collective_plan(chip, request, (*plans)[i]);
      ASSERT_TRUE(alone);
      EXPECT_EQ(alone->total_cycles, c.total_cycles);
      EXPECT_EQ(alone->program_words(), c.program_words);
      if (c.algorithm == program->algorithm && c.shape == program->shape) {
        EXPECT_EQ(alone->phases, program->phases);
      }
    }
    EXPECT_EQ(observer.compiling_plans.size(), compiled);
    EXPECT_LE(program->lower_bound_cycles, program->total_cycles);
    EXPECT_EQ(*compile_collective(chip, request), *program);  // the same every time

    CollectiveRequest direct_only = request;
    direct_only.algorithm = Algorithm::direct;
    const auto direct = compile_collective(chip, direct_only);
    ASSERT_TRUE(direct);
    ASSERT_EQ(direct->candidates.size(), 1u);
    EXPECT_EQ(direct->algorithm, Algorithm::direct);
  }
}

// Without scratch the trees of gather and scatter cannot run: they are listed as such and the
// direct algorithm is kept; asked for alone, a tree is refused with the scratch it needs.
TEST(Collectives, TreesNeedScratch) {
  const Topology chip = Topology::c600();
  CollectiveRequest request = request_for(Collective::gather, scattered(50, 7), 4);
  request.scratch.reset();
  const auto program = compile_collective(chip, request);
  ASSERT_TRUE(program) << program.error();
  EXPECT_EQ(program->algorithm, Algorithm::direct);
  for (const CollectiveCandidate& c : program->candidates) {
    if (c.algorithm == Algorithm::direct) continue;
    EXPECT_EQ(c.outcome, CollectiveCandidate::Outcome::no_scratch);
    EXPECT_GT(c.scratch_bytes, 0u);
  }
  request.algorithm = Algorithm::hierarchical;
  const auto refused = compile_collective(chip, request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, CollectiveError::Kind::scratch);
  EXPECT_GT(refused.error().bytes, 0u);
  EXPECT_EQ(refused.error().available, 0u);
  EXPECT_NE(to_string(refused.error()).find("bytes of scratch per tile, 0 given"),
            std::string::npos);

  // A plan laid out with scratch, compiled alone for the request without it, is refused the same
  // way, not compiled into words that write past the scratch.
  CollectiveRequest with_scratch = request_for(Collective::gather, scattered(50, 7), 4);
  with_scratch.algorithm = Algorithm::hierarchical;
  const auto plans = plan_collective(chip, with_scratch);
  ASSERT_TRUE(plans && !plans->empty());
  ASSERT_GT(plans->front().scratch_bytes, 0u);
  const auto alone = compile_collective_plan(chip, request, plans->front());
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error().kind, CollectiveError::Kind::scratch);
  EXPECT_EQ(alone.error().bytes, plans->front().scratch_bytes);
  CollectiveRequest no_count = with_scratch;
  no_count.count = 0;
  const auto unchecked = compile_collective_plan(chip, no_count, plans->front());
  ASSERT_FALSE(unchecked);
  EXPECT_EQ(unchecked.error().kind, CollectiveError::Kind::count);
}

// No program moves the words faster than the bound: each tile receives what it must in
// transfers of at most 4148 words, each costing 58 + its phase, and sends what only it holds.
TEST(Collectives, LowerBound) {
  const Topology chip = Topology::c600();
  // The root of a broadcast to the whole chip sends 256 words; a tile in the top row receives
  // them in 58 + 44 + 256 cycles.
  EXPECT_EQ(collective_lower_bound(chip, request_for(Collective::broadcast, whole_chip(), 256)),
            358u);
  // Tile 0 gathers 1471 blocks of 4 words after its own: two transfers at least.
  EXPECT_EQ(collective_lower_bound(chip, request_for(Collective::gather, whole_chip(), 4)),
            1471u * 4 + 2 * 58);
  // A refused request has no bound.
  EXPECT_EQ(collective_lower_bound(chip, request_for(Collective::gather, whole_chip(), 6)), 0u);
}

struct Refusal {
  const char* name;
  CollectiveRequest request;
  CollectiveError::Kind kind;
  std::string text;
};

std::vector<Refusal> refusals() {
  using enum Collective;
  using K = CollectiveError::Kind;
  auto with = [](CollectiveRequest r, auto change) {
    change(r);
    return r;
  };
  const CollectiveRequest gather9 = request_for(gather, scattered(9, 1), 4);
  return {
      {"no tiles", with(gather9, [](auto& r) { r.tiles.clear(); }), K::no_tiles, "no tiles"},
      {"tile off the chip", with(gather9, [](auto& r) { r.tiles[1] = 1472; }), K::tile,
       "tile 1472 (at 1 in the list) is not on the chip"},
      {"duplicate tile", with(gather9, [](auto& r) { r.tiles[5] = r.tiles[2]; }), K::duplicate_tile,
       "tile " + std::to_string(gather9.tiles[2]) + " is listed twice, at 2 and at 5"},
      {"root not in the list", with(gather9, [](auto& r) { r.root = 1471; }), K::root,
       "the root, tile 1471, is not in the list"},
      {"no words", with(gather9, [](auto& r) { r.count = 0; }), K::count, "a count of 0 words"},
      {"source not at a word", with(gather9, [](auto& r) { r.source_address = 0x10002; }),
       K::alignment, "source at 0x10002 is not at a multiple of 4"},
      {"scratch not at a word", with(gather9, [](auto& r) { r.scratch->address += 2; }),
       K::alignment, "scratch at 0x50092 is not at a multiple of 4"},
      {"destination before the window",
       with(gather9, [](auto& r) { r.destination_address = 0x4FFFC; }), K::fit,
       "destination at 0x4FFFC needs 144 bytes, the receive window has 0 from there"},
      {"destination past the window",
       with(gather9, [](auto& r) { r.destination_address = 0x57FC0; }), K::fit,
       "destination at 0x57FC0 needs 144 bytes, the receive window has 64 from there"},
      {"all-gather too large for the window", request_for(all_gather, whole_chip(), 6), K::fit,
       "destination at 0x50000 needs 35328 bytes, the receive window has 32768 from there"},
      {"scatter source past tile memory", request_for(scatter, whole_chip(), 200), K::fit,
       "source at 0x10000 needs 1177600 bytes, tile memory has 983040 from there"},
      {"scratch past the window", with(gather9, [](auto& r) { r.scratch->bytes += 4; }), K::fit,
       "scratch at 0x50090 needs 32628 bytes, the receive window has 32624 from there"},
      {"source inside the destination",
       with(request_for(all_gather, scattered(9, 1), 4),
            [](auto& r) { r.source_address = 0x50010; }),
       K::overlap, "source and destination overlap"},
      {"scratch over the destination", with(gather9, [](auto& r) { r.scratch->address -= 4; }),
       K::overlap, "destination and scratch overlap"},
      {"pairwise is for all-to-all",
       with(gather9, [](auto& r) { r.algorithm = Algorithm::pairwise; }), K::algorithm,
       "the algorithm does not apply to this collective or to so few tiles"},
      {"groups of three tiles",
       with(request_for(all_gather, scattered(3, 3), 4),
            [](auto& r) { r.algorithm = Algorithm::staged; }),
       K::algorithm, "the algorithm does not apply to this collective or to so few tiles"},
  };
}

TEST(Collectives, RefusalsSayWhatAndWhere) {
  const Topology chip = Topology::c600();
  for (const Refusal& refusal : refusals()) {
    SCOPED_TRACE(refusal.name);
    const auto compiled = compile_collective(chip, refusal.request);
    ASSERT_FALSE(compiled);
    EXPECT_EQ(compiled.error().kind, refusal.kind);
    EXPECT_EQ(to_string(compiled.error()), refusal.text);
    const auto planned = plan_collective(chip, refusal.request);
    ASSERT_FALSE(planned);
    EXPECT_EQ(planned.error(), compiled.error());
  }
}

// Buffers that lie on different tiles may share addresses: a broadcast in place, and a gather
// whose root gathers where the others keep their blocks.
TEST(Collectives, BuffersOnDifferentTilesMayShareAddresses) {
  const Topology chip = Topology::c600();
  CollectiveRequest broadcast = request_for(Collective::broadcast, scattered(9, 2), 16);
  broadcast.source_address = broadcast.destination_address;
  EXPECT_TRUE(compile_collective(chip, broadcast));
  CollectiveRequest gather = request_for(Collective::gather, scattered(9, 2), 16);
  gather.source_address = gather.destination_address + 16;
  gather.scratch.reset();
  EXPECT_TRUE(compile_collective(chip, gather));
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  std::string name = info.param.name;
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Collectives, Delivery, ::testing::ValuesIn(delivery_cases()), case_name);

}  // namespace
}  // namespace corvex
