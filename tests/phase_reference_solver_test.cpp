// The exact phase solver: its optima against an enumeration of every tile's order of roles on
// the smallest phases, and against the stored table on the small ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "corvex/phase.hpp"
#include "instances.hpp"
#include "model.hpp"
#include "optima.hpp"
#include "solver.hpp"

namespace corvex::phase_reference {
namespace {

const Topology& chip() {
  static const Topology topology = Topology::c600();
  return topology;
}

struct RoleAt {
  std::uint32_t transfer;
  const Role* role;
};

// The earliest starts under fixed orders of roles on each tile (longest paths), or nothing when
// the orders contradict each other or push a start past its window.
std::optional<std::vector<std::int32_t>> starts_for(const PhaseModel& model,
                                                    const std::vector<std::vector<RoleAt>>& tiles) {
  std::vector<std::int32_t> starts;
  for (const TransferTiming& t : model.transfers) starts.push_back(t.earliest_start);
  for (std::size_t round = 0; round <= model.size(); ++round) {
    bool changed = false;
    for (const std::vector<RoleAt>& order : tiles) {
      for (std::size_t k = 1; k < order.size(); ++k) {
        const RoleAt& a = order[k - 1];
        const RoleAt& b = order[k];
        const std::int32_t least = a.role->end(starts[a.transfer]) - b.role->offset;
        if (starts[b.transfer] < least) {
          starts[b.transfer] = least;
          changed = true;
        }
      }
    }
    if (!changed) {
      for (std::size_t j = 0; j < model.size(); ++j) {
        if (starts[j] > model.transfers[j].latest_start) return std::nullopt;
      }
      return starts;
    }
  }
  return std::nullopt;  // a cycle of orders
}

// Every tile's roles, in some order.
std::vector<std::vector<RoleAt>> roles_by_tile(const PhaseModel& model) {
  std::vector<std::vector<RoleAt>> tiles;
  std::vector<std::uint16_t> names;
  for (std::uint32_t j = 0; j < model.size(); ++j) {
    for (const Role& role : model.transfers[j].roles) {
      const auto at = std::find(names.begin(), names.end(), role.tile);
      if (at == names.end()) {
        names.push_back(role.tile);
        tiles.push_back({{j, &role}});
      } else {
        tiles[static_cast<std::size_t>(at - names.begin())].push_back({j, &role});
      }
    }
  }
  for (std::vector<RoleAt>& order : tiles) {
    std::sort(order.begin(), order.end(),
              [](const RoleAt& a, const RoleAt& b) { return a.transfer < b.transfer; });
  }
  return tiles;
}

// How many combinations of tile orders there are.
double combinations(const std::vector<std::vector<RoleAt>>& tiles) {
  double product = 1;
  for (const std::vector<RoleAt>& order : tiles) {
    for (std::size_t k = 2; k <= order.size(); ++k) product *= static_cast<double>(k);
  }
  return product;
}

// The optimum by trying every combination of tile orders.
std::int64_t optimum_by_enumeration(const PhaseModel& model) {
  std::vector<std::vector<RoleAt>> tiles = roles_by_tile(model);
  const auto by_transfer = [](const RoleAt& a, const RoleAt& b) { return a.transfer < b.transfer; };
  std::int64_t best = std::numeric_limits<std::int64_t>::max();
  for (;;) {
    if (const auto starts = starts_for(model, tiles))
      best = std::min(best, horizon(model, *starts));
    std::size_t tile = 0;
    while (tile < tiles.size() &&
           !std::next_permutation(tiles[tile].begin(), tiles[tile].end(), by_transfer)) {
      ++tile;  // that tile wrapped round to its first order; advance the next one
    }
    if (tile == tiles.size()) return best;
  }
}

constexpr double MOST_COMBINATIONS = 5000;

TEST(ExactSolver, MatchesAnEnumerationOfTileOrdersOnTheSmallestPhases) {
  std::size_t compared = 0;
  for (const Instance& instance : instances()) {
    const PhaseModel model = model_of(chip(), instance.transfers);
    if (combinations(roles_by_tile(model)) > MOST_COMBINATIONS) continue;
    SCOPED_TRACE(instance.name);
    ++compared;
    const auto optimum = solve_exact(model, 0);
    ASSERT_TRUE(optimum.has_value()) << optimum.error();
    EXPECT_EQ(optimum->cycles, optimum_by_enumeration(model));
    const std::vector<std::string> wrong = conflicts(model, optimum->starts);
    EXPECT_TRUE(wrong.empty()) << wrong.front();
    EXPECT_EQ(horizon(model, optimum->starts), optimum->cycles);
  }
  EXPECT_GE(compared, 10u) << "too few phases small enough to enumerate";
}

TEST(ExactSolver, AgreesWithTheStoredOptimaOfTheSmallPhases) {
  const auto table = stored_optima();
  ASSERT_TRUE(table.has_value()) << table.error();
  for (const Instance& instance : instances()) {
    if (instance.transfers.size() > 10) continue;
    SCOPED_TRACE(instance.name);
    const StoredOptimum* stored = find_optimum(*table, instance.name);
    ASSERT_NE(stored, nullptr);
    const auto compiled = compile_phase(chip(), instance.transfers);
    ASSERT_TRUE(compiled.has_value());
    const auto optimum = solve_exact(model_of(chip(), instance.transfers),
                                     static_cast<std::int64_t>(compiled->structural_bound_cycles));
    ASSERT_TRUE(optimum.has_value()) << optimum.error();
    EXPECT_EQ(static_cast<std::uint64_t>(optimum->cycles), stored->cycles);
  }
}

// The optimum never rests on the caller's bound: a bound above it is found out.
TEST(ExactSolver, RefusesALowerBoundAboveTheOptimum) {
  const std::vector<Instance> all = instances();
  const Instance& cycle = all.back();
  const PhaseModel model = model_of(chip(), cycle.transfers);
  const auto optimum = solve_exact(model, 0);
  ASSERT_TRUE(optimum.has_value()) << optimum.error();
  const auto refused = solve_exact(model, optimum->cycles + 5);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "the lower bound " + std::to_string(optimum->cycles + 5) +
                                 " is above the optimum " + std::to_string(optimum->cycles));
}

}  // namespace
}  // namespace corvex::phase_reference
