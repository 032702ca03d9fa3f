// Exchange phases: the compiler's refusals, placements, steps, bounds and determinism, seeded
// random phases that must verify (and emulate as their transfers say), and faults planted in
// compiled phases that verify_phase must report where they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "corvex/exchange.hpp"
#include "corvex/phase.hpp"
#include "emulation_model.hpp"
#include "phase_patterns.hpp"
#include "support.hpp"

namespace corvex {

void PrintTo(const PhaseError& error, std::ostream* out) {
  *out << error;
}
void PrintTo(const PhaseFinding& finding, std::ostream* out) {
  *out << finding;
}

namespace {

constexpr std::uint32_t SOURCE = 0x10000;
constexpr std::uint32_t WINDOW = 0x50000;
constexpr std::uint16_t TILES = 1472;

Transfer transfer(std::uint16_t sender, std::vector<std::uint16_t> receivers, std::uint32_t count,
                  std::uint32_t source = SOURCE, std::uint32_t destination = WINDOW) {
  return {sender, std::move(receivers), count, source, destination};
}

// What planning the transfer alone refuses it with: multicast at offset 0, then the two patches.
std::optional<ExchangeError> refusal_of(const Topology& topology, const Transfer& t) {
  Result<MulticastPlan> plan = topology.multicast(t.sender, t.receivers, t.count, 0);
  if (!plan) return plan.error();
  if (Status s = patch_sender_address(plan->sender, t.source_address); !s) return s.error();
  for (PlanRow& row : plan->receivers) {
    if (Status s = patch_receiver_address(row, t.destination_address); !s) return s.error();
  }
  return std::nullopt;
}

std::uint32_t receiver_phase(const Topology& topology, std::uint16_t tile) {
  return (*topology.physical(tile) >> 6) * 2u;
}

bool is_receive(Word word) {
  return (word & 0xFC000000) == 0x64000000 && (word & 0x1FFF) < TILES;
}
bool is_pic(Word word) {
  return (word & 0xFC000000) == 0x60000000;
}

// A step's programs as lists of their own, for tests that damage them, and back.
struct LooseProgram {
  std::uint16_t tile;
  std::vector<Word> words;
};
std::vector<LooseProgram> loosen(const PhaseStep& step) {
  std::vector<LooseProgram> programs;
  for (std::size_t p = 0; p < step.program_count(); ++p) {
    const TileProgram program = step.program(p);
    programs.push_back({program.tile, {program.words.begin(), program.words.end()}});
  }
  return programs;
}
void tighten(PhaseStep& step, const std::vector<LooseProgram>& programs) {
  step = PhaseStep{step.horizon, {}, {}, {}};
  for (const LooseProgram& program : programs) step.add_program(program.tile, program.words);
}

class Phase : public ::testing::Test {
 protected:
  // Compiles and requires the result to verify, and to move the data as its transfers say when
  // it is run on their source words.
  ExchangePhase compiled(const std::vector<Transfer>& transfers, PhaseOptions options = {}) {
    auto phase = compile_phase(topology_, transfers, options);
    EXPECT_TRUE(phase.has_value()) << phase.error();
    if (!phase) return {};
    const std::vector<PhaseFinding> findings = verify_phase(topology_, transfers, *phase);
    EXPECT_TRUE(findings.empty()) << "first finding: " << findings.front();
    model::expect_emulation_as_modelled(topology_, transfers, *phase);
    return std::move(*phase);
  }

