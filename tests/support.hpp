// Printing helpers shared by the unit tests: words in hex with their disassembly, results as
// Ok(...) / Err(...).
#pragma once

#include <cstdio>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvex/disassembly.hpp"
#include "corvex/error.hpp"
#include "corvex/instructions.hpp"

namespace corvex {

inline std::string hex_word(Word word) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", word);
  return text;
}

// Wraps a word so that gtest shows it in hex, followed by its disassembly.
struct Hex {
  Word value;
  friend bool operator==(Hex, Hex) = default;
  friend void PrintTo(Hex hex, std::ostream* out) {
    *out << hex_word(hex.value) << " (" << format(hex.value) << ')';
  }
};

inline std::vector<Hex> hex(std::span<const Word> words) {
  std::vector<Hex> out;
  for (const Word word : words) out.push_back({word});
  return out;
}

// gtest finds these through ExchangeError, the results' error type.
inline void PrintTo(const ExchangeError& error, std::ostream* out) {
  *out << error;
}

template <class T, class E>
void PrintTo(const std::expected<T, E>& result, std::ostream* out) {
  if (!result) {
    *out << "Err(" << result.error() << ')';
  } else if constexpr (std::is_same_v<T, void>) {
    *out << "Ok";
  } else if constexpr (std::is_same_v<T, Word>) {
    *out << "Ok(" << hex_word(*result) << ')';
  } else {
    *out << "Ok(" << ::testing::PrintToString(*result) << ')';
  }
}

inline std::unexpected<ExchangeError> refused(ScheduleContext context) {
  return std::unexpected(ExchangeError::schedule(context));
}
inline std::unexpected<ExchangeError> refused(ExchangeError error) {
  return std::unexpected(error);
}

}  // namespace corvex
