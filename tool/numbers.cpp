// Parsing and printing of the tool's numbers.
#include "numbers.hpp"

#include <cstdio>

namespace corvex::tool {
namespace {

// Any character outside 0-9, a-f and A-F keeps the value 16, which no base reaches, so it gives
// -1; so does a digit too large for the base, such as 'a' in base 10.
int digit_value(char c, int base) {
  int value = 16;
  if (c >= '0' && c <= '9') value = c - '0';
  if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  return value < base ? value : -1;
}

}  // namespace

// Digits are taken one at a time, and before each step the value is checked against max: with max
// 255 in decimal, "255" passes (25 <= (255 - 5) / 10) and "256" fails (25 > (255 - 6) / 10). A
// sign, a space or a bare "0x" is not a number.
std::expected<std::uint64_t, std::string> parse_number(std::string_view text, std::uint64_t max) {
  const auto fail = [&](std::string_view why) {
    // Appended piece by piece: GCC 12 warns of an overlap in "..." + std::string at -O3.
    std::string message = "'";
    message.append(text).append("' ").append(why);
    return std::unexpected(std::move(message));
  };
  std::string_view digits = text;
  int base = 10;
  if (digits.starts_with("0x") || digits.starts_with("0X")) {
    digits.remove_prefix(2);
    base = 16;
  }
  if (digits.empty()) return fail("is not a number (decimal or 0x hex)");
  std::uint64_t value = 0;
  for (const char c : digits) {
    const int digit = digit_value(c, base);
    if (digit < 0) return fail("is not a number (decimal or 0x hex)");
    const auto d = static_cast<std::uint64_t>(digit);
    if (value > (max - d) / static_cast<std::uint64_t>(base)) {
      return fail("is out of range (at most " + std::to_string(max) + ")");
    }
    value = value * static_cast<std::uint64_t>(base) + d;
  }
  return value;
}

// Each comma-separated item is parsed alone, so an empty item, as in "1,,2" or after a trailing
// comma, fails as not a number. "10-20" adds the eleven tiles 10 through 20, and "3-3" adds one.
std::expected<std::vector<std::uint16_t>, std::string> parse_tile_list(std::string_view text,
                                                                       std::uint16_t max) {
  std::vector<std::uint16_t> tiles;
  std::string_view rest = text;
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    const std::size_t dash = item.find('-');
    const auto first = parse_number(item.substr(0, dash), max);
    if (!first) return std::unexpected(first.error());
    std::uint64_t last = *first;
    if (dash != std::string_view::npos) {
      const auto end = parse_number(item.substr(dash + 1), max);
      if (!end) return std::unexpected(end.error());
      if (*end < *first) {
        return std::unexpected("range '" + std::string{item} + "' runs backwards");
      }
      last = *end;
    }
    for (std::uint64_t tile = *first; tile <= last; ++tile) {
      tiles.push_back(static_cast<std::uint16_t>(tile));
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return tiles;
}

// "0x" and at most 16 hex digits fit the 24-byte buffer.
std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// "0x", eight digits and the terminator take 11 of the 16 bytes.
std::string hex_word(std::uint32_t word) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(word));
  return text;
}

}  // namespace corvex::tool