  Topology topology_ = Topology::c600();
};

// ---- Compiling ---------------------------------------------------------------------------------

TEST_F(Phase, AnEmptyListGivesAnEmptyPhase) {
  const auto phase = compile_phase(topology_, std::vector<Transfer>{});
  ASSERT_TRUE(phase.has_value());
  EXPECT_EQ(*phase, ExchangePhase{});
  EXPECT_TRUE(verify_phase(topology_, {}, *phase).empty());
}

TEST_F(Phase, RefusesTheFirstBadTransferWithTheErrorOfPlanningItAlone) {
  struct Case {
    const char* name;
    Transfer bad;
    ExchangeError error;
  };
  const Case cases[] = {
      {"count 0 before an unknown sender", transfer(TILES, {1}, 0), ExchangeError::count(0)},
      {"count 4149", transfer(0, {1}, 4149), ExchangeError::count(4149)},
      {"unknown sender", transfer(TILES, {1}, 4), ExchangeError::tile(TILES)},
      {"no receivers", transfer(0, {}, 4), ExchangeError::receiver_set()},
      {"repeated receiver", transfer(0, {3, 3}, 4), ExchangeError::receiver_set()},
      {"sender among the receivers", transfer(5, {4, 5}, 4), ExchangeError::receiver_set()},
      {"unknown receiver", transfer(0, {2, TILES}, 4), ExchangeError::receiver_set()},
      {"source not a multiple of 4", transfer(0, {1}, 4, 0x52042), ExchangeError::address(0x52042)},
      {"source beyond the send field", transfer(0, {1}, 4, 0x100000),
       ExchangeError::address(0x100000)},
      {"source before destination", transfer(0, {1}, 4, 0x3, 0x3), ExchangeError::address(0x3)},
      {"destination below the window", transfer(0, {1}, 4, SOURCE, 0x4FFFC),
       ExchangeError::address(0x4FFFC)},
      {"destination past the window", transfer(0, {1}, 4, SOURCE, 0x58000),
       ExchangeError::address(0x58000)},
      {"destination not a multiple of 4", transfer(0, {1}, 4, SOURCE, 0x50002),
       ExchangeError::address(0x50002)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(refusal_of(topology_, c.bad), c.error) << "the oracle disagrees with the table";
    for (const std::size_t index : {std::size_t{0}, std::size_t{1}, std::size_t{6}}) {
      std::vector<Transfer> transfers;
      for (std::uint16_t i = 0; i < 8; ++i) {
        transfers.push_back(transfer(static_cast<std::uint16_t>(10 + i), {20, 21}, 100));
      }
      transfers[index] = c.bad;
      transfers[7] = transfer(0, {1}, 0);  // a later bad transfer is not the one reported
      const auto phase = compile_phase(topology_, transfers);
      ASSERT_FALSE(phase.has_value()) << "index " << index;
      EXPECT_EQ(phase.error(), (PhaseError{index, c.error}));
    }
  }
  EXPECT_EQ(to_string(PhaseError{3, ExchangeError::count(0)}), "transfer 3: Count(0)");
}

// ---- Dependencies ------------------------------------------------------------------------------

// Transfer `t` with dependencies.
Transfer after(Transfer t, std::vector<std::uint32_t> prerequisites) {
  t.depends_on = std::move(prerequisites);
  return t;
}

class Dependencies : public Phase {
 protected:
  // Every dependent send starts after its prerequisites' receives on its sender have ended:
  // in a later step, or a cycle after the receive row's end (the send's busy time begins the
  // cycle before it is issued).
  void expect_order_kept(const std::vector<Transfer>& transfers, const ExchangePhase& phase) {
    for (std::size_t j = 0; j < transfers.size(); ++j) {
      const Placement& dependent = phase.placements[j];
      for (const std::uint32_t p : transfers[j].depends_on) {
        const Transfer& prerequisite = transfers[p];
        const Placement& before = phase.placements[p];
        const auto at = std::find(prerequisite.receivers.begin(), prerequisite.receivers.end(),
                                  transfers[j].sender);
        ASSERT_NE(at, prerequisite.receivers.end());
        const std::uint32_t received =
            before.receive_cycles[static_cast<std::size_t>(at - prerequisite.receivers.begin())] +
            58 + receiver_phase(topology_, transfers[j].sender) + prerequisite.count;
        EXPECT_TRUE(before.step < dependent.step ||
                    (before.step == dependent.step && dependent.start_cycle > received))
            << "transfer " << j << " starts at cycle " << dependent.start_cycle << " of step "
            << dependent.step << "; transfer " << p << " ends on its sender at cycle " << received
            << " of step " << before.step;
      }
    }
  }
};

// A relay chain 0 -> 1 -> 2 -> 3 -> 4 with each hop waiting for the one before, listed last
// first, and a fan-in whose two halves a third transfer forwards.
std::vector<Transfer> relay_chain() {
  return {
      after(transfer(3, {4}, 16, WINDOW + 0x300, WINDOW + 0x400), {1}),
      after(transfer(2, {3}, 16, WINDOW + 0x200, WINDOW + 0x300), {2}),
      after(transfer(1, {2}, 16, WINDOW + 0x100, WINDOW + 0x200), {3}),
      transfer(0, {1}, 16, SOURCE, WINDOW + 0x100),
      transfer(700, {9, 10}, 8, SOURCE, WINDOW + 0x500),
      transfer(1286, {9}, 8, SOURCE, WINDOW + 0x520),
      after(transfer(9, {0}, 16, WINDOW + 0x500, WINDOW + 0x600), {4, 5}),
  };
}

TEST_F(Dependencies, RelaysWaitForWhatTheyForward) {
  const std::vector<Transfer> chain = relay_chain();
  const ExchangePhase phase = compiled(chain);
  ASSERT_EQ(phase.steps.size(), 1u) << "a short chain fits one step";
  expect_order_kept(chain, phase);
  // Without the dependencies the hops need not wait, and the phase is shorter.
  std::vector<Transfer> free = chain;
  for (Transfer& t : free) t.depends_on.clear();
  EXPECT_LT(compiled(free).total_cycles, phase.total_cycles);
}

// The verifier reads the order from the words alone: the relay chain compiled without its
// dependencies sends some hops before what they forward has arrived, and exactly those hops are
// reported, at their sends; so are a send a step before what it forwards and a dependency on a
// transfer the sender does not receive.
TEST_F(Dependencies, VerifierReportsSendsBeforeWhatTheyForward) {
  const std::vector<Transfer> chain = relay_chain();
  std::vector<Transfer> free = chain;
  for (Transfer& t : free) t.depends_on.clear();
  const ExchangePhase phase = compiled(free);
  std::vector<PhaseFinding> early;  // from the placements
  for (std::size_t j = 0; j < chain.size(); ++j) {
    const Placement& dependent = phase.placements[j];
    for (const std::uint32_t p : chain[j].depends_on) {
      const Transfer& prerequisite = chain[p];
      const auto at =
          std::find(prerequisite.receivers.begin(), prerequisite.receivers.end(), chain[j].sender);
      const std::uint32_t received =
          phase.placements[p]
              .receive_cycles[static_cast<std::size_t>(at - prerequisite.receivers.begin())] +
          58 + receiver_phase(topology_, chain[j].sender) + prerequisite.count;
      ASSERT_EQ(phase.placements[p].step, dependent.step);
      if (dependent.start_cycle >= received) continue;
      const TileProgram program = *phase.steps[dependent.step].find(chain[j].sender);
      std::size_t word = 0;  // the sender's send word
      while ((program.words[word] & 0xF8000000) != 0x78000000) ++word;
      early.push_back({dependent.step, chain[j].sender, word,
                       "transfer " + std::to_string(j) + ": its send at cycle " +
                           std::to_string(dependent.start_cycle) + " starts before transfer " +
                           std::to_string(p) + ", which it forwards, has been received (at cycle " +
                           std::to_string(received) + ")"});
    }
  }
  ASSERT_FALSE(early.empty()) << "without its dependencies, some hop goes first";
  EXPECT_EQ(verify_phase(topology_, chain, phase), early);
  std::vector<PhaseFinding> findings;

  // Tile 0 receives for all of step 0 what it then sends to tile 1, so that send goes into
  // step 1, after tile 1's own send, which forwards it.
  const std::vector<Transfer> late = {
      transfer(4, {0}, 4100, SOURCE, WINDOW),
      after(transfer(0, {1}, 8, WINDOW, WINDOW + 0x4000), {0}),
      after(transfer(1, {2}, 8, WINDOW + 0x4000, WINDOW + 0x4000), {1}),
  };
  std::vector<Transfer> late_free = late;
  late_free[2].depends_on.clear();
  const ExchangePhase late_phase = compiled(late_free);
  ASSERT_EQ(late_phase.placements[1].step, 1u);
  ASSERT_EQ(late_phase.placements[2].step, 0u);
  findings = verify_phase(topology_, late, late_phase);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].step, 0u);
  EXPECT_EQ(findings[0].tile, 1u);
  EXPECT_EQ(findings[0].message,
            "transfer 2: its send in step 0 comes before transfer 1, which it forwards, is "
            "received in step 1");

