// Reading and writing the tool's JSON formats.
#include "json_io.hpp"

#include <algorithm>
#include <initializer_list>
#include <limits>

#include "errors.hpp"
#include "numbers.hpp"

namespace corvex::tool {
namespace {

// ---- Reading ---------------------------------------------------------------------------------

// Walks a document and throws InputError naming the source and the path of the value it refuses.
class Reader {
 public:
  explicit Reader(const std::string& source) : source_{source} {}

  [[noreturn]] void fail(const std::string& path, const std::string& what) const {
    throw InputError{source_ + ": " + (path.empty() ? std::string{"document"} : path) + ": " +
                     what};
  }

  // The fields of an object that must have exactly `keys`.
  const Json& object(const Json& value, const std::string& path,
                     std::initializer_list<std::string_view> keys) const {
    if (!value.is_object()) fail(path, "expected an object, got " + shown(value));
    for (const auto& [key, field] : value.items()) {
      if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
        fail(field_path(path, key), "unknown key");
      }
    }
    for (const std::string_view key : keys) {
      if (!value.contains(key)) fail(field_path(path, key), "missing");
    }
    return value;
  }

  const Json& array(const Json& value, const std::string& path) const {
    if (!value.is_array()) fail(path, "expected an array, got " + shown(value));
    return value;
  }

  // A JSON integer or a "0x..." (or decimal) string, from 0 to max.
  std::uint64_t number(const Json& value, const std::string& path, std::uint64_t max) const {
    if (value.is_number_unsigned()) {
      const auto n = value.get<std::uint64_t>();
      if (n > max)
        fail(path, std::to_string(n) + " is out of range (at most " + std::to_string(max) + ")");
      return n;
    }
    if (value.is_string()) {
      const auto n = parse_number(value.get_ref<const std::string&>(), max);
      if (!n) fail(path, n.error());
      return *n;
    }
    fail(path, "expected a number from 0 to " + std::to_string(max) +
                   " (an integer or a \"0x\" string), got " + shown(value));
  }

  template <class T>
  T number_of(const Json& value, const std::string& path) const {
    return static_cast<T>(number(value, path, std::numeric_limits<T>::max()));
  }

  static std::string field_path(const std::string& path, std::string_view key) {
    return path.empty() ? std::string{key} : path + "." + std::string{key};
  }
  static std::string element_path(const std::string& path, std::size_t index) {
    return path + "[" + std::to_string(index) + "]";
  }

 private:
  static std::string shown(const Json& value) {
    std::string text = value.dump();
    if (text.size() > 40) text = text.substr(0, 37) + "...";
    return text;
  }

  const std::string& source_;
};

template <class T>
std::vector<T> numbers_of(const Reader& reader, const Json& value, const std::string& path) {
  std::vector<T> numbers;
  numbers.reserve(reader.array(value, path).size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    numbers.push_back(reader.number_of<T>(value[i], Reader::element_path(path, i)));
  }
  return numbers;
}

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
  const bool one_line = std::all_of(value.begin(), value.end(), is_flat);
  const std::string inner(static_cast<std::size_t>(indent + 2), ' ');
  out += brackets[0];
  bool first = true;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (!first) out += one_line ? ", " : ",";
    first = false;
    if (!one_line) out += "\n" + inner;
    if (is_object) out += Json(it.key()).dump() + ": ";
    write_value(*it, out, indent + 2);
  }
  if (!one_line) out += "\n" + std::string(static_cast<std::size_t>(indent), ' ');
  out += brackets[1];
}

}  // namespace

