// What the unit tests share (the corvex_test_support library): words in hex with their
// disassembly, results printed as Ok(...) / Err(...), and the refusals tests expect.
#pragma once

#include <expected>
#include <ostream>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "corvex/disassembly.hpp"
#include "corvex/error.hpp"
#include "corvex/instructions.hpp"
#include "runner/check.hpp"

namespace corvex {

// 0x%08X.
std::string hex_word(Word word);

// Wraps a word so that gtest shows it in hex, followed by its disassembly.
struct Hex {
  Word value;
  friend bool operator==(Hex, Hex) = default;
  friend void PrintTo(Hex hex, std::ostream* out);
};

std::vector<Hex> hex(std::span<const Word> words);

// gtest finds these through the corvex types inside a result.
void PrintTo(const ExchangeError& error, std::ostream* out);

// Ok(value) or Err(error): words in hex, lists of words as [...], values with a debug text as
// that text, anything else as gtest prints it.
template <class T, class E>
void PrintTo(const std::expected<T, E>& result, std::ostream* out) {
  if (!result) {
    *out << "Err(" << result.error() << ')';
  } else if constexpr (std::is_void_v<T>) {
    *out << "Ok";
  } else if constexpr (std::is_integral_v<T> || check::Streamable<T> || check::WordRange<T>) {
    *out << "Ok(";
    check::describe(*out, *result);
    *out << ')';
  } else {
    *out << "Ok(" << ::testing::PrintToString(*result) << ')';
  }
}

// The failed result a test expects, to compare a Result or Status with.
inline std::unexpected<ExchangeError> refused(ExchangeError error) {
  return std::unexpected(error);
}
inline std::unexpected<ExchangeError> refused(ScheduleContext context) {
  return refused(ExchangeError::schedule(context));
}

}  // namespace corvex