  std::vector<Transfer> elsewhere = chain;
  elsewhere[0].depends_on = {4};  // tile 3 does not receive transfer 4
  findings = verify_phase(topology_, elsewhere, compiled(chain));
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].tile, 3u);
  EXPECT_EQ(findings[0].message,
            "transfer 0: forwards what transfer 4 writes on tile 3, which does not receive it");
}

// A prerequisite whose receive ends too late in the step for its dependent to start there
// pushes the dependent into the next step.
TEST_F(Dependencies, ADependentThatCannotFitItsStepMovesToTheNext) {
  const std::vector<Transfer> transfers = {
      transfer(0, {1}, 4100, SOURCE, WINDOW),
      after(transfer(1, {2}, 8, WINDOW, WINDOW + 0x40), {0}),
  };
  const ExchangePhase phase = compiled(transfers);
  EXPECT_EQ(phase.placements[0].step, 0u);
  EXPECT_EQ(phase.placements[1].step, 1u);
  expect_order_kept(transfers, phase);
}

// Random acyclic dependencies among 40 transfers of 24 tiles, listed in a random order, at both
// efforts.
TEST_F(Dependencies, RandomDependencyGraphsKeepTheirOrder) {
  std::mt19937 random(11);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    constexpr std::uint32_t N = 40;
    std::vector<std::uint32_t> place(N);  // where each generated transfer is listed
    std::iota(place.begin(), place.end(), 0u);
    std::shuffle(place.begin(), place.end(), random);
    std::vector<Transfer> generated;
    for (std::uint32_t j = 0; j < N; ++j) {
      const auto sender = static_cast<std::uint16_t>(random() % 24);
      std::vector<std::uint16_t> receivers;
      while (receivers.size() < 1 + random() % 3) {
        const auto r = static_cast<std::uint16_t>(random() % 24);
        if (r != sender && std::find(receivers.begin(), receivers.end(), r) == receivers.end()) {
          receivers.push_back(r);
        }
      }
      Transfer t = transfer(sender, receivers, 1 + static_cast<std::uint32_t>(random() % 300),
                            SOURCE, WINDOW + 0x100 * j);
      // Earlier transfers that deliver to this sender, some of them.
      for (std::uint32_t p = 0; p < j; ++p) {
        const std::vector<std::uint16_t>& r = generated[p].receivers;
        if (random() % 2 == 0 && std::find(r.begin(), r.end(), sender) != r.end()) {
          t.depends_on.push_back(place[p]);
        }
      }
      generated.push_back(std::move(t));
    }
    std::vector<Transfer> listed(N);
    for (std::uint32_t j = 0; j < N; ++j) listed[place[j]] = generated[j];
    for (const PhaseEffort effort : {PhaseEffort::fast, PhaseEffort::thorough}) {
      const ExchangePhase phase = compiled(listed, {effort});
      expect_order_kept(listed, phase);
    }
  }
}

