// Shared support of the randomized robustness tests: the seeded generator of random and boundary
// arguments, the reporting of a failed call with the options that replay it, and the loop that
// runs a test's iterations. support.cpp holds the program's main, which reads those options:
// --seed=N (the seed of every test) and --iterations=N (per test), after gtest's own.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../support.hpp"
#include "corvex/error.hpp"
#include "corvex/exchange.hpp"
#include "corvex/instructions.hpp"

namespace corvex::robustness {

using C = ScheduleContext;

// ---- Options and bookkeeping ----------------------------------------------------------------

struct Options {
  std::uint64_t seed = 0x5EED2024;
  // Each test makes up to thirty library calls per iteration. At this count the whole program
  // takes about three seconds in a Debug build and about fifteen with AddressSanitizer and
  // UndefinedBehaviorSanitizer on a two-core machine.
  std::uint64_t iterations = 20000;
};

// This run's options, set by main from the command line.
extern Options options;
// The library calls the tests have made, for the line main prints at the end.
extern std::uint64_t random_calls;

// Passes a library call's result through, counting the call.
template <class T>
T counted(T result) {
  ++random_calls;
  return result;
}

// The chip's topology, built once for every test.
const Topology& chip();

// ---- Random arguments -----------------------------------------------------------------------

// Values where the library's limits lie: field maxima and one past them, tile and count limits,
// the receive and host windows, the reach of a send, host offset limits.
inline constexpr std::uint64_t BOUNDARIES[] = {
    0,        1,          2,          3,          4,          7,          8,          15,
    16,       31,         32,         51,         52,         53,         60,         63,
    64,       65,         127,        128,        255,        256,        1024,       1471,
    1472,     1791,       1792,       2047,       2048,       4095,       4096,       4148,
    4149,     8191,       8192,       0x3FFFF,    0x40000,    0x50000,    0x53FE0,    0x54000,
    0x57FFC,  0x58000,    0x7FFFF,    0x80000,    0xFFFF8,    0xFFFFC,    0x100000,   0x1FFFFC,
    0x200000, 0x1FFFFFFC, 0x20000000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFC0, 0xFFFFFFFC, 0xFFFFFFFF,
};

// The random source of one test: the seed and the test's name fix its whole sequence, so a test
// makes the same calls whichever tests run with it.
class Gen {
 public:
  Gen(std::uint64_t seed_value, std::string_view test_name);

  std::uint64_t bits() { return engine_(); }
  std::uint64_t below(std::uint64_t n) { return bits() % n; }
  bool one_in(std::uint64_t n) { return below(n) == 0; }

  template <class T>
  T pick(std::initializer_list<T> values) {
    return values.begin()[below(values.size())];
  }

  // A number of type T (its low bits are kept): often a boundary, one of `near` or a common one
  // or a power of two, moved by a small step; otherwise uniform over a random number of low bits.
  template <class T>
  T number(std::initializer_list<std::uint64_t> near = {}) {
    constexpr unsigned width = sizeof(T) * 8;
    std::uint64_t value = 0;
    switch (below(8)) {
      case 0:
      case 1:
        value =
            near.size() != 0 && !one_in(3) ? pick(near) : BOUNDARIES[below(std::size(BOUNDARIES))];
        value += static_cast<std::uint64_t>(
            pick<std::int64_t>({0, 0, 0, 0, 1, -1, 2, -2, 4, -4, 8, -8, 32, -32, 64, -64}));
        break;
      case 2:
        value = (std::uint64_t{1} << below(width + 1)) +
                static_cast<std::uint64_t>(pick<std::int64_t>({-1, 0, 1}));
        break;
      case 7:
        value = bits();
        break;
      default:
        value = bits() >> (64 - 1 - below(width));
        break;
    }
    return static_cast<T>(value);
  }

  std::uint8_t reg() { return number<std::uint8_t>({15, 16}); }
  std::uint32_t u32(std::initializer_list<std::uint64_t> near = {}) {
    return number<std::uint32_t>(near);
  }

