// Writing the tool's small JSON outputs.
#include "json_io.hpp"

#include <algorithm>
#include <initializer_list>
#include <limits>

#include "errors.hpp"
#include "numbers.hpp"

namespace corvex::tool {
namespace {

// ---- Writing ---------------------------------------------------------------------------------

bool is_flat(const Json& value) {
  if (!value.is_structured()) return true;
  return std::all_of(value.begin(), value.end(),
                     [](const Json& element) { return !element.is_structured(); });
}

// One line when every element is flat, otherwise one element per line.
void write_value(const Json& value, std::string& out, int indent) {
  if (!value.is_structured()) {
    out += value.dump();
    return;
  }
  const bool is_object = value.is_object();
  const char* brackets = is_object ? "{}" : "[]";
  if (value.empty()) {
    out += brackets;
    return;
  }
  // Each element must be flat, not just a scalar, so two levels of brackets can share a line:
  // {"a": [1, 2]} stays on one line, while {"a": [[1]]} breaks after its opening brace.
  const bool one_line = std::all_of(value.begin(), value.end(), is_flat);
  out += brackets[0];
  bool first = true;
  for (auto it = value.begin(); it != value.end(); ++it) {
    // Only one-line containers put a space after the comma; otherwise the line break that follows
    // does the separating.
    if (!first) out += one_line ? ", " : ",";
    first = false;
    // Appended piece by piece: GCC 12 warns of an overlap in "..." + std::string at -O3.
    if (!one_line) out.append(1, '\n').append(static_cast<std::size_t>(indent + 2), ' ');
    // The key goes through Json's dump so that its quotes and escapes match those of string
    // values.
    if (is_object) out.append(Json(it.key()).dump()).append(": ");
    write_value(*it, out, indent + 2);
  }
  // The closing bracket returns to the container's own indent, two spaces left of its elements.
  if (!one_line) out.append(1, '\n').append(static_cast<std::size_t>(indent), ' ');
  out += brackets[1];
}

}  // namespace

std::string write_json(const Json& value) {
  std::string out;
  write_value(value, out, 0);
  // write_value leaves no final newline itself, so nested values end right at their bracket.
  out += '\n';
  return out;
}

Json words_to_json(std::span<const Word> words) {
  Json list = Json::array();
  for (const Word word : words) list.push_back(hex_word(word));
  return list;
}

Json memory_to_json(std::span<const MemoryBlock> blocks) {
  Json list = Json::array();
  for (const MemoryBlock& block : blocks) {
    list.push_back({{"tile", block.tile},
                    {"address", hex(block.address)},
                    {"words", words_to_json(block.words)}});
  }
  return {{"memory", std::move(list)}};
}
}  // namespace corvex::tool