TEST_F(Dependencies, RefusesBadDependencies) {
  using Reason = PhaseError::Reason;
  struct Case {
    const char* name;
    std::vector<Transfer> transfers;
    PhaseError error;
    const char* text;
  };
  const Transfer to1 = transfer(0, {1, 2}, 8);
  const Case cases[] = {
      {"past the end",
       {to1, after(transfer(1, {3}, 8), {2})},
       {1, std::nullopt, Reason::dependency_range, 2},
       "transfer 1: depends on transfer 2, which is not in the phase"},
      {"itself",
       {to1, after(transfer(1, {3}, 8), {1})},
       {1, std::nullopt, Reason::dependency_cycle, 1},
       "transfer 1: depends on transfer 1, which leads back to it"},
      {"not delivering to the sender",
       {to1, after(transfer(3, {4}, 8), {0})},
       {1, std::nullopt, Reason::dependency_sender, 0},
       "transfer 1: depends on transfer 0, which does not deliver to its sender"},
      {"a cycle of three, reported at its first transfer",
       {to1, after(transfer(5, {6}, 8), {3}), after(transfer(6, {7}, 8), {1}),
        after(transfer(7, {5}, 8), {2})},
       {1, std::nullopt, Reason::dependency_cycle, 3},
       "transfer 1: depends on transfer 3, which leads back to it"},
      {"a transfer's own fault before any dependency's",
       {after(transfer(1, {3}, 8), {9}), transfer(0, {1}, 0)},
       {1, ExchangeError::count(0), Reason::transfer, 0},
       "transfer 1: Count(0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto phase = compile_phase(topology_, c.transfers);
    ASSERT_FALSE(phase.has_value());
    EXPECT_EQ(phase.error(), c.error);
    EXPECT_EQ(to_string(phase.error()), c.text);
  }
}

// The placements agree with the programs: every start and receive cycle is in range and follows
// route timing, each step's horizon is its latest row's end, and the phase's length is their sum.
TEST_F(Phase, PlacementsAgreeWithTimingAndSteps) {
  std::vector<Transfer> transfers;
  for (std::uint16_t t = 0; t < 16; ++t) {
    transfers.push_back(transfer(t, {static_cast<std::uint16_t>((t + 1) % 16)}, 64));
    transfers.push_back(
        transfer(t, {static_cast<std::uint16_t>((t + 15) % 16)}, 64, SOURCE, WINDOW + 256));
  }
  transfers.push_back(transfer(700, {0, 5, 1286, 1471}, 1));
  transfers.push_back(transfer(1471, {3}, 4148, 0xFFFFC - 4 * 4147, 0x57FFC - 4 * 4147));
  const ExchangePhase phase = compiled(transfers);
  ASSERT_EQ(phase.placements.size(), transfers.size());

  std::vector<std::uint64_t> latest(phase.steps.size(), 0);
  for (std::size_t j = 0; j < transfers.size(); ++j) {
    const Transfer& t = transfers[j];
    const Placement& p = phase.placements[j];
    ASSERT_LT(p.step, phase.steps.size());
    EXPECT_GE(p.start_cycle, 1u) << "a send at cycle 0 could only open a program";
    EXPECT_LE(p.start_cycle, 4095u);
    ASSERT_EQ(p.receive_cycles.size(), t.receivers.size());
    latest[p.step] = std::max<std::uint64_t>(latest[p.step], std::max(6u, p.start_cycle + t.count));
    for (std::size_t i = 0; i < t.receivers.size(); ++i) {
      const std::int64_t route =
          time_to_mux(*topology_.physical(t.sender), *topology_.physical(t.receivers[i]));
      EXPECT_EQ(p.receive_cycles[i], static_cast<std::int64_t>(p.start_cycle) + route);
      EXPECT_LE(p.receive_cycles[i], 4095u);
      latest[p.step] = std::max<std::uint64_t>(
          latest[p.step],
          p.receive_cycles[i] + 58 + receiver_phase(topology_, t.receivers[i]) + t.count);
    }
  }
  std::uint64_t total = 0;
  for (std::size_t s = 0; s < phase.steps.size(); ++s) {
    EXPECT_EQ(phase.steps[s].horizon, latest[s]) << "step " << s;
    total += phase.steps[s].horizon;
  }
  EXPECT_EQ(phase.total_cycles, total);
  EXPECT_GE(phase.total_cycles, phase.structural_bound_cycles);
  EXPECT_GE(phase.structural_bound_cycles, phase.lower_bound_cycles);
}

// One tile receiving 60 transfers of 100 words is busy for more than 4096 cycles, so the phase
// takes several steps; every tile of the phase has a program in each.
TEST_F(Phase, CutsALongPhaseIntoSteps) {
  std::vector<Transfer> transfers;
  for (std::uint16_t s = 1; s <= 60; ++s) transfers.push_back(transfer(s, {0}, 100));
  const ExchangePhase phase = compiled(transfers);
  ASSERT_GT(phase.steps.size(), 1u);
  for (const PhaseStep& step : phase.steps) {
    ASSERT_EQ(step.program_count(), 61u);
    EXPECT_TRUE(step.well_formed());
    for (std::uint16_t tile = 0; tile <= 60; ++tile) EXPECT_EQ(step.program(tile).tile, tile);
  }
  // Tile 0 receives back to back: the bound is its load, 60 receives of 158 + its phase.
  EXPECT_EQ(phase.lower_bound_cycles, 60u * (58 + 100));
  EXPECT_LE(phase.total_cycles, phase.lower_bound_cycles * 11 / 10);
}

// An all-to-all among 40 tiles puts every tile in 78 transfers, so the round colourings use
// more than 64 colours per tile.
TEST_F(Phase, AllToAllWithManyRoundsPerTile) {
  std::vector<Transfer> transfers;
  for (std::uint16_t s = 0; s < 40; ++s) {
    for (std::uint16_t r = 0; r < 40; ++r) {
      if (r != s) transfers.push_back(transfer(s, {r}, 8));
    }
  }
  const ExchangePhase phase = compiled(transfers);
  EXPECT_LE(phase.total_cycles, phase.lower_bound_cycles * 5 / 4);
}

// 6100 one-word transfers between the same two tiles: no colouring (a tile in more than 255
// transfers), and a step stops trying after 4 x 1472 + 64 refusals in a row, so the transfers
// behind them wait for a later step untried. Every one of them is still delivered.
TEST_F(Phase, ManyTransfersBetweenTwoTiles) {
  const std::vector<Transfer> transfers(6100, transfer(0, {1}, 1));
  const ExchangePhase phase = compiled(transfers);
  EXPECT_GT(phase.steps.size(), 50u);
  EXPECT_LE(phase.total_cycles, phase.lower_bound_cycles * 11 / 10);
}

TEST_F(Phase, BoundsCountLoadsHeadsTailsAndOddCycles) {
  // One transfer: the bound is its busiest role; the stronger bound is the transfer's length.
  {
    const ExchangePhase phase = compiled({transfer(0, {1286}, 100)});
    const std::uint32_t receive = 58 + receiver_phase(topology_, 1286) + 100;
    EXPECT_EQ(phase.lower_bound_cycles, receive);
    EXPECT_EQ(phase.structural_bound_cycles, phase.total_cycles);
  }
  // A three-cycle of long point-to-point transfers needs three rounds, not two.
  {
    const ExchangePhase phase =
        compiled({transfer(0, {1}, 2000), transfer(1, {2}, 2000), transfer(2, {0}, 2000)});
    EXPECT_GE(phase.structural_bound_cycles, 3 * 2000u);
    EXPECT_LT(phase.lower_bound_cycles, 2 * 2100u);
    EXPECT_GE(phase.total_cycles, phase.structural_bound_cycles);
  }
  // A two-cycle does not.
  {
    const ExchangePhase phase = compiled({transfer(0, {1}, 2000), transfer(1, {0}, 2000)});
    EXPECT_LT(phase.structural_bound_cycles, 3 * 2000u);
  }
}

// Each effort gives the same phase for the same input, and the thorough one is never longer: it
// searches on from where the default stops.
TEST_F(Phase, EachEffortIsDeterministicAndTheThoroughOneNeverLonger) {
  std::mt19937 random(5);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    std::vector<Transfer> transfers;
    for (std::uint16_t t = 0; t < 24; ++t) {
      const auto to = static_cast<std::uint16_t>((t + 1 + random() % 23) % 24);
      transfers.push_back(transfer(t, {to}, 1 + static_cast<std::uint32_t>(random() % 200)));
    }
    transfers.push_back(transfer(30, {1, 2, 3, 31}, 80));
    const ExchangePhase fast = compiled(transfers);
    const ExchangePhase thorough = compiled(transfers, {PhaseEffort::thorough});
    EXPECT_EQ(compile_phase(topology_, transfers), fast);
    EXPECT_EQ(compile_phase(topology_, transfers, {PhaseEffort::thorough}), thorough);
    EXPECT_LE(thorough.total_cycles, fast.total_cycles);
  }
}

