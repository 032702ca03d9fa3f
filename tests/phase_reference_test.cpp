// The exact reference of small phases without a solver: the timing model against the plan
// program builder and the compiler, and the stored optima against their own schedules, the
// verifier and the compiler's bound, so that a wrong table cannot pass unnoticed.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "corvex/exchange.hpp"
#include "corvex/phase.hpp"
#include "instances.hpp"
#include "model.hpp"
#include "optima.hpp"

namespace corvex::phase_reference {
namespace {

const Topology& chip() {
  static const Topology topology = Topology::c600();
  return topology;
}

class StoredOptima : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto table = stored_optima();
    ASSERT_TRUE(table.has_value()) << table.error();
    table_ = std::move(*table);
  }
  static const StoredOptimum& optimum_of(const Instance& instance) {
    static const StoredOptimum none;
    const StoredOptimum* found = find_optimum(table_, instance.name);
    return found != nullptr ? *found : none;
  }
  static inline std::vector<StoredOptimum> table_;
};

// ---- The table ---------------------------------------------------------------------------------

TEST_F(StoredOptima, HoldOneEntryPerInstanceForTheTransfersAsGeneratedToday) {
  std::set<std::string> names;
  for (const Instance& instance : instances()) {
    EXPECT_TRUE(names.insert(instance.name).second) << "two instances named " << instance.name;
    const StoredOptimum& stored = optimum_of(instance);
    ASSERT_EQ(stored.name, instance.name) << "no stored optimum; run phase_reference_solve";
    EXPECT_EQ(stored.fingerprint, fingerprint(instance.transfers))
        << instance.name << ": the generator changed; run phase_reference_solve";
    EXPECT_EQ(stored.starts.size(), instance.transfers.size()) << instance.name;
  }
  for (const StoredOptimum& stored : table_) {
    EXPECT_EQ(names.count(stored.name), 1u) << "stale entry " << stored.name;
  }
}

// Each stored optimum is reached: its schedule builds into programs that verify and end there.
TEST_F(StoredOptima, AreReachedBySchedulesThatVerify) {
  for (const Instance& instance : instances()) {
    SCOPED_TRACE(instance.name);
    const StoredOptimum& stored = optimum_of(instance);
    if (stored.starts.size() != instance.transfers.size()) continue;  // reported above
    const auto phase = build_phase(chip(), instance.transfers, stored.starts);
    ASSERT_TRUE(phase.has_value()) << phase.error();
    EXPECT_EQ(phase->total_cycles, stored.cycles);
    const std::vector<PhaseFinding> findings = verify_phase(chip(), instance.transfers, *phase);
    EXPECT_TRUE(findings.empty()) << "first finding: " << findings.front();
  }
}

// No optimum lies below a proven bound or above a schedule the compiler finds.
TEST_F(StoredOptima, LieBetweenTheStructuralBoundAndTheCompiledLength) {
  for (const Instance& instance : instances()) {
    SCOPED_TRACE(instance.name);
    const auto compiled = compile_phase(chip(), instance.transfers);
    ASSERT_TRUE(compiled.has_value()) << compiled.error();
    const StoredOptimum& stored = optimum_of(instance);
    EXPECT_GE(stored.cycles, compiled->structural_bound_cycles);
    EXPECT_LE(stored.cycles, compiled->total_cycles);
  }
}

// The order of a stored schedule keeps every tile's order of roles, so the compiler's input-order
// pass can follow it.
TEST_F(StoredOptima, ComeWithAnOrderThatKeepsEveryTilesOrderOfRoles) {
  for (const Instance& instance : instances()) {
    SCOPED_TRACE(instance.name);
    const StoredOptimum& stored = optimum_of(instance);
    const PhaseModel model = model_of(chip(), instance.transfers);
    const std::vector<std::uint32_t> order = order_of_schedule(model, stored.starts);
    ASSERT_EQ(order.size(), model.size());
    std::vector<std::size_t> place(model.size(), model.size());
    for (std::size_t k = 0; k < order.size(); ++k) place[order[k]] = k;
    for (const TileOrder& tile : tile_orders(model, stored.starts)) {
      for (std::size_t k = 1; k < tile.transfers.size(); ++k) {
        EXPECT_LT(place[tile.transfers[k - 1]], place[tile.transfers[k]]) << "tile " << tile.tile;
      }
    }
  }
}

TEST(OptimaTable, ReadsWhatItWritesAndNamesAMalformedLine) {
  const std::vector<StoredOptimum> table = {{"ring/4", 0x0123456789ABCDEF, 348, {28, 1, 400}},
                                            {"cycle/3", 7, 6, {1}}};
  std::stringstream text;
  text << "# comment\n\n";
  for (const StoredOptimum& o : table) write_optimum(text, o);
  EXPECT_EQ(
      text.str(),
      "# comment\n\nring/4 0123456789abcdef 348 : 28 1 400\ncycle/3 0000000000000007 6 : 1\n");
  const auto read = read_optima(text);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, table);

  for (const std::string bad :
       {"ring/4 00ff 348 28 1", "ring/4 00ff : 1", "ring/4 00ff 348 : 1 x"}) {
    std::istringstream in("# first\n" + bad + "\n");
    const auto refused = read_optima(in);
    ASSERT_FALSE(refused.has_value()) << bad;
    EXPECT_EQ(refused.error(), "line 2: " + bad);
  }
}

