// The tool's JSON: reading with messages that name the file and the path of a bad value, writing
// with short arrays and objects kept on one line, and the transfer and phase formats.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "corvex/emulator.hpp"
#include "corvex/instructions.hpp"
#include "corvex/phase.hpp"

namespace corvex::tool {

// Keys keep the order they were added in, so the output reads in the documented order.
using Json = nlohmann::ordered_json;

// Parses a JSON document. A syntax error throws InputError "source:line:column: what".
Json parse_json(std::string_view text, const std::string& source);

// Two-space indented JSON in which every array or object that holds only numbers, strings and
// such one-line values stays on one line. Ends with a newline.
std::string write_json(const Json& value);

// Words as "0x%08x" strings.
Json words_to_json(std::span<const Word> words);

// {"transfers": [{"sender", "receivers", "count", "source_address", "destination_address"}]},
// numbers as integers or "0x" strings. Throws InputError "source: transfers[3].count: what" for
// a missing, unknown or badly typed value.
std::vector<Transfer> transfers_from_json(const Json& document, const std::string& source);

// {"total_cycles", "lower_bound_cycles", "steps": [{"horizon", "programs": [{"tile", "words"}]}],
//  "placements": [{"transfer", "step", "start_cycle", "receive_cycles"}]}
Json phase_to_json(const ExchangePhase& phase);
// The same format back, refused like transfers_from_json. The structural bound is not part of
// the format and reads as 0.
ExchangePhase phase_from_json(const Json& document, const std::string& source);

// {"memory": [{"tile", "address", "words"}]}: blocks of consecutive words of a tile's memory,
// numbers as integers or "0x" strings, refused like transfers_from_json. The address and the
// tile are checked where the memory is used.
std::vector<MemoryBlock> memory_from_json(const Json& document, const std::string& source);
// The same format, addresses and words as "0x" strings.
Json memory_to_json(std::span<const MemoryBlock> blocks);

}  // namespace corvex::tool