// The programs are the rows of every transfer as multicast plans them at its placement, with
// their addresses patched, joined on each tile with PlanProgramBuilder in the order their busy
// time begins and finished at the step's horizon; a tile without roles in a step gets an empty
// program.
void expect_multicast_rows_joined(const Topology& topology, const std::vector<Transfer>& transfers,
                                  const ExchangePhase& phase) {
  for (std::size_t s = 0; s < phase.steps.size(); ++s) {
    const PhaseStep& step = phase.steps[s];
    // Each tile's rows in the step, with the cycle their busy time begins.
    std::vector<std::vector<std::pair<std::uint32_t, PlanRow>>> rows(TILES);
    for (std::size_t j = 0; j < transfers.size(); ++j) {
      const Transfer& t = transfers[j];
      const Placement& at = phase.placements[j];
      if (at.step != s) continue;
      // Multicast's natural start: no receive cycle before 0.
      std::int32_t natural = 0;
      for (const std::uint16_t r : t.receivers) {
        natural =
            std::max(natural, -time_to_mux(*topology.physical(t.sender), *topology.physical(r)));
      }
      Result<MulticastPlan> plan = topology.multicast(
          t.sender, t.receivers, t.count, at.start_cycle - static_cast<std::uint32_t>(natural));
      ASSERT_TRUE(plan.has_value());
      ASSERT_TRUE(patch_sender_address(plan->sender, t.source_address));
      rows[t.sender].push_back({at.start_cycle - 1, plan->sender});
      for (std::size_t i = 0; i < t.receivers.size(); ++i) {
        ASSERT_TRUE(patch_receiver_address(plan->receivers[i], t.destination_address));
        rows[t.receivers[i]].push_back({at.receive_cycles[i], plan->receivers[i]});
      }
    }
    for (std::size_t p = 0; p < step.program_count(); ++p) {
      const TileProgram program = step.program(p);
      std::vector<std::pair<std::uint32_t, PlanRow>>& tile_rows = rows[program.tile];
      std::sort(tile_rows.begin(), tile_rows.end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });
      PlanProgramBuilder builder;
      for (const auto& row : tile_rows) ASSERT_TRUE(builder.append_scheduled_row(row.second));
      const Result<std::vector<Word>> expected = std::move(builder).finish(step.horizon);
      ASSERT_TRUE(expected.has_value());
      EXPECT_EQ(hex(program.words), hex(*expected)) << "step " << s << ", tile " << program.tile;
    }
  }
}

TEST_F(Phase, ProgramsAreMulticastRowsJoinedAtTheirPlacements) {
  std::mt19937 random(3);
  const std::uint32_t counts[] = {1, 2, 51, 52, 53, 64, 65, 300, 4148};
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    std::vector<Transfer> transfers;
    for (std::uint32_t j = 0; j < 20; ++j) {
      const auto sender = static_cast<std::uint16_t>(random() % 16);
      std::vector<std::uint16_t> receivers;
      for (const std::size_t n = 1 + random() % 3; receivers.size() < n;) {
        const auto r = static_cast<std::uint16_t>(random() % 16);
        if (r != sender && std::find(receivers.begin(), receivers.end(), r) == receivers.end()) {
          receivers.push_back(r);
        }
      }
      transfers.push_back(transfer(sender, receivers, counts[random() % std::size(counts)],
                                   SOURCE + 4 * static_cast<std::uint32_t>(random() % 64),
                                   WINDOW + 4 * static_cast<std::uint32_t>(random() % 64)));
    }
    expect_multicast_rows_joined(topology_, transfers, compiled(transfers));
  }
}

