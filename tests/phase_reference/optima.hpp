// The stored optima of the reference phases (optima.txt): for each instance its fingerprint, the
// optimal single-step length and the start cycles of a schedule that reaches it.
#pragma once

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string>
#include <vector>

namespace corvex::phase_reference {

struct StoredOptimum {
  std::string name;
  std::uint64_t fingerprint = 0;
  std::uint64_t cycles = 0;
  std::vector<std::int32_t> starts;  // one per transfer

  friend bool operator==(const StoredOptimum&, const StoredOptimum&) = default;
};

// One line: `name fingerprint cycles : start start ...`, the fingerprint in 16 hex digits.
void write_optimum(std::ostream& out, const StoredOptimum& optimum);

// Every line of a table; lines that are empty or start with '#' are skipped. Fails on the first
// malformed line, naming it.
std::expected<std::vector<StoredOptimum>, std::string> read_optima(std::istream& in);

// The checked-in table, read from the source tree.
std::expected<std::vector<StoredOptimum>, std::string> stored_optima();

// The one entry of `table` with this name, or nothing.
const StoredOptimum* find_optimum(const std::vector<StoredOptimum>& table, const std::string& name);

}  // namespace corvex::phase_reference
