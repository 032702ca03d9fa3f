// Numbers and tile lists as the command line and the JSON files write them: decimal or 0x hex.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace corvex::tool {

// The value of `text`, decimal digits or 0x followed by hex digits, when it is at most `max`;
// otherwise a message that says what is wrong with it.
std::expected<std::uint64_t, std::string> parse_number(std::string_view text, std::uint64_t max);

// Tiles written as "1,5,10-20": in the order written, each range from its first to its last
// tile. Every tile must be at most `max`; repeats are kept (the caller decides about them).
std::expected<std::vector<std::uint16_t>, std::string> parse_tile_list(std::string_view text,
                                                                       std::uint16_t max);

// 0x1f
std::string hex(std::uint64_t value);
// 0x0000001f, the form of every instruction or packet word the tool prints.
std::string hex_word(std::uint32_t word);

}  // namespace corvex::tool