// A phase of one transfer, and steps that hold one transfer each among idle tiles of the phase:
// the transfer starts as early as it can, so the phase is as long as its structural bound, and
// the programs are still multicast's rows joined.
TEST_F(Phase, LoneTransfersStartAtTheirEarliestCycle) {
  std::vector<std::uint16_t> all_but_9;
  for (std::uint16_t t = 0; t < TILES; ++t) {
    if (t != 9) all_but_9.push_back(t);
  }
  struct Case {
    const char* name;
    std::vector<Transfer> transfers;
  };
  const Case cases[] = {
      {"point-to-point", {transfer(5, {900}, 17)}},
      {"short send, receive before the send", {transfer(1471, {0}, 1)}},
      {"multicast", {transfer(700, {3, 1000, 64}, 300)}},
      {"to every other tile", {transfer(9, all_but_9, 256)}},
      {"one transfer a step",
       {transfer(10, {11}, 4148), transfer(10, {12, 13}, 4148), transfer(10, {14, 900}, 4148),
        transfer(20, {21}, 4)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ExchangePhase phase = compiled(c.transfers);
    expect_multicast_rows_joined(topology_, c.transfers, phase);
    if (c.transfers.size() != 1) {
      EXPECT_EQ(phase.steps.size(), 3u);
      continue;
    }
    EXPECT_EQ(phase.total_cycles, phase.structural_bound_cycles);
    std::int32_t earliest = 1;
    const Transfer& t = c.transfers.front();
    for (const std::uint16_t r : t.receivers) {
      earliest =
          std::max(earliest, -time_to_mux(*topology_.physical(t.sender), *topology_.physical(r)));
    }
    EXPECT_EQ(phase.placements.front().start_cycle, static_cast<std::uint32_t>(earliest));
  }
}

// Transfers at the limits of every check: counts at each row layout's edges, the longest and the
// shortest routes of the chip, receive cycles that reach 4095, a multicast to every other tile.
// Validation accepts them, and writing their programs never fails at either effort: a failure
// after validation would be reported as an internal fault.
TEST_F(Phase, ValidatedTransfersAlwaysCompile) {
  std::vector<std::uint16_t> all_but_7;
  for (std::uint16_t t = 0; t < TILES; ++t) {
    if (t != 7) all_but_7.push_back(t);
  }
  std::vector<Transfer> transfers = {
      transfer(781, {0}, 4148, 0xFFFFC - 4 * 4147, 0x57FFC - 4 * 4147),  // route 112
      transfer(1, {1412}, 4148),                                         // route -78
      transfer(7, all_but_7, 1, 0xFFFFC, 0x57FFC),
  };
  for (const std::uint32_t count : {1u, 2u, 51u, 52u, 53u, 64u, 65u}) {
    transfers.push_back(transfer(781, {0, 1412}, count));
    transfers.push_back(transfer(0, {781}, count));
  }
  for (const PhaseEffort effort : {PhaseEffort::fast, PhaseEffort::thorough}) {
    const auto phase = compile_phase(topology_, transfers, {effort});
    ASSERT_TRUE(phase.has_value()) << phase.error();
    EXPECT_TRUE(verify_phase(topology_, transfers, *phase).empty());
    for (const Placement& p : phase->placements) {
      for (const std::uint32_t r : p.receive_cycles) EXPECT_LE(r, 4095u);
    }
  }
}

// Random phases of every size and fan-out compile and verify. Replay one with its seed.
TEST_F(Phase, SeededRandomPhasesCompileAndVerify) {
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const auto below = [&](std::uint32_t bound) {
      return static_cast<std::uint32_t>(random() % bound);
    };
    // Few tiles make busy tiles and long phases; many make wide ones.
    const std::uint32_t tiles = seed % 3 == 0 ? TILES : 8 + below(120);
    std::vector<Transfer> transfers(1 + below(60));
    for (Transfer& t : transfers) {
      t.sender = static_cast<std::uint16_t>(below(tiles));
      const std::uint32_t fan_out = below(4) == 0 ? 1 + below(std::min(tiles - 1, 40u)) : 1;
      while (t.receivers.size() < fan_out) {
        const auto r = static_cast<std::uint16_t>(below(tiles));
        if (r != t.sender &&
            std::find(t.receivers.begin(), t.receivers.end(), r) == t.receivers.end()) {
          t.receivers.push_back(r);
        }
      }
      t.count = below(5) == 0 ? 1 + below(4148) : 1 + below(80);
      t.source_address = 4 * below(0x40000 - t.count);
      t.destination_address = WINDOW + 4 * below(0x2000);
    }
    const ExchangePhase phase = compiled(transfers);
    EXPECT_GE(phase.total_cycles, phase.structural_bound_cycles);
  }
}

// Random transfer lists, a fifth of them with one bad field somewhere: the compiler refuses the
// first bad transfer with the error of planning it alone, or compiles a phase that verifies.
TEST_F(Phase, RandomTransferListsAreRefusedOrCompiled) {
  std::mt19937 random(99);
  const auto below = [&](std::uint32_t bound) {
    return static_cast<std::uint32_t>(random() % bound);
  };
  const std::uint32_t odd_values[] = {0,       1,       2,       3,        4148,  4149,     0x4FFFC,
                                      0x50002, 0x58000, 0xFFFFC, 0x100000, TILES, TILES - 1};
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<Transfer> transfers(1 + below(12));
    for (Transfer& t : transfers) {
      t = transfer(static_cast<std::uint16_t>(below(32)), {}, 1 + below(300),
                   SOURCE + 4 * below(1000), WINDOW + 4 * below(1000));
      for (std::uint32_t r = below(4); t.receivers.size() <= r;) {
        const auto receiver = static_cast<std::uint16_t>(32 + below(32));
        if (std::find(t.receivers.begin(), t.receivers.end(), receiver) == t.receivers.end()) {
          t.receivers.push_back(receiver);
        }
      }
      if (below(5) == 0) {
        const std::uint32_t odd = odd_values[below(std::size(odd_values))];
        switch (below(5)) {
          case 0:
            t.count = odd;
            break;
          case 1:
            t.sender = static_cast<std::uint16_t>(odd);
            break;
          case 2:
            t.receivers.back() = static_cast<std::uint16_t>(odd);
            break;
          case 3:
            t.source_address = odd;
            break;
          default:
            t.destination_address = odd;
            break;
        }
      }
    }
    std::optional<PhaseError> first_bad;
    for (std::size_t j = 0; j < transfers.size() && !first_bad; ++j) {
      if (const auto error = refusal_of(topology_, transfers[j])) first_bad = {j, *error};
    }
    if (first_bad) {
      EXPECT_EQ(compile_phase(topology_, transfers), std::unexpected(*first_bad));
    } else {
      compiled(transfers);
    }
  }
}

