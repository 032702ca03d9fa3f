// phase_reference_solve: solves every reference phase exactly and writes the table of optima.
//
//   phase_reference_solve [--explain] [NAME-PREFIX...] > tests/phase_reference/optima.txt
//
// Each optimum is proven by the solver, its schedule is built into programs and verified, and
// it is checked against what compile_phase gives. Standard error gets one line per instance
// (the compiled length, the optimum, the solve time, and the compiled length when the transfers
// come in the optimal schedule's order of start cycles, and in its order of roles on each tile);
// with --explain also each tile's order of roles in both schedules where they differ.
#include <chrono>
#include <iomanip>
#include <iostream>
#include <string>
#include <vector>

#include "corvex/phase.hpp"
#include "instances.hpp"
#include "model.hpp"
#include "optima.hpp"
#include "solver.hpp"

namespace {

using namespace corvex;
using namespace corvex::phase_reference;

// "S4" for the send of transfer 4, "R4" for a receive of it.
std::string roles_text(const Instance& instance, const TileOrder& order) {
  std::string text;
  for (const std::uint32_t j : order.transfers) {
    // The tile is marked S when it is the transfer's sender, otherwise R.
    text += instance.transfers[j].sender == order.tile ? " S" : " R";
    text += std::to_string(j);
  }
  return text;
}

void explain(const Topology& chip, const Instance& instance, const PhaseModel& model,
             const std::vector<std::int32_t>& optimal, const ExchangePhase& compiled) {
  std::vector<std::int32_t> starts;
  // The compiled phase's starts are put in the same form as the solver's, so both can go through
  // tile_orders.
  for (const Placement& p : compiled.placements)
    starts.push_back(static_cast<std::int32_t>(p.start_cycle));
  std::cerr << "  starts (optimal / compiled):";
  for (std::size_t j = 0; j < starts.size(); ++j) {
    std::cerr << ' ' << j << ':' << optimal[j] << '/' << starts[j];
  }
  std::cerr << '\n';
  const std::vector<TileOrder> best = tile_orders(model, optimal);
  const std::vector<TileOrder> got = tile_orders(model, starts);
  // The set of tiles depends only on the model's roles, not on the starts, so best[k] and got[k]
  // name the same tile.
  for (std::size_t k = 0; k < best.size(); ++k) {
    const std::uint16_t tile = best[k].tile;
    std::cerr << "  tile " << std::setw(4) << tile << " (row " << std::setw(2)
              << (chip.physical(tile).value() >> 6) << "):" << std::setw(24) << std::left
              << roles_text(instance, best[k]) << std::right;
    if (got[k].transfers != best[k].transfers)
      std::cerr << "  compiled:" << roles_text(instance, got[k]);
    std::cerr << '\n';
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool explaining = false;
  std::vector<std::string> prefixes;
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    if (arg == "--explain") {
      explaining = true;
    } else {
      prefixes.push_back(arg);
    }
  }
  // With no prefixes every instance is wanted; otherwise a name matching any prefix is.
  const auto wanted = [&](const std::string& name) {
    if (prefixes.empty()) return true;
    for (const std::string& p : prefixes) {
      if (name.starts_with(p)) return true;
    }
    return false;
  };

  const Topology chip = Topology::c600();
  // The header lines start with '#', so read_optima skips them when the table is read back.
  std::cout
      << "# Exact optima of the reference phases of tests/phase_reference: name, fingerprint of\n"
         "# the transfers, optimal single-step cycles, and the start cycle of every transfer\n"
         "# in a schedule that reaches it. Written by phase_reference_solve (needs libz3-dev):\n"
         "#   build/dev/tests/phase_reference/phase_reference_solve > "
         "tests/phase_reference/optima.txt\n";
  int failures = 0;
  double total_seconds = 0;
  for (const Instance& instance : instances()) {
    if (!wanted(instance.name)) continue;
    const auto fail = [&](const std::string& why) {
      std::cerr << instance.name << ": " << why << '\n';
      ++failures;
    };
    // compile_phase is run first: an instance it rejects is not solved, and its structural bound
    // is passed to the solver.
    const auto compiled = compile_phase(chip, instance.transfers);
    if (!compiled) {
      fail(to_string(compiled.error()));
      continue;
    }
    const PhaseModel model = model_of(chip, instance.transfers);
    const auto began = std::chrono::steady_clock::now();
    // A limit for each solver decision, not for the whole instance.
    constexpr unsigned MOST_SECONDS_PER_DECISION = 600;
    const auto optimum =
        solve_exact(model, static_cast<std::int64_t>(compiled->structural_bound_cycles),
                    MOST_SECONDS_PER_DECISION);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // The time counts even when the solve fails.
    total_seconds += seconds;
    if (!optimum) {
      fail(optimum.error());
      continue;
    }
    const auto built = build_phase(chip, instance.transfers, optimum->starts);
    if (!built) {
      fail("the optimal schedule does not build: " + built.error());
      continue;
    }
    if (const auto findings = verify_phase(chip, instance.transfers, *built); !findings.empty()) {
      fail("the optimal schedule does not verify: " + to_string(findings.front()));
      continue;
    }
    // A compiled length below the proven optimum would mean the model and compile_phase disagree,
    // so no line is written for that instance.
    if (compiled->total_cycles < static_cast<std::uint64_t>(optimum->cycles)) {
      fail("compile_phase beats the optimum: " + std::to_string(compiled->total_cycles));
      continue;
    }
    // Recompiles the transfers in the given order to show how much the input order alone changes
    // compile_phase's length.
    const auto in_order = [&](const std::vector<std::uint32_t>& order) {
      std::vector<Transfer> reordered;
      for (const std::uint32_t j : order) reordered.push_back(instance.transfers[j]);
      return compile_phase(chip, reordered)->total_cycles;
    };

    // Written only after building, verifying and comparing have all passed, so every line in the
    // table has been checked.
    write_optimum(std::cout, {instance.name, fingerprint(instance.transfers),
                              static_cast<std::uint64_t>(optimum->cycles), optimum->starts});
    std::cerr << std::left << std::setw(40) << instance.name << std::right << std::setw(3)
              << instance.transfers.size() << " transfers  bound " << std::setw(4)
              << compiled->structural_bound_cycles << "  compiled " << std::setw(4)
              << compiled->total_cycles << "  optimum " << std::setw(4) << optimum->cycles
              << "  ratio " << std::fixed << std::setprecision(4)
              << static_cast<double>(compiled->total_cycles) / static_cast<double>(optimum->cycles)
              << "  in start order " << std::setw(4) << in_order(order_by_start(optimum->starts))
              << ", schedule order " << std::setw(4)
              << in_order(order_of_schedule(model, optimum->starts)) << "  solved in "
              << std::setprecision(2) << seconds << " s (" << optimum->decisions << " decisions)\n";
    // Only when compile_phase missed the optimum, and only with --explain.
    if (explaining && compiled->total_cycles != static_cast<std::uint64_t>(optimum->cycles)) {
      explain(chip, instance, model, optimum->starts, *compiled);
    }
  }
  std::cerr << "solved in " << std::fixed << std::setprecision(1) << total_seconds << " s\n";
  // Any failed instance makes the exit status 1; the table may then lack that instance's line.
  return failures == 0 ? 0 : 1;
}
