// What every fuzz target shares: typed values read from the fuzzer's bytes, and checks that
// stop the run with a message when a promise of the library is broken.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string_view>
#include <type_traits>

#include "corvex/error.hpp"
#include "corvex/exchange.hpp"

// Stops the run: libFuzzer then saves the input that broke the promise, and a replay fails.
#define FUZZ_CHECK(condition)                                                              \
  do {                                                                                     \
    if (!(condition)) {                                                                    \
      std::fprintf(stderr, "%s:%d: broken promise: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                        \
    }                                                                                      \
  } while (false)

namespace corvex::fuzz {

// Reads little-endian values from the input in order; past its end every value is 0, so any
// input, however short, describes one complete run.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : bytes_{data, size} {}

  template <class T>
  requires std::is_unsigned_v<T> T take() {
    std::uint8_t raw[sizeof(T)] = {};
    const std::size_t count = std::min(sizeof(T), bytes_.size());
    std::memcpy(raw, bytes_.data(), count);
    bytes_ = bytes_.subspan(count);
    T value = 0;
    for (std::size_t i = sizeof(T); i-- > 0;) value = static_cast<T>((value << 8) | raw[i]);
    return value;
  }

  bool take_bool() { return (take<std::uint8_t>() & 1) != 0; }

  // One of `edges` (the values either side of a limit), or, as often, any value: the fuzzer
  // reaches limits far sooner when they are offered by name.
  template <class T>
  requires std::is_unsigned_v<T> T take_near(std::initializer_list<T> edges) {
    const std::uint8_t pick = take<std::uint8_t>();
    if ((pick & 1) != 0) return take<T>();
    return edges.begin()[(pick >> 1) % edges.size()];
  }

  // Every byte not read yet, as text.
  std::string_view take_rest() {
    const std::string_view rest(reinterpret_cast<const char*>(bytes_.data()), bytes_.size());
    bytes_ = {};
    return rest;
  }

  bool empty() const noexcept { return bytes_.empty(); }
  std::size_t size() const noexcept { return bytes_.size(); }

 private:
  std::span<const std::uint8_t> bytes_;
};

// The chip the tile planners plan on, built once.
inline const Topology& chip() {
  static const Topology topology = Topology::c600();
  return topology;
}

// A logical tile: mostly one of the chip; one value in sixteen is any number, most of them off
// the chip.
inline std::uint16_t take_logical_tile(Input& in) {
  const std::uint16_t value = in.take<std::uint16_t>();
  return value < 0xF000 ? value % 1472 : value;
}

// Whether `result` is a refusal with exactly this error.
template <class T>
bool refused_with(const Result<T>& result, const ExchangeError& error) {
  return !result && result.error() == error;
}

}  // namespace corvex::fuzz