Json parse_json(std::string_view text, const std::string& source) {
  try {
    return Json::parse(text);
  } catch (const Json::parse_error& error) {
    // The byte is 1-based and names the character the parser stopped at.
    const std::size_t byte = std::min<std::size_t>(error.byte, text.size() + 1);
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i + 1 < byte; ++i) {
      if (text[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    // nlohmann's text reads "[json.exception.parse_error.101] parse error at line 1, column 2:
    // syntax error ..."; keep what follows the position.
    std::string what = error.what();
    const std::size_t column_text = what.find("column ");
    const std::size_t colon = what.find(": ", column_text == std::string::npos ? 0 : column_text);
    if (colon != std::string::npos) what = what.substr(colon + 2);
    throw InputError{source + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " +
                     what};
  }
}

std::string write_json(const Json& value) {
  std::string out;
  write_value(value, out, 0);
  out += '\n';
  return out;
}

Json words_to_json(std::span<const Word> words) {
  Json list = Json::array();
  for (const Word word : words) list.push_back(hex_word(word));
  return list;
}

std::vector<Transfer> transfers_from_json(const Json& document, const std::string& source) {
  const Reader reader{source};
  reader.object(document, "", {"transfers"});
  const Json& list = reader.array(document["transfers"], "transfers");
  std::vector<Transfer> transfers;
  transfers.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string path = Reader::element_path("transfers", i);
    const Json& entry = reader.object(
        list[i], path, {"sender", "receivers", "count", "source_address", "destination_address"});
    Transfer transfer;
    transfer.sender = reader.number_of<std::uint16_t>(entry["sender"], path + ".sender");
    transfer.receivers = numbers_of<std::uint16_t>(reader, entry["receivers"], path + ".receivers");
    transfer.count = reader.number_of<std::uint32_t>(entry["count"], path + ".count");
    transfer.source_address =
        reader.number_of<std::uint32_t>(entry["source_address"], path + ".source_address");
    transfer.destination_address = reader.number_of<std::uint32_t>(entry["destination_address"],
                                                                   path + ".destination_address");
    transfers.push_back(std::move(transfer));
  }
  return transfers;
}

Json phase_to_json(const ExchangePhase& phase) {
  Json steps = Json::array();
  for (const PhaseStep& step : phase.steps) {
    Json programs = Json::array();
    for (std::size_t p = 0; p < step.program_count(); ++p) {
      const TileProgram program = step.program(p);
      programs.push_back({{"tile", program.tile}, {"words", words_to_json(program.words)}});
    }
    steps.push_back({{"horizon", step.horizon}, {"programs", std::move(programs)}});
  }
  Json placements = Json::array();
  for (std::size_t i = 0; i < phase.placements.size(); ++i) {
    const Placement& placement = phase.placements[i];
    placements.push_back({{"transfer", i},
                          {"step", placement.step},
                          {"start_cycle", placement.start_cycle},
                          {"receive_cycles", placement.receive_cycles}});
  }
  return {{"total_cycles", phase.total_cycles},
          {"lower_bound_cycles", phase.lower_bound_cycles},
          {"steps", std::move(steps)},
          {"placements", std::move(placements)}};
}

ExchangePhase phase_from_json(const Json& document, const std::string& source) {
  const Reader reader{source};
  reader.object(document, "", {"total_cycles", "lower_bound_cycles", "steps", "placements"});
  ExchangePhase phase;
  phase.total_cycles = reader.number_of<std::uint64_t>(document["total_cycles"], "total_cycles");
  phase.lower_bound_cycles =
      reader.number_of<std::uint64_t>(document["lower_bound_cycles"], "lower_bound_cycles");
  const Json& steps = reader.array(document["steps"], "steps");
  for (std::size_t s = 0; s < steps.size(); ++s) {
    const std::string path = Reader::element_path("steps", s);
    const Json& entry = reader.object(steps[s], path, {"horizon", "programs"});
    PhaseStep step;
    step.horizon = reader.number_of<std::uint32_t>(entry["horizon"], path + ".horizon");
    const Json& programs = reader.array(entry["programs"], path + ".programs");
    for (std::size_t p = 0; p < programs.size(); ++p) {
      const std::string program_path = Reader::element_path(path + ".programs", p);
      const Json& program = reader.object(programs[p], program_path, {"tile", "words"});
      step.add_program(reader.number_of<std::uint16_t>(program["tile"], program_path + ".tile"),
                       numbers_of<Word>(reader, program["words"], program_path + ".words"));
    }
    phase.steps.push_back(std::move(step));
  }
  const Json& placements = reader.array(document["placements"], "placements");
  for (std::size_t i = 0; i < placements.size(); ++i) {
    const std::string path = Reader::element_path("placements", i);
    const Json& entry =
        reader.object(placements[i], path, {"transfer", "step", "start_cycle", "receive_cycles"});
    if (reader.number_of<std::uint64_t>(entry["transfer"], path + ".transfer") != i) {
      reader.fail(path + ".transfer",
                  "expected " + std::to_string(i) + " (placements are listed in transfer order)");
    }
    phase.placements.push_back(
        {reader.number_of<std::size_t>(entry["step"], path + ".step"),
         reader.number_of<std::uint32_t>(entry["start_cycle"], path + ".start_cycle"),
         numbers_of<std::uint32_t>(reader, entry["receive_cycles"], path + ".receive_cycles")});
  }
  return phase;
}

std::vector<MemoryBlock> memory_from_json(const Json& document, const std::string& source) {
  const Reader reader{source};
  reader.object(document, "", {"memory"});
  const Json& list = reader.array(document["memory"], "memory");
  std::vector<MemoryBlock> blocks;
  blocks.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string path = Reader::element_path("memory", i);
    const Json& entry = reader.object(list[i], path, {"tile", "address", "words"});
    blocks.push_back({reader.number_of<std::uint16_t>(entry["tile"], path + ".tile"),
                      reader.number_of<std::uint32_t>(entry["address"], path + ".address"),
                      numbers_of<Word>(reader, entry["words"], path + ".words")});
  }
  return blocks;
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