// ---- The model ---------------------------------------------------------------------------------

// The compiler's schedules, read back from its placements, satisfy the model: same windows, no
// overlap, same length. The model shares no code with the compiler.
TEST(PhaseModel, AgreesWithEveryPlacementTheCompilerMakes) {
  for (const Instance& instance : instances()) {
    SCOPED_TRACE(instance.name);
    const auto compiled = compile_phase(chip(), instance.transfers);
    ASSERT_TRUE(compiled.has_value());
    ASSERT_EQ(compiled->steps.size(), 1u);
    const PhaseModel model = model_of(chip(), instance.transfers);
    std::vector<std::int32_t> starts;
    for (std::size_t j = 0; j < model.size(); ++j) {
      const Placement& p = compiled->placements[j];
      starts.push_back(static_cast<std::int32_t>(p.start_cycle));
      for (std::size_t i = 0; i < p.receive_cycles.size(); ++i) {
        EXPECT_EQ(p.receive_cycles[i],
                  static_cast<std::uint32_t>(model.transfers[j].roles[1 + i].begin(starts.back())));
      }
    }
    const std::vector<std::string> wrong = conflicts(model, starts);
    EXPECT_TRUE(wrong.empty()) << wrong.front();
    EXPECT_EQ(horizon(model, starts), static_cast<std::int64_t>(compiled->total_cycles));
  }
}

// Two roles on one tile, the second as early as the model allows after the first: the builder
// joins their rows and the phase verifies; a cycle earlier the model reports the overlap and the
// builder refuses the second row. Covers every pair of role kinds, short sends (which end at
// cycle 6 at the earliest) and a receiver in a high row.
TEST(PhaseModel, PutsTheEarliestFollowingRoleExactlyWhereTheBuilderDoes) {
  struct Case {
    const char* name;
    Transfer first, second;
    std::uint16_t tile;  // the tile they share
  };
  const Case cases[] = {
      {"send then send",
       {100, {200}, 40, 0x10000, 0x50000},
       {100, {900}, 7, 0x10100, 0x50100},
       100},
      {"short send then send",
       {781, {0}, 1, 0x10000, 0x50000},
       {781, {1}, 1, 0x10100, 0x50100},
       781},
      {"receive then send",
       {300, {100}, 64, 0x10000, 0x50000},
       {100, {5}, 64, 0x10100, 0x50100},
       100},
      {"send then receive",
       {100, {5}, 64, 0x10000, 0x50000},
       {1400, {100}, 9, 0x10100, 0x50100},
       100},
      {"receive then receive",
       {7, {1430}, 200, 0x10000, 0x50000},
       {800, {1430}, 1, 0x10100, 0x50400},
       1430},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Transfer> transfers = {c.first, c.second};
    const PhaseModel model = model_of(chip(), transfers);
    const auto role_on = [&](std::size_t j) {
      for (const Role& r : model.transfers[j].roles) {
        if (r.tile == c.tile) return r;
      }
      return Role{};
    };
    const std::int32_t first_start = model.transfers[0].earliest_start;
    const std::int32_t tight = role_on(0).end(first_start) - role_on(1).offset;
    ASSERT_GE(tight - 1, model.transfers[1].earliest_start);

    const std::vector<std::int32_t> starts = {first_start, tight};
    const auto phase = build_phase(chip(), transfers, starts);
    ASSERT_TRUE(phase.has_value()) << phase.error();
    EXPECT_TRUE(verify_phase(chip(), transfers, *phase).empty());

    const std::vector<std::int32_t> early = {first_start, tight - 1};
    EXPECT_EQ(conflicts(model, early).size(), 1u);
    const auto row_of = [&](std::size_t j, std::int32_t start) {
      const Transfer& t = transfers[j];
      const auto offset = static_cast<std::uint32_t>(start - model.transfers[j].natural_start);
      const MulticastPlan plan = chip().multicast(t.sender, t.receivers, t.count, offset).value();
      return t.sender == c.tile ? plan.sender : plan.receivers.front();
    };
    PlanProgramBuilder builder;
    ASSERT_TRUE(builder.append_scheduled_row(row_of(0, first_start)).has_value());
    EXPECT_FALSE(builder.append_scheduled_row(row_of(1, tight - 1)).has_value());
  }
}

// Tile 0 sends to tile 1 at cycle 28 (busy from 27 to 38) and then receives from tile 781, whose
// route of 112 cycles lets that transfer start at cycle 1: by start the receive comes first, by
// the tile's order the send does.
TEST(PhaseModel, OrdersAScheduleByItsTilesRatherThanByStartCycles) {
  const std::vector<Transfer> transfers = {{0, {1}, 10, 0x10000, 0x50000},
                                           {781, {0}, 10, 0x10000, 0x50100}};
  const PhaseModel model = model_of(chip(), transfers);
  const std::vector<std::int32_t> starts = {28, 1};
  ASSERT_TRUE(conflicts(model, starts).empty());
  ASSERT_EQ(tile_orders(model, starts).front().tile, 0);
  EXPECT_EQ(tile_orders(model, starts).front().transfers, (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(order_by_start(starts), (std::vector<std::uint32_t>{1, 0}));
  EXPECT_EQ(order_of_schedule(model, starts), (std::vector<std::uint32_t>{0, 1}));
}

}  // namespace
}  // namespace corvex::phase_reference