// Phases with random damage: the verifier reports what it finds and never reads out of bounds.
TEST_F(Phase, DamagedPhasesNeverBreakTheVerifier) {
  std::vector<Transfer> transfers;
  for (std::uint16_t t = 0; t < 12; ++t) {
    transfers.push_back(transfer(t, {static_cast<std::uint16_t>((t + 1) % 12), 700}, 70u * t + 1,
                                 SOURCE, WINDOW + 0x40u * t));
  }
  const ExchangePhase intact = compiled(transfers);
  std::mt19937 random(7);
  const auto below = [&](std::size_t bound) { return static_cast<std::size_t>(random() % bound); };
  std::size_t reported = 0;
  for (int round = 0; round < 300; ++round) {
    ExchangePhase phase = intact;
    for (std::size_t damage = 0; damage < 1 + below(3); ++damage) {
      if (phase.steps.empty()) phase.steps.emplace_back();
      PhaseStep& step = phase.steps[below(phase.steps.size())];
      std::vector<LooseProgram> programs = loosen(step);
      if (programs.empty()) programs.push_back({0, {}});
      const std::size_t p = below(programs.size());
      std::vector<Word>& words = programs[p].words;
      const std::size_t w = words.empty() ? 0 : below(words.size());
      const std::size_t what = below(10);
      switch (what) {
        case 0:
          if (!words.empty()) words[w] = static_cast<Word>(random());
          break;
        case 1:
          if (!words.empty()) words[w] ^= Word{1} << below(32);
          break;
        case 2:
          if (!words.empty()) words.erase(words.begin() + static_cast<std::ptrdiff_t>(w));
          break;
        case 3:
          words.insert(words.begin() + static_cast<std::ptrdiff_t>(w), static_cast<Word>(random()));
          break;
        case 4:
          programs[p].tile = static_cast<std::uint16_t>(below(2 * TILES));
          break;
        case 5:
          step.horizon = static_cast<std::uint32_t>(random());
          break;
        case 6:
          programs.erase(programs.begin() + static_cast<std::ptrdiff_t>(p));
          break;
        case 7:
          programs.push_back(programs[p]);
          break;
        default:
          break;
      }
      tighten(step, programs);
      if (what == 8 && !step.program_ends.empty()) {
        // Program ends that do not divide the buffer.
        step.program_ends[below(step.program_ends.size())] =
            static_cast<std::uint32_t>(below(2 * step.words.size() + 2));
        if (below(2) == 0) step.program_ends.pop_back();
      } else if (what == 9) {
        phase.steps.emplace_back();
      }
    }
    const std::vector<PhaseFinding> findings = verify_phase(topology_, transfers, phase);
    reported += !findings.empty();
    for (const PhaseFinding& f : findings) EXPECT_FALSE(f.message.empty());
  }
  // A damaged bit can be one that no check reads (a PIC delay's b field), but most damage shows.
  EXPECT_GT(reported, 250u);
}

// ---- Verifying -------------------------------------------------------------------------------

// A small phase with a multicast, a long transfer and a pair of point-to-point transfers, and
// faults planted in it.
class PlantedFault : public Phase {
 protected:
  void SetUp() override {
    transfers_ = {
        transfer(0, {1, 90, 1286}, 20, SOURCE, WINDOW + 0x40),
        transfer(1286, {0}, 200, SOURCE + 0x400, WINDOW + 0x800),
        transfer(90, {91}, 3),
        transfer(91, {90}, 3, SOURCE + 0x100, WINDOW + 0x100),
    };
    phase_ = compiled(transfers_);
    ASSERT_FALSE(phase_.steps.empty());
  }

  std::vector<PhaseFinding> findings() { return verify_phase(topology_, transfers_, phase_); }

  // The tile's program in the step, to be changed in place.
  std::span<Word> words(std::size_t step, std::uint16_t tile) {
    PhaseStep& s = phase_.steps.at(step);
    const std::optional<TileProgram> program = s.find(tile);
    EXPECT_TRUE(program) << "no program of tile " << tile << " in step " << step;
    if (!program) return {};
    const auto first = static_cast<std::size_t>(program->words.data() - s.words.data());
    return std::span(s.words).subspan(first, program->words.size());
  }
  Word& word(std::size_t step, std::uint16_t tile, std::size_t index) {
    const std::span<Word> w = words(step, tile);
    EXPECT_LT(index, w.size());
    return index < w.size() ? w[index] : spare_;
  }
  // The index of the first word of the tile's program from `from` on that satisfies `is`.
  template <class Is>
  std::size_t find_word(std::size_t step, std::uint16_t tile, Is is, std::size_t from = 0) {
    const std::span<Word> w = words(step, tile);
    const auto found = std::find_if(w.begin() + static_cast<std::ptrdiff_t>(from), w.end(), is);
    EXPECT_NE(found, w.end());
    return static_cast<std::size_t>(found - w.begin());
  }
  // The XPIC delay of the tile's receive from `sender`.
  std::size_t find_receive(std::size_t step, std::uint16_t tile, std::uint16_t sender) {
    const Word source = *topology_.physical(sender);
    return find_word(step, tile, [&](Word w) { return is_receive(w) && (w & 0x1FFF) == source; });
  }

  // Whether a finding at this place says `text`.
  static bool has(const std::vector<PhaseFinding>& findings, std::size_t step, std::uint16_t tile,
                  std::size_t word, const std::string& text) {
    return std::any_of(findings.begin(), findings.end(), [&](const PhaseFinding& f) {
      return f.step == step && f.tile == tile && f.word == word &&
             f.message.find(text) != std::string::npos;
    });
  }

  std::vector<Transfer> transfers_;
  ExchangePhase phase_;
  Word spare_ = 0;  // what word() gives for a word the program does not have
};

TEST_F(PlantedFault, AReceiveOneCycleLate) {
  const std::size_t step = phase_.placements[1].step;
  const std::size_t xpic = find_receive(step, 0, 1286);
  Word& receive = word(step, 0, xpic);
  ASSERT_TRUE(set_instruction_advance(receive, instruction_advance(receive) + 1));
  const auto found = findings();
  EXPECT_TRUE(has(found, step, 0, xpic, "matches no send")) << ::testing::PrintToString(found);
  const std::size_t send = find_word(step, 1286, [](Word w) { return (w >> 27) == 0xF; });
  EXPECT_TRUE(has(found, step, 1286, send, "transfer 1: its send at cycle")) << found.size();
  EXPECT_TRUE(has(found, step, 1286, send, "not received by tile 0"));
}

