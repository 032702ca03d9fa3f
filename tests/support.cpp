// The out-of-line part of the tests' shared support (support.hpp).
#include "support.hpp"

#include <cstdio>

namespace corvex {

std::string hex_word(Word word) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", word);
  return text;
}

void PrintTo(Hex hex, std::ostream* out) {
  *out << hex_word(hex.value) << " (" << format(hex.value) << ')';
}

std::vector<Hex> hex(std::span<const Word> words) {
  std::vector<Hex> out;
  for (const Word word : words) out.push_back({word});
  return out;
}

void PrintTo(const ExchangeError& error, std::ostream* out) {
  *out << error;
}

}  // namespace corvex