  // A logical tile: half the time one of the chip's.
  std::uint16_t logical_tile();
  // A physical tile for the host operations.
  std::uint16_t host_tile();
  std::uint32_t word_count();
  // A tile address, often a slot of the host window 0x50000..0x53FFF.
  std::uint32_t window_address();
  std::uint32_t host_offset();
  // A packet area address: often 8-byte aligned and within reach of a send.
  std::uint32_t packet_address();
  // A transfer length in bytes: often a multiple of 4 of a few packets. Lengths above `limit`
  // are cut to it, so that a transfer that the library would plan to the end stays short.
  std::uint32_t transfer_bytes(std::uint32_t limit);

  // A word, often one of the instruction classes the library tells apart, or a word one bit
  // away from one.
  Word word();
  // A plain, PIC or XPIC delay, a send or a send_off form word.
  Word timed_word();
  std::vector<Word> words(std::size_t max_size);
  // A host operation: a few words, usually closed by the return word.
  std::vector<Word> operation();

  // A plan row: a row of one of the planners, a row of the plan row shape with random timed
  // words, or random words; a quarter of them then get one word replaced.
  PlanRow row();
  // A row that a plan program builder holding `event_cycles` cycles would probably take: its
  // first timed word is usually a delay that ends after them.
  PlanRow next_row(std::uint32_t event_cycles);

  // The logical receivers of a multicast from `sender`: usually a few tiles of the chip,
  // sometimes with a repeat, the sender, a tile off the chip, nothing, or almost every tile.
  std::vector<std::uint16_t> receivers(std::uint16_t sender);

 private:
  // A row of a plan between two tiles of the chip.
  PlanRow planner_row();

  std::mt19937_64 engine_;
};

// ---- Reporting ------------------------------------------------------------------------------

// One library call as a failure shows it: the operation, its number arguments and the words it
// was given, as they were before the call.
struct Call {
  std::string_view op;
  std::array<std::int64_t, 6> args{};
  std::size_t arg_count = 0;
  std::span<const Word> words{};
};

template <class... Args>
Call call_of(std::string_view op, Args... args) {
  static_assert(sizeof...(Args) <= 6);
  return Call{op, {static_cast<std::int64_t>(args)...}, sizeof...(Args), {}};
}

template <class... Args>
Call call_with(std::string_view op, std::span<const Word> words, Args... args) {
  Call call = call_of(op, args...);
  call.words = words;
  return call;
}

std::ostream& operator<<(std::ostream& out, const Call& call);

std::string words_text(std::span<const Word> words);

void expect_words(std::span<const Word> got, std::span<const Word> want, const Call& call,
                  std::string_view what);

// The error of the first test that fails, in the order an operation makes its tests; nothing
// when every test passes.
std::optional<ExchangeError> first_refusal(
    std::initializer_list<std::pair<bool, ExchangeError>> tests);

inline const ExchangeError HOST_PACKET = ExchangeError::host_packet();
constexpr ExchangeError schedule(C context) {
  return ExchangeError::schedule(context);
}

// Requires `got` to succeed when `refusal` is empty and to fail with exactly `refusal`
// otherwise. Returns whether it succeeded, so that the caller goes on to read the value.
template <class T>
bool expect_outcome(const Result<T>& got, const std::optional<ExchangeError>& refusal,
                    const Call& call) {
  if (!refusal) {
    if (!got) ADD_FAILURE() << call << " failed with " << got.error() << "; want success";
    return got.has_value();
  }
  if (got) {
    ADD_FAILURE() << call << " succeeded; want " << *refusal;
  } else if (got.error() != *refusal) {
    ADD_FAILURE() << call << " failed with " << got.error() << "; want " << *refusal;
  }
  return false;
}

// The generator of the running test.
Gen generator_of_current_test();
// Names the iteration that failed first and the options that repeat it.
void report_first_failure(std::uint64_t iteration);

// Runs `body` for each iteration with the test's own generator and stops at the first iteration
// that fails, naming it and the options that repeat it.
template <class Body>
void run(Body body) {
  Gen gen = generator_of_current_test();
  for (std::uint64_t iteration = 0; iteration < options.iterations; ++iteration) {
    body(gen);
    if (::testing::Test::HasFailure()) {
      report_first_failure(iteration);
      return;
    }
  }
}

}  // namespace corvex::robustness