// The word that carries an address, rewritten with the patch that writes it.
TEST_F(PlantedFault, AWrongAddress) {
  struct Case {
    const char* name;
    std::size_t transfer;
    std::uint16_t tile;
    bool receive;  // the destination in the receive of transfer 0 on tile 90, else the source
    std::uint32_t address;
    const char* finding;
  };
  const Case cases[] = {
      {"destination", 0, 90, true, WINDOW + 0x44, "transfer 0: writes to 0x50044, not 0x50040"},
      {"source", 2, 90, false, SOURCE + 8, "transfer 2: reads from 0x10008, not 0x10000"},
  };
  const ExchangePhase intact = phase_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    phase_ = intact;
    const std::size_t step = phase_.placements[c.transfer].step;
    const std::size_t at = c.receive
                               ? find_word(step, c.tile, is_pic, find_receive(step, c.tile, 0))
                               : find_word(step, c.tile, [](Word w) { return (w >> 27) == 0xF; });
    PlanRow row{ROW_ENTRY_WORD, word(step, c.tile, at), RETURN_WORD};
    ASSERT_TRUE(c.receive ? patch_receiver_address(row, c.address)
                          : patch_sender_address(row, c.address));
    word(step, c.tile, at) = row[1];
    const auto found = findings();
    ASSERT_EQ(found.size(), 1u) << ::testing::PrintToString(found);
    EXPECT_TRUE(has(found, step, c.tile, at, c.finding)) << found[0];
  }
}

TEST_F(PlantedFault, AMissingProgram) {
  std::vector<LooseProgram> programs = loosen(phase_.steps[0]);
  programs.erase(programs.begin());  // tile 0
  tighten(phase_.steps[0], programs);
  const auto found = findings();
  EXPECT_TRUE(has(found, 0, 0, 0, "has no program in this step"))
      << ::testing::PrintToString(found);
}

TEST_F(PlantedFault, AHorizonOffByOne) {
  phase_.steps[0].horizon += 1;
  const auto found = findings();
  ASSERT_EQ(found.size(), phase_.steps[0].program_count()) << ::testing::PrintToString(found);
  for (const PhaseFinding& f : found) {
    EXPECT_NE(f.message.find("the step's horizon is"), std::string::npos) << f;
  }
}

TEST_F(PlantedFault, ADroppedOrExtraTransfer) {
  // The phase delivers transfer 3, which the list no longer has.
  transfers_.pop_back();
  const std::size_t step = phase_.placements[3].step;
  const std::size_t send = find_word(step, 91, [](Word w) { return (w >> 27) == 0xF; });
  auto found = findings();
  EXPECT_TRUE(has(found, step, 91, send, "belongs to no transfer"))
      << ::testing::PrintToString(found);
  // The list has a transfer that the phase does not deliver.
  transfers_.push_back(transfer(91, {90}, 3, SOURCE + 0x100, WINDOW + 0x100));
  transfers_.push_back(transfer(5, {6}, 8));
  found = findings();
  ASSERT_EQ(found.size(), 3u) << ::testing::PrintToString(found);
  EXPECT_TRUE(has(found, 0, 5, 0, "transfer 4: tile 5 never sends its 8 words from 0x10000"));
  EXPECT_TRUE(has(found, 0, 6, 0, "has no program"));
}

TEST_F(PlantedFault, ATransferDeliveredTwice) {
  std::vector<Transfer> twice = transfers_;
  twice.push_back(transfers_[2]);
  phase_ = compiled(twice);
  const auto found = findings();
  ASSERT_EQ(found.size(), 1u) << ::testing::PrintToString(found);
  EXPECT_NE(found[0].message.find("belongs to no transfer"), std::string::npos) << found[0];
  EXPECT_EQ(found[0].tile, 90);
}

TEST_F(PlantedFault, AMalformedProgram) {
  const std::span<Word> program = words(0, 1);
  const std::size_t last = program.size() - 1;
  program.front() = 0;
  program.back() = ROW_ENTRY_WORD;
  const auto found = findings();
  EXPECT_TRUE(has(found, 0, 1, 0, "does not open with the row entry word"));
  EXPECT_TRUE(has(found, 0, 1, 0, "has no place in a plan row"));
  EXPECT_TRUE(has(found, 0, 1, last, "repeats the row entry word"));
  EXPECT_TRUE(has(found, 0, 1, last, "does not close with the return word"));
  EXPECT_EQ(to_string(found.front()).rfind("step 0, tile 1, word 0: ", 0), 0u) << found.front();
}

// ---- Benchmark patterns ------------------------------------------------------------------------

// The cycles each pattern of bench/phase_bench compiles to at each effort, which may only go
// down: when the scheduler improves, lower them to the new figures.
struct PinnedCycles {
  const char* pattern;
  std::uint64_t fast;
  std::uint64_t thorough;
};
constexpr PinnedCycles PINNED_CYCLES[] = {
    {"ring", 584, 584},
    {"all_to_all", 11937, 11722},
    {"halo", 1647, 1647},
    {"permutation", 3132, 3132},
    {"multicast_groups", 1621, 1473},
    {"broadcast", 383, 383},
    {"all_gather", 158129, 158129},
    {"mixed", 16210, 15556},
};

class PhasePatterns : public ::testing::TestWithParam<patterns::Pattern> {};

TEST_P(PhasePatterns, CompiledCyclesMayOnlyGoDown) {
  const patterns::Pattern& pattern = GetParam();
  const auto pinned =
      std::find_if(std::begin(PINNED_CYCLES), std::end(PINNED_CYCLES),
                   [&](const PinnedCycles& p) { return std::string(p.pattern) == pattern.name; });
  ASSERT_NE(pinned, std::end(PINNED_CYCLES)) << "pin the cycles of the new pattern";
  const Topology topology = Topology::c600();
  const std::vector<Transfer> transfers = pattern.make();
  for (const auto& [effort, most] : {std::pair{PhaseEffort::fast, pinned->fast},
                                     std::pair{PhaseEffort::thorough, pinned->thorough}}) {
    const auto phase = compile_phase(topology, transfers, {effort});
    ASSERT_TRUE(phase.has_value()) << phase.error();
    EXPECT_LE(phase->total_cycles, most);
    EXPECT_GE(phase->total_cycles, phase->structural_bound_cycles);
  }
}

INSTANTIATE_TEST_SUITE_P(Bench, PhasePatterns, ::testing::ValuesIn(patterns::PATTERNS),
                         [](const ::testing::TestParamInfo<patterns::Pattern>& pattern) {
                           return std::string(pattern.param.name);
                         });

}  // namespace
}  // namespace corvex
