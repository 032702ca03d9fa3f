// The tool's small JSON outputs (plans, host programs, listings, findings): written with short
// arrays and objects kept on one line. Phases are written by phase_io, in the same layout.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "corvex/emulator.hpp"
#include "corvex/instructions.hpp"

namespace corvex::tool {

// Keys keep the order they were added in, so the output reads in the documented order.
using Json = nlohmann::ordered_json;

// Two-space indented JSON in which every array or object that holds only numbers, strings and
// such one-line values stays on one line. Ends with a newline.
std::string write_json(const Json& value);

// Words as "0x%08x" strings.
Json words_to_json(std::span<const Word> words);

// {"memory": [{"tile", "address", "words"}]}, addresses and words as "0x" strings: blocks of
// consecutive words of tiles' memories, as corvex run writes them and reads them back.
Json memory_to_json(std::span<const MemoryBlock> blocks);

}  // namespace corvex::tool
