// Reading and writing the table of stored optima.
#include "optima.hpp"

#include <algorithm>
#include <fstream>
#include <iomanip>
#include <istream>
#include <ostream>
#include <sstream>

namespace corvex::phase_reference {

void write_optimum(std::ostream& out, const StoredOptimum& optimum) {
  // The fingerprint is zero-padded to 16 hex digits. Fill is sticky, so it is reset to a space
  // before the cycles are written.
  out << optimum.name << ' ' << std::hex << std::setw(16) << std::setfill('0')
      << optimum.fingerprint << std::dec << std::setfill(' ') << ' ' << optimum.cycles << " :";
  for (const std::int32_t start : optimum.starts) out << ' ' << start;
  out << '\n';
}

std::expected<std::vector<StoredOptimum>, std::string> read_optima(std::istream& in) {
  std::vector<StoredOptimum> table;
  std::string line;
  for (std::size_t number = 1; std::getline(in, line); ++number) {
    if (line.empty() || line.front() == '#') continue;
    std::istringstream fields(line);
    StoredOptimum optimum;
    std::string colon;
    // The fingerprint is read as hex, then the stream is switched back to decimal for the cycles
    // and starts.
    fields >> optimum.name >> std::hex >> optimum.fingerprint >> std::dec >> optimum.cycles >>
        colon;
    if (!fields || colon != ":") {
      return std::unexpected("line " + std::to_string(number) + ": " + line);
    }
    // Reads starts until extraction fails: either at the end of the line or at a token that is not
    // a number.
    for (std::int32_t start = 0; fields >> start;) optimum.starts.push_back(start);
    // Only reaching end of line leaves eof set, so a stray token such as "x" after the starts
    // makes the line fail.
    if (!fields.eof()) return std::unexpected("line " + std::to_string(number) + ": " + line);
    table.push_back(std::move(optimum));
  }
  return table;
}

std::expected<std::vector<StoredOptimum>, std::string> stored_optima() {
  // The path comes from the build as CORVEX_PHASE_OPTIMA_FILE.
  std::ifstream in(CORVEX_PHASE_OPTIMA_FILE);
  if (!in) return std::unexpected(std::string("cannot read ") + CORVEX_PHASE_OPTIMA_FILE);
  return read_optima(in);
}

const StoredOptimum* find_optimum(const std::vector<StoredOptimum>& table,
                                  const std::string& name) {
  const auto at = std::find_if(table.begin(), table.end(),
                               [&](const StoredOptimum& o) { return o.name == name; });
  // Returns the first match if names repeat.
  return at == table.end() ? nullptr : &*at;
}

}  // namespace corvex::phase_reference
