// Randomized robustness: every public operation called with seeded random and boundary arguments.
// A call must not crash or throw, may fail only with the errors its operation reports, leaves its
// inputs unchanged when it fails, and returns words whose fields read back as its operands.
// Options after gtest's own: --seed=N (the seed of every test) and --iterations=N (per test).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <iostream>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvex/exchange.hpp"
#include "corvex/host_packets.hpp"
#include "corvex/host_programs.hpp"
#include "corvex/instructions.hpp"
#include "support.hpp"

namespace corvex {
namespace {

using C = ScheduleContext;

// ---- Options and bookkeeping ----------------------------------------------------------------

constexpr std::uint64_t DEFAULT_SEED = 0x5EED2024;
// Each test makes up to thirty library calls per iteration. At this count the whole program
// takes about three seconds in a Debug build and about fifteen with AddressSanitizer and
// UndefinedBehaviorSanitizer on a two-core machine.
constexpr std::uint64_t DEFAULT_ITERATIONS = 20000;

// Set by main from --seed=, and read together with iterations by run when each test starts.
std::uint64_t seed = DEFAULT_SEED;
std::uint64_t iterations = DEFAULT_ITERATIONS;
// counted increments this, as does each test that makes a call returning nothing. main prints the
// total after RUN_ALL_TESTS.
std::uint64_t random_calls = 0;

// Passes a library call's result through, counting the call.
template <class T>
T counted(T result) {
  ++random_calls;
  return result;
}

// ---- Random arguments -----------------------------------------------------------------------

// Values where the library's limits lie: field maxima and one past them, tile and count limits,
// the receive and host windows, the reach of a send, host offset limits.
constexpr std::uint64_t BOUNDARIES[] = {
    0,        1,          2,          3,          4,          7,          8,          15,
    16,       31,         32,         51,         52,         53,         60,         63,
    64,       65,         127,        128,        255,        256,        1024,       1471,
    1472,     1791,       1792,       2047,       2048,       4095,       4096,       4148,
    4149,     8191,       8192,       0x3FFFF,    0x40000,    0x50000,    0x53FE0,    0x54000,
    0x57FFC,  0x58000,    0x7FFFF,    0x80000,    0xFFFF8,    0xFFFFC,    0x100000,   0x1FFFFC,
    0x200000, 0x1FFFFFFC, 0x20000000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFC0, 0xFFFFFFFC, 0xFFFFFFFF,
};

// The hash depends only on the name's bytes, so one --seed gives each test a different stream, and
// a test draws the same values whichever tests run before it.
std::uint64_t name_hash(std::string_view name) {
  std::uint64_t hash = 0xCBF29CE484222325;  // FNV-1a
  for (const char c : name) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3;
  }
  return hash;
}

// The topology is a function-local static, built on the first call and shared by every test after
// that.
const Topology& chip() {
  static const Topology topology = Topology::c600();
  return topology;
}

// The random source of one test: the seed and the test's name fix its whole sequence, so a test
// makes the same calls whichever tests run with it.
class Gen {
 public:
  // The run's seed XORed with the test's name hash seeds the engine, so changing either one
  // changes every value drawn.
  Gen(std::uint64_t seed_value, std::string_view test_name)
      : engine_{seed_value ^ name_hash(test_name)} {}

  std::uint64_t bits() { return engine_(); }
  // This is a plain modulo of 64 random bits, so n must be at least 1. For the small n used here
  // the bias is negligible.
  std::uint64_t below(std::uint64_t n) { return bits() % n; }
  bool one_in(std::uint64_t n) { return below(n) == 0; }

  template <class T>
  T pick(std::initializer_list<T> values) {
    // initializer_list has no subscript, so the pick indexes from begin().
    return values.begin()[below(values.size())];
  }

  // A number of type T (its low bits are kept): often a boundary, one of `near` or a common one
  // or a power of two, moved by a small step; otherwise uniform over a random number of low bits.
  template <class T>
  T number(std::initializer_list<std::uint64_t> near = {}) {
    constexpr unsigned width = sizeof(T) * 8;
    std::uint64_t value = 0;
    // Two draws in eight are a shifted boundary, one is a power of two plus or minus one, one is
    // 64 raw bits, and four keep 1 to `width` random low bits.
    switch (below(8)) {
      case 0:
      case 1:
        value =
            near.size() != 0 && !one_in(3) ? pick(near) : BOUNDARIES[below(std::size(BOUNDARIES))];
        // Four of the sixteen steps are zero. A negative step wraps through unsigned addition:
        // boundary 0 minus 1 gives 2^64 - 1, which the final cast truncates to T's all-ones value.
        value += static_cast<std::uint64_t>(
            pick<std::int64_t>({0, 0, 0, 0, 1, -1, 2, -2, 4, -4, 8, -8, 32, -32, 64, -64}));
        break;
      case 2:
        // The power runs from 2^0 to 2^width. For a 32-bit T, 2^32 truncates to 0 and 2^32 - 1 to
        // 0xFFFFFFFF.
        value = (std::uint64_t{1} << below(width + 1)) +
                static_cast<std::uint64_t>(pick<std::int64_t>({-1, 0, 1}));
        break;
      case 7:
        value = bits();
        break;
      default:
        // Shifting right by 63 - k, with k below width, leaves k + 1 random bits. Small values are
        // therefore as likely as full-width ones: for uint8_t, a quarter of these draws are below
        // 4.
        value = bits() >> (64 - 1 - below(width));
        break;
    }
    // The cast keeps T's low bits: for uint8_t, 256 + 1 becomes 1.
    return static_cast<T>(value);
  }

  // Registers below 16 fit the 4-bit register fields, so 15 and 16 straddle every register check.
  std::uint8_t reg() { return number<std::uint8_t>({15, 16}); }
  std::uint32_t u32(std::initializer_list<std::uint64_t> near = {}) {
    return number<std::uint32_t>(near);
  }

  // A logical tile: half the time one of the chip's.
  std::uint16_t logical_tile() {
    // Half the time this is a uniform tile of the chip. Otherwise it favours 1471, 1472 and 65535,
    // so tiles past the last one come up often.
    if (one_in(2)) return static_cast<std::uint16_t>(below(1472));
    return number<std::uint16_t>({1471, 1472, 65535});
  }
  // A physical tile for the host operations.
  std::uint16_t host_tile() {
    if (one_in(2)) return static_cast<std::uint16_t>(below(1472));
    // The near values sit either side of the host limits checked below: 2047 for the eleven-bit
    // header tile and 4095 for a host tile.
    return number<std::uint16_t>({1471, 1472, 1791, 1792, 2047, 2048, 4095, 4096});
  }
  std::uint32_t word_count() {
    // Uniform counts run from 1 to 130, or up to 4148 one time in four. The listed ones straddle
    // 64 words, a single send's limit, and 4148, the planners' limit.
    if (one_in(2)) return static_cast<std::uint32_t>(1 + below(one_in(4) ? 4148 : 130));
    return u32({1, 51, 52, 53, 64, 65, 4148, 4149});
  }
  // A tile address, often a slot of the host window 0x50000..0x53FFF.
  std::uint32_t window_address() {
    // 32 * below(512) reaches 0x50000 + 32 * 511 = 0x53FE0, the last slot. The listed values add
    // 0x54000, just past the window, and the misaligned 0x50004 and 0x4FFE0.
    if (one_in(2)) return static_cast<std::uint32_t>(0x50000 + 32 * below(512));
    return u32({0x50000, 0x53FE0, 0x54000, 0x50004, 0x4FFE0});
  }
  std::uint32_t host_offset() {
    // These are multiples of 4 below 4096 or below 4 * 2^20. The listed values sit on a page edge
    // at 0x1000 and around 0x20000000, past which a Short header cannot hold the offset.
    if (one_in(2)) return static_cast<std::uint32_t>(4 * below(one_in(2) ? 1024 : 1 << 20));
    return u32({0xFC0, 0xFFC, 0x1000, 0x1FFFFFFC, 0x20000000, 0xFFFFFFC0});
  }
  // A packet area address: often 8-byte aligned and within reach of a send.
  std::uint32_t packet_address() {
    // 8 * below(0x20000) is at most 0xFFFF8. The listed values straddle 0x100000, where the
    // program builders refuse a send's address, and include the misaligned 0x50164.
    if (one_in(2)) return static_cast<std::uint32_t>(8 * below(0x20000));
    return u32({0x50160, 0x50164, 0xFFFF0, 0xFFFF8, 0xFFFFC, 0x100000});
  }
  // A transfer length in bytes: often a multiple of 4 of a few packets. Lengths above `limit`
  // are cut to it, so that a transfer that the library would plan to the end stays short.
  std::uint32_t transfer_bytes(std::uint32_t limit) {
    const std::uint32_t bytes =
        one_in(2) ? static_cast<std::uint32_t>(4 * (1 + below(one_in(4) ? 4096 : 300)))
                  : u32({4, 60, 64, 1024, 1028, 4092, 4096, 0x4000, 0x400000});
    // Modulo reduction can give 0: with limit 1 << 18, 0x400000 becomes 0, so zero-byte transfers
    // are drawn too. A limit of UINT32_MAX leaves every length as drawn.
    return bytes > limit ? bytes % limit : bytes;
  }

  // A word, often one of the instruction classes the library tells apart, or a word one bit
  // away from one.
  Word word() {
    // Of twelve equal draws: one entry word, one return word, four timed words, one of four fixed
    // words, one zero word, one flipped class word and three plain 32-bit numbers.
    switch (below(12)) {
      case 0:
        return ROW_ENTRY_WORD;
      case 1:
        return RETURN_WORD;
      case 2:
      case 3:
      case 4:
      case 5:
        return timed_word();
      case 6:
        return pick<Word>({SYNC_ALL_INSTRUCTION, SYNC_HOST_INSTRUCTION, 0x41800000, 0x438080A0});
      case 7:
        return 0;
      case 8:
        // One random bit flipped from a class pattern gives a word just outside or just inside the
        // class, which tests how many bits each class test reads.
        return pick<Word>({0x40A00000, 0x60000000, 0x64000000, 0x70000000, 0x78000000,
                           ROW_ENTRY_WORD, RETURN_WORD}) ^
               (Word{1} << below(32));
      default:
        return u32();
    }
  }

  // A plain, PIC or XPIC delay, a send or a send_off form word.
  Word timed_word() {
    switch (below(5)) {
      case 0:
        // The counts lean toward each field's largest value and one past it, where the unchecked
        // encoders must drop the high bit.
        return delay(u32({0x7FFFF, 0x80000}));
      case 1:
        return delay_pic(u32({127, 128}), u32(), u32());
      case 2:
        return delay_xpic(u32({4095, 4096}), u32(), u32());
      case 3:
        // The opcode comes from SEND_OPCODE and every other bit is random, so count, direction and
        // base take any value.
        return SEND_OPCODE | (u32() & ~LONG_OPCODE_MASK);
      default:
        return send_off(u32({4095, 4096}), u32(), u32());
    }
  }

  std::vector<Word> words(std::size_t max_size) {
    // The size is uniform over 0 to max_size inclusive, so empty sequences are drawn too.
    std::vector<Word> words(below(max_size + 1));
    for (Word& word : words) word = this->word();
    return words;
  }

  // A host operation: a few words, usually closed by the return word.
  std::vector<Word> operation() {
    std::vector<Word> words = this->words(one_in(2) ? 3 : 10);
    // One operation in six has no closing return word; the wrappers must refuse those.
    if (!one_in(6)) words.push_back(RETURN_WORD);
    return words;
  }

  // A plan row: a row of one of the planners, a row of the plan row shape with random timed
  // words, or random words; a quarter of them then get one word replaced.
  PlanRow row() {
    PlanRow row{};
    // One row in four comes from a planner, two in four have the row's shape, and one in four is
    // all random words.
    switch (below(4)) {
      case 0:
        row = planner_row();
        break;
      case 1:
      case 2: {
        // The entry word is replaced one time in eight, for the builders' and patchers' entry
        // checks.
        row[0] = one_in(8) ? word() : ROW_ENTRY_WORD;
        // 0 to 7 body words sit at row[1] to row[body], with the return word at row[body + 1]
        // seven times in eight.
        const std::size_t body = below(8);
        for (std::size_t i = 1; i <= body; ++i) row[i] = one_in(4) ? word() : timed_word();
        if (!one_in(8)) row[body + 1] = RETURN_WORD;
        // Words after the return word are mostly zero and a third of the time random, which tests
        // expect_row_end's rule that only zeros follow.
        for (std::size_t i = body + 2; i < row.size(); ++i) row[i] = one_in(3) ? word() : 0;
        break;
      }
      default:
        for (Word& word : row) word = this->word();
    }
    // The replaced word can be the entry word or the return word of a planner row.
    if (one_in(4)) row[below(row.size())] = word();
    return row;
  }

  // A row that a plan program builder holding `event_cycles` cycles would probably take: its
  // first timed word is usually a delay that ends after them.
  PlanRow next_row(std::uint32_t event_cycles) {
    PlanRow row{};
    row[0] = ROW_ENTRY_WORD;
    std::size_t next = 1;
    if (one_in(4)) row[next++] = pick<Word>({0, SYNC_ALL_INSTRUCTION, ROW_ENTRY_WORD});
    // later adds 0 to 999 cycles so that the first delay usually ends after the held events. The
    // clamps to each field's maximum below can undo that: with 200 cycles held, case 1 gives
    // advance 128, which the builder refuses.
    const std::uint32_t later = event_cycles + static_cast<std::uint32_t>(below(1000));
    switch (below(6)) {
      case 0:
        row[next++] = delay(std::min<std::uint32_t>(later, 0x7FFFF));
        break;
      case 1:
        row[next++] = delay_pic(std::min<std::uint32_t>(later, 127), 1, u32());
        break;
      case 2:
        row[next++] = delay_xpic(std::min<std::uint32_t>(later, 4095), 1, u32());
        break;
      case 3:
        // A delay's field holds its advance less one, so the advance is exactly event_cycles, the
        // largest first advance append_refusal still counts as overlapping.
        row[next++] = delay(event_cycles - 1);  // ends exactly when the program does
        break;
      case 4:
        // The send_off form's count is later, so its advance is later + 1. The plain send keeps 27
        // random low bits under its opcode.
        row[next++] = one_in(2) ? send_off(later, 3, 0) : SEND_OPCODE | (u32() & 0x07FFFFFF);
        break;
      default:
        row[next++] = delay(u32({0x7FFFF}));
    }
    // At most row.size() - next - 2 further timed words, which always leaves row[next] free for
    // the return word.
    const std::size_t more = below(row.size() - next - 1);
    for (std::size_t i = 0; i < more; ++i) row[next++] = timed_word();
    row[next] = RETURN_WORD;
    return row;
  }

  // The logical receivers of a multicast from `sender`: usually a few tiles of the chip,
  // sometimes with a repeat, the sender, a tile off the chip, nothing, or almost every tile.
  std::vector<std::uint16_t> receivers(std::uint16_t sender) {
    std::vector<std::uint16_t> list;
    // One list in sixteen is empty, a receiver set multicast must refuse.
    if (one_in(16)) return list;
    if (one_in(200)) {
      for (std::uint16_t tile = 0; tile < 1472; ++tile) {
        if (tile != sender) list.push_back(tile);
      }
      // The shuffle draws from engine_ itself, so the list stays reproducible from the seed; the
      // resize keeps 1 to 1471 tiles.
      std::shuffle(list.begin(), list.end(), engine_);
      list.resize(1 + below(list.size()));
    } else {
      list.resize(1 + below(4));
      for (std::uint16_t& tile : list) {
        tile = one_in(8) ? logical_tile() : static_cast<std::uint16_t>(below(1472));
      }
    }
    // The list is never empty here, since both branches leave at least one tile, so a repeat can
    // always be picked.
    if (one_in(8)) list.push_back(list[below(list.size())]);
    // The sender is inserted before a random existing receiver, a set multicast must refuse.
    if (one_in(8))
      list.insert(list.begin() + static_cast<std::ptrdiff_t>(below(list.size())), sender);
    return list;
  }

 private:
  // A row of a plan between two tiles of the chip.
  PlanRow planner_row() {
    const auto sender = static_cast<std::uint16_t>(below(1472));
    // Adding 1 to 1471 and reducing modulo 1472 never returns the sender: sender 1471 with a draw
    // of 0 gives receiver 0.
    const auto receiver = static_cast<std::uint16_t>((sender + 1 + below(1471)) % 1472);
    const auto count = static_cast<std::uint32_t>(1 + below(4148));
    if (one_in(2)) {
      const Result<Plan> plan = chip().point_to_point(sender, receiver, count);
      // A refused plan gives an all-zero row, which row() callers treat like any other input.
      if (!plan) return {};
      if (one_in(2)) return plan->sender;
      if (one_in(3)) return plan->receiver;
      // The receiver row is made executable with the sender's physical tile as source. A refusal
      // gives an all-zero row.
      return finalize_point_receiver(plan->receiver, *chip().physical(sender)).value_or(PlanRow{});
    }
    const std::uint16_t receivers[] = {receiver};
    const Result<MulticastPlan> plan = chip().multicast(
        sender, receivers, count, static_cast<std::uint32_t>(below(one_in(2) ? 64 : 3000)));
    if (!plan) return {};
    return one_in(2) ? plan->sender : plan->receivers[0];
  }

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
  // Six argument slots are all the Call struct has, so longer calls fail to compile.
  static_assert(sizeof...(Args) <= 6);
  // Every argument converts to int64_t, so unsigned 32-bit values print unchanged and signed ones
  // keep their sign.
  return Call{op, {static_cast<std::int64_t>(args)...}, sizeof...(Args), {}};
}

template <class... Args>
Call call_with(std::string_view op, std::span<const Word> words, Args... args) {
  Call call = call_of(op, args...);
  call.words = words;
  return call;
}

std::ostream& operator<<(std::ostream& out, const Call& call) {
  out << call.op << '(';
  for (std::size_t i = 0; i < call.arg_count; ++i) {
    const std::int64_t arg = call.args[i];
    out << (i == 0 ? "" : ", ");
    // Arguments above 255 print in hex; smaller and negative ones print in decimal. std::dec
    // restores the stream for later output.
    if (arg > 255) {
      out << "0x" << std::hex << arg << std::dec;
    } else {
      out << arg;
    }
  }
  out << ')';
  if (!call.words.empty()) {
    out << " with";
    // At most 64 words are listed, then the full count, so a multicast to 1471 receivers still
    // gives a short message.
    const std::size_t shown = std::min<std::size_t>(call.words.size(), 64);
    for (std::size_t i = 0; i < shown; ++i) out << ' ' << hex_word(call.words[i]);
    if (shown < call.words.size()) out << " ... (" << call.words.size() << " words)";
  }
  return out;
}

std::string words_text(std::span<const Word> words) {
  std::string text;
  // Each word gets a leading space, so the text can follow a label directly.
  for (const Word word : words) text += ' ' + hex_word(word);
  return text;
}

void expect_words(std::span<const Word> got, std::span<const Word> want, const Call& call,
                  std::string_view what) {
  // ranges::equal compares lengths too, so a missing or extra word fails as well.
  if (!std::ranges::equal(got, want)) {
    ADD_FAILURE() << call << ": " << what << "\n  got: " << words_text(got)
                  << "\n want: " << words_text(want);
  }
}

// The error of the first test that fails, in the order an operation makes its tests; nothing
// when every test passes.
std::optional<ExchangeError> first_refusal(
    std::initializer_list<std::pair<bool, ExchangeError>> tests) {
  for (const auto& [fails, error] : tests) {
    // The first set flag decides. The list's order is therefore the order in which the operation's
    // own tests are expected to run.
    if (fails) return error;
  }
  return std::nullopt;
}

// The single error every host packet refusal is expected to give.
const ExchangeError HOST_PACKET = ExchangeError::host_packet();
constexpr ExchangeError schedule(C context) {
  return ExchangeError::schedule(context);
}

// Requires `got` to succeed when `refusal` is empty and to fail with exactly `refusal`
// otherwise. Returns whether it succeeded, so that the caller goes on to read the value.
template <class T>
bool expect_outcome(const Result<T>& got, const std::optional<ExchangeError>& refusal,
                    const Call& call) {
  // With no refusal expected, the result tells the caller whether the value may be read.
  if (!refusal) {
    if (!got) ADD_FAILURE() << call << " failed with " << got.error() << "; want success";
    return got.has_value();
  }
  if (got) {
    ADD_FAILURE() << call << " succeeded; want " << *refusal;
  } else if (got.error() != *refusal) {
    ADD_FAILURE() << call << " failed with " << got.error() << "; want " << *refusal;
  }
  // When a refusal is expected this always returns false, even after an unexpected success, so
  // callers never check the fields of a value they did not predict.
  return false;
}

// Runs `body` for each iteration with the test's own generator and stops at the first iteration
// that fails, naming it and the options that repeat it.
template <class Body>
void run(Body body) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  // The generator is built once per test and carries over between iterations, so iteration i
  // depends on every earlier draw of the same test.
  Gen gen(seed, test->name());
  for (std::uint64_t iteration = 0; iteration < iterations; ++iteration) {
    body(gen);
    if (::testing::Test::HasFailure()) {
      // --iterations=iteration + 1 makes a rerun stop right after the failing iteration, since the
      // same seed and test name replay the same draws.
      ADD_FAILURE() << "first failure in iteration " << iteration << "; repeat with --seed=" << seed
                    << " --iterations=" << iteration + 1
                    << " --gtest_filter=" << test->test_suite_name() << '.' << test->name();
      return;
    }
  }
}

// ---- Reading words back ---------------------------------------------------------------------

// A field of a word: `width` bits from bit `shift`.
struct Field {
  const char* name;
  unsigned shift;
  unsigned width;

  constexpr Word mask() const {
    // The mask is built in 64 bits, so a 32-bit-wide field does not overflow the shift. For
    // example, shift 21 and width 6 give 0x07E00000.
    return static_cast<Word>(((std::uint64_t{1} << width) - 1) << shift);
  }
  // get returns the field's bits shifted down to bit 0.
  constexpr std::uint32_t get(Word word) const { return (word & mask()) >> shift; }
};

// A field and the value it must hold. A value too wide for its field can never be read back.
struct FieldValue {
  template <class V>
  FieldValue(Field f, V v) : field{f}, value{static_cast<std::uint64_t>(v)} {}
  Field field;
  std::uint64_t value;
};

// Instruction fields.
constexpr Field REGISTER{"register (bits 20-23)", 20, 4};
constexpr Field LOW_REGISTER{"register (bits 16-19)", 16, 4};
constexpr Field DELTA{"delta", 12, 4};
constexpr Field WORD_OFFSET{"word offset", 0, 12};
constexpr Field SETZI_IMMEDIATE{"immediate", 0, 20};
constexpr Field SPECIAL{"special register", 0, 8};
constexpr Field ADD_IMMEDIATE{"immediate", 0, 16};
constexpr Field AND_IMMEDIATE{"immediate", 0, 12};
constexpr Field TARGET{"target word address", 0, 19};
// The 6-bit count holds the word count less one, so a send carries 1 to 64 words.
constexpr Field SEND_COUNT{"count_minus_one", 21, 6};
// The 18-bit base holds a word address, so a send reaches byte addresses up to 4 * 0x3FFFF =
// 0xFFFFC.
constexpr Field SEND_BASE{"base_word", 3, 18};
constexpr Field SEND_DIRECTION{"direction", 0, 3};
// Together with SEND_COUNT's six low bits this gives send_off a 12-bit count less one, so it
// carries 1 to 4096 words.
constexpr Field SEND_OFF_HIGH{"count_minus_one bits 6-11", 14, 6};
constexpr Field SEND_OFF_BASE{"base_word", 3, 11};
// The 19-bit field holds the advance less one, so a plain delay advances 1 to 524288 cycles.
constexpr Field DELAY_CYCLES{"cycles", 0, 19};
constexpr Field PIC_A{"a", 19, 7};
constexpr Field PIC_B{"b", 18, 1};
constexpr Field PIC_C{"c", 0, 18};
constexpr Field XPIC_A{"a", 14, 12};
constexpr Field XPIC_B{"b", 13, 1};
constexpr Field XPIC_C{"c", 0, 13};
// Host packet header fields.
constexpr Field SIZE_CLASS{"size class", 29, 1};
// The tile number's eleven bits are split: bits 1-10 here and bit 0 in TILE_LOW.
constexpr Field TILE_HIGH{"tile bits 1-10", 16, 10};
constexpr Field TILE_LOW{"tile bit 0", 15, 1};
constexpr Field EXCHANGE_ADDRESS{"exchange address", 0, 9};
// word1 repeats the tile's bit 0 in its top bit.
constexpr Field WORD1_TILE_LOW{"tile bit 0", 31, 1};
constexpr Field HOST_ADDRESS{"host address", 4, 27};
// Four bits cannot hold 16, the unit count of a 1024-byte Long packet; expect_header_word1 expects
// 0 there instead.
constexpr Field LENGTH{"length", 0, 4};

// Requires each field of `word` to hold its value and every other bit to be as in `fixed`.
void expect_fields(Word word, Word fixed, std::initializer_list<FieldValue> fields,
                   const Call& call, std::string_view what) {
  // outside starts with every bit set and loses each field's bits. Whatever remains must equal
  // `fixed` exactly, so `fixed` must have no bits inside the listed fields.
  Word outside = ~Word{0};
  for (const auto& [field, value] : fields) {
    outside &= ~field.mask();
    // Each field is checked and reported on its own, so one bad word can give several failures.
    if (field.get(word) != value) {
      ADD_FAILURE() << call << ": " << what << ' ' << hex_word(word) << ": " << field.name
                    << " reads " << field.get(word) << ", want " << value;
    }
  }
  if ((word & outside) != fixed) {
    ADD_FAILURE() << call << ": " << what << ' ' << hex_word(word) << ": fixed bits "
                  << hex_word(word & outside) << ", want " << hex_word(fixed);
  }
}

void expect_send(Word word, std::uint64_t count_minus_one, std::uint64_t direction_code,
                 std::uint64_t base_word, const Call& call, std::string_view what) {
  expect_fields(
      word, SEND_OPCODE,
      {{SEND_COUNT, count_minus_one}, {SEND_BASE, base_word}, {SEND_DIRECTION, direction_code}},
      call, what);
}

void expect_send_off(Word word, std::uint64_t count_minus_one, std::uint64_t direction_code,
                     std::uint64_t base_word, const Call& call, std::string_view what) {
  // The 12-bit count is split: 100 words less one is 99, giving 35 in the low six bits and 1 in
  // the high ones.
  expect_fields(word, SEND_OFF_OPCODE,
                {{SEND_COUNT, count_minus_one & 63},
                 {SEND_OFF_HIGH, count_minus_one >> 6},
                 {SEND_OFF_BASE, base_word},
                 {SEND_DIRECTION, direction_code}},
                call, what);
}

// A send to the host (direction code 3) of `words` words from the word holding a byte address.
void expect_host_send(Word word, std::uint64_t words, std::uint64_t byte_address, const Call& call,
                      std::string_view what) {
  // A word count of 2 gives a count field of 1, and byte address 0x50160 gives base word 0x14058.
  expect_send(word, words - 1, 3, byte_address / 4, call, what);
}

void expect_setzi(Word word, std::uint64_t reg, std::uint64_t immediate, const Call& call,
                  std::string_view what) {
  expect_fields(word, 0x19000000, {{REGISTER, reg}, {SETZI_IMMEDIATE, immediate}}, call, what);
}

// The put-special word that copies register 8 into `special`.
void expect_put_special(Word word, std::uint64_t special, const Call& call, std::string_view what) {
  // The register field is fixed at 8, so only the special register number varies.
  expect_fields(word, 0x43008000, {{REGISTER, 8}, {SPECIAL, special}}, call, what);
}

// SYNC_ALL_INSTRUCTION, then 1600 into special register 160 through register 8.
void expect_local_completion(std::span<const Word> words, const Call& call) {
  // ASSERT_EQ returns only from this helper, so a wrong length skips the three word checks.
  ASSERT_EQ(words.size(), 3u) << call;
  EXPECT_EQ(Hex{words[0]}, Hex{SYNC_ALL_INSTRUCTION}) << call;
  expect_setzi(words[1], 8, 1600, call, "completion setzi");
  expect_put_special(words[2], 160, call, "completion put");
}

// ---- Timing ---------------------------------------------------------------------------------

bool is_delay(Word word) {
  return (word & 0xFFF80000) == 0x40A00000;
}
bool is_pic(Word word) {
  return (word & 0xFC000000) == 0x60000000;
}
bool is_xpic(Word word) {
  return (word & 0xFC000000) == 0x64000000;
}
bool is_send_off(Word word) {
  // LONG_OPCODE_MASK compares the same bits for both send forms, so no word is both a send and a
  // send_off form.
  return (word & LONG_OPCODE_MASK) == SEND_OFF_OPCODE;
}
bool is_send(Word word) {
  return (word & LONG_OPCODE_MASK) == SEND_OPCODE;
}

// The cycles by which a word advances a tile's timeline, read from its fields.
std::uint32_t advance_of(Word word) {
  // A delay's field holds its advance less one. The longer send_off form is tried before the plain
  // send.
  if (is_delay(word)) return DELAY_CYCLES.get(word) + 1;
  if (is_pic(word)) return PIC_A.get(word) + 1;
  if (is_xpic(word)) return XPIC_A.get(word) + 1;
  // For the send_off form, high 1 and low 35 give (1 << 6 | 35) + 1 = 100 cycles.
  if (is_send_off(word)) return (SEND_OFF_HIGH.get(word) << 6 | SEND_COUNT.get(word)) + 1;
  if (is_send(word)) return SEND_COUNT.get(word) + 1;
  // Any other word advances nothing, so horizon counts only the five timed classes.
  return 0;
}

// The field that holds a delay's advance less one, for the three delay kinds.
std::optional<Field> advance_field(Word word) {
  if (is_delay(word)) return DELAY_CYCLES;
  if (is_pic(word)) return PIC_A;
  if (is_xpic(word)) return XPIC_A;
  // Sends have no advance field of their own, so set_instruction_advance must refuse them.
  return std::nullopt;
}

std::uint64_t horizon(std::span<const Word> words) {
  std::uint64_t total = 0;
  // The sum is taken in 64 bits: 8192 delays of the largest advance, 8192 * 524288, reach exactly
  // 2^32 without wrapping.
  for (const Word word : words) total += advance_of(word);
  return total;
}

// ---- Rows -----------------------------------------------------------------------------------

// Requires a return word, and only zeros after it.
void expect_row_end(const PlanRow& row, const Call& call) {
  // end is the first return word; the words after it must all be zero.
  const auto end = std::ranges::find(row, RETURN_WORD);
  if (end == row.end()) {
    ADD_FAILURE() << call << ": row without return word:" << words_text(row);
    return;
  }
  if (!std::all_of(end + 1, row.end(), [](Word word) { return word == 0; })) {
    ADD_FAILURE() << call << ": words after the return word:" << words_text(row);
  }
}

// A sender row whose send is issued at cycle `start`: the send of the first min(count, 64)
// words from word 0 in `send_direction`, a send_off form for the rest in `rest_direction`, and a
// horizon of max(6, start + count).
void expect_sender_row(const PlanRow& row, std::uint64_t start, std::uint32_t count,
                       std::uint32_t send_direction, std::uint32_t rest_direction,
                       const Call& call) {
  EXPECT_EQ(Hex{row[0]}, Hex{ROW_ENTRY_WORD}) << call;
  // This is the index of the first send, or row.size() when there is none.
  const auto send = static_cast<std::size_t>(std::ranges::find_if(row, is_send) - row.begin());
  ASSERT_LT(send, row.size()) << call << ": sender row without send:" << words_text(row);
  // The advances before the send give the cycle on which it is issued.
  EXPECT_EQ(horizon(std::span(row).first(send)), start)
      << call << ": send not issued at the start cycle:" << words_text(row);
  // The send carries the first min(count, 64) words from word 0.
  expect_send(row[send], std::min(count, 64u) - 1, send_direction, 0, call, "send");
  // A send in the last slot has no word after it; 0 is no send_off form.
  const Word next = send + 1 < row.size() ? row[send + 1] : 0;
  if (count > 64) {
    // count - 65 is the rest's count less one: count 100 leaves 36 words, written as 35.
    expect_send_off(next, count - 65, rest_direction, 0, call, "send_off form");
  } else {
    EXPECT_FALSE(is_send_off(next)) << call << ": send_off form for " << count << " words";
  }
  // Exactly one plain send per row, so patch_sender_address has one word to patch.
  EXPECT_EQ(std::ranges::count_if(row, is_send), 1) << call << words_text(row);
  expect_row_end(row, call);
  // The horizon is at least 6 even when start + count is smaller.
  EXPECT_EQ(horizon(row), std::max<std::uint64_t>(6, start + count)) << call << words_text(row);
}

// An executable receiver row: its first XPIC delay ends at the receive cycle and names the
// source tile, one PIC delay opens the receive window (`window` in its c field), and the row's
// horizon is receive cycle + 58 + phase + count.
void expect_receiver_row(const PlanRow& row, std::uint32_t receive_cycle, std::uint32_t source,
                         std::uint32_t count, std::uint32_t phase, std::uint32_t window,
                         const Call& call) {
  EXPECT_EQ(Hex{row[0]}, Hex{ROW_ENTRY_WORD}) << call;
  // The c field names the source tile, which finalize_point_receiver writes into this word.
  expect_fields(row[1], 0x64000000, {{XPIC_A, receive_cycle}, {XPIC_B, 0}, {XPIC_C, source}}, call,
                "first XPIC delay");
  // Exactly one PIC delay is allowed, since patch_receiver_address patches the first one it finds.
  EXPECT_EQ(std::ranges::count_if(row, is_pic), 1) << call << words_text(row);
  const auto pic = std::ranges::find_if(row, is_pic);
  if (pic != row.end()) {
    EXPECT_EQ(PIC_C.get(*pic), window) << call << words_text(row);
  }
  expect_row_end(row, call);
  // For example, receive cycle 112, phase 4 and 10 words give a horizon of 184.
  EXPECT_EQ(horizon(row), std::uint64_t{receive_cycle} + 58 + phase + count)
      << call << words_text(row);
}

std::uint32_t receiver_phase(std::uint32_t physical) {
  // Two cycles for each group of 64 physical tiles: physical tile 130 gives (130 >> 6) * 2 = 4.
  return (physical >> 6) * 2;
}

// Requires every word but `index` to be unchanged, and the bits of `kept` of that one too.
void expect_only_changed(const PlanRow& row, const PlanRow& before, std::size_t index, Word kept,
                         const Call& call) {
  for (std::size_t i = 0; i < row.size(); ++i) {
    // Only the `kept` bits of the patched word are compared; every other word must match in full.
    const Word mask = i == index ? kept : ~Word{0};
    if ((row[i] & mask) != (before[i] & mask)) {
      ADD_FAILURE() << call << ": word " << i << " changed from " << hex_word(before[i]) << " to "
                    << hex_word(row[i]);
    }
  }
}

// ---- Host packets ---------------------------------------------------------------------------

bool window_slot(std::uint32_t tile_address) {
  // The accepted slots run from 0x50000 to 0x53FE0, each 32-byte aligned.
  return tile_address >= 0x50000 && tile_address < 0x54000 && tile_address % 32 == 0;
}

// Word1 of every header: tile bit 0, the host address in the class's units and the length.
void expect_header_word1(Word word1, std::uint16_t tile, std::uint32_t host_offset,
                         std::uint32_t bytes, const Call& call) {
  // Long packets count the host address and the length in 64-byte units, Short ones in 4-byte
  // units. 60 bytes give length 15, 128 give 2, and 1024 give 0, since 16 does not fit four bits.
  const bool is_long = bytes >= 64;
  const unsigned shift = is_long ? 6 : 2;
  const std::uint32_t length = is_long && bytes == 1024 ? 0 : bytes >> shift;
  expect_fields(
      word1, 0,
      {{WORD1_TILE_LOW, tile & 1}, {HOST_ADDRESS, host_offset >> shift}, {LENGTH, length}}, call,
      "word1");
}

void expect_host_to_tile_header(const HostPacketHeader& header, std::uint16_t tile,
                                std::uint32_t tile_address, std::uint32_t host_offset,
                                std::uint32_t bytes, bool stream_end, const Call& call) {
  // The exchange address is the slot index, so 0x53FE0 gives 511. stream_end selects which of two
  // fixed patterns word0 must show.
  expect_fields(header.word0, stream_end ? 0xCC000200 : 0xC0000200,
                {{SIZE_CLASS, bytes >= 64},
                 {TILE_HIGH, tile >> 1},
                 {TILE_LOW, tile & 1},
                 {EXCHANGE_ADDRESS, (tile_address - 0x50000) / 32}},
                call, "host-to-tile word0");
  expect_header_word1(header.word1, tile, host_offset, bytes, call);
}

void expect_tile_to_host_header(const HostPacketHeader& header, std::uint16_t tile,
                                std::uint32_t host_offset, std::uint32_t bytes, const Call& call) {
  // A tile-to-host header names no exchange address, so those bits fall under the fixed pattern.
  expect_fields(header.word0, 0x80000000,
                {{SIZE_CLASS, bytes >= 64}, {TILE_HIGH, tile >> 1}, {TILE_LOW, tile & 1}}, call,
                "tile-to-host word0");
  expect_header_word1(header.word1, tile, host_offset, bytes, call);
}

void expect_zero_byte_read_header(const HostPacketHeader& header, std::uint16_t tile,
                                  std::uint32_t tile_address, const Call& call) {
  // The size class bit is not listed here, so it must match the fixed pattern too. word1 carries
  // only the tile's bit 0.
  expect_fields(header.word0, 0xCC000200,
                {{TILE_HIGH, tile >> 1},
                 {TILE_LOW, tile & 1},
                 {EXCHANGE_ADDRESS, (tile_address - 0x50000) / 32}},
                call, "zero-byte read word0");
  expect_fields(header.word1, 0, {{WORD1_TILE_LOW, tile & 1}}, call, "zero-byte read word1");
}

// The class that carries `bytes` from `host_offset`, if either does.
std::optional<HostPacketSize> size_class(std::uint32_t host_offset, std::uint32_t bytes) {
  // Short means 4 to 60 bytes, whole words, from a 4-aligned offset.
  if (bytes >= 4 && bytes <= 60 && bytes % 4 == 0 && host_offset % 4 == 0) {
    return HostPacketSize::Short;
  }
  // Long means 64 to 1024 bytes in 64-byte steps from a 64-aligned offset. 1028 bytes, or 64 bytes
  // at offset 4, fit neither class.
  if (bytes >= 64 && bytes <= 1024 && bytes % 64 == 0 && host_offset % 64 == 0) {
    return HostPacketSize::Long;
  }
  return std::nullopt;
}

// Whether a data header can carry `bytes` from `host_offset`: a size class and a host address
// within the 27 bits of word1.
bool encodable(std::uint32_t host_offset, std::uint32_t bytes) {
  const std::optional<HostPacketSize> size = size_class(host_offset, bytes);
  if (!size) return false;
  // A Long offset shifted by 6 is always below 2^26, so only a Short offset at 0x20000000 or above
  // fails.
  return (host_offset >> (*size == HostPacketSize::Long ? 6 : 2)) < (1u << 27);
}

// Requires the chunks to cut `bytes` from the two addresses in transfer order: contiguous, none
// crossing a host page, Long (a multiple of 64, at most long_max_bytes rounded down to 64) from a
// 64-byte aligned offset, otherwise 32 bytes or the 1 to 60 left before a page end or the end.
// Returns the bytes the chunks leave out.
std::uint64_t expect_chunks(std::span<const HostTransferChunk> chunks, std::uint32_t tile_address,
                            std::uint32_t host_offset, std::uint32_t bytes,
                            std::uint32_t long_max_bytes, const Call& call) {
  std::uint64_t tile = tile_address;
  std::uint64_t host = host_offset;
  std::uint64_t left = bytes;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const HostTransferChunk& chunk = chunks[i];
    // available stops at the next 4096-byte host page boundary.
    const std::uint64_t available = std::min<std::uint64_t>(left, 4096 - host % 4096);
    std::uint64_t want = 0;
    if (host % 64 == 0 && available >= 64) {
      // For example, host offset 0xFC0 with 200 bytes left gives 64 bytes up to the page end. Then
      // 0x1000 with 136 left gives 128, and 0x1080 with 8 left gives a Short chunk of 8.
      want = std::min<std::uint64_t>(available, long_max_bytes) & ~std::uint64_t{63};
    } else {
      // An unaligned offset with more than 60 bytes left gives a 32-byte chunk: offset 4 with 100
      // bytes left gives 32.
      want = available <= 60 ? available : 32;
    }
    if (chunk.tile_address != tile || chunk.host_offset != host || chunk.bytes != want) {
      ADD_FAILURE() << call << ": chunk " << i << " is " << chunk << "; want tile address " << tile
                    << ", host offset " << host << ", " << want << " bytes";
      // The check stops at the first wrong chunk, so one mistake is reported once instead of in
      // every chunk after it.
      return left;
    }
    tile += want;
    host += want;
    left -= want;
  }
  // What is left uncovered after the last chunk; callers that plan to the end require 0.
  return left;
}

// ---- Scalar instructions --------------------------------------------------------------------

// Requires a validating encoder to refuse with `context` exactly when its operands do not fit,
// and otherwise to give `fixed` with each operand in its field.
void expect_encoder(const Result<Word>& got, bool fits, C context, Word fixed,
                    std::initializer_list<FieldValue> fields, const Call& call) {
  // The word's fields are read only after a success that was expected.
  if (expect_outcome(got, first_refusal({{!fits, schedule(context)}}), call)) {
    expect_fields(*got, fixed, fields, call, "word");
  }
}

TEST(Robustness, ScalarEncoders) {
  run([](Gen& g) {
    // Each register operand must be below 16 to fit its 4-bit field.
    const auto registers_fit = [](std::initializer_list<std::uint8_t> regs) {
      return std::ranges::all_of(regs, [](std::uint8_t reg) { return reg < 16; });
    };
    {
      const std::uint8_t reg = g.reg();
      // The checked form refuses a register of 16 or more instead of truncating it.
      expect_encoder(counted(encode_br_m(reg)), reg < 16, C::branch_register, 0x43000000,
                     {{REGISTER, reg}}, call_of("encode_br_m", reg));
      // The unchecked form places the register unmasked.
      EXPECT_EQ(Hex{counted(br_m(reg))}, Hex{0x43000000 | Word{reg} << 20}) << int{reg};
    }
    {
      const std::uint8_t reg = g.reg();
      const std::uint32_t immediate = g.u32({0xFFFFF, 0x100000});
      // The immediate must fit 20 bits, 0 to 0xFFFFF.
      expect_encoder(counted(encode_setzi_m(reg, immediate)), reg < 16 && immediate < 0x100000,
                     C::setzi_operand, 0x19000000, {{REGISTER, reg}, {SETZI_IMMEDIATE, immediate}},
                     call_of("encode_setzi_m", reg, immediate));
      EXPECT_EQ(Hex{counted(setzi_m(reg, immediate))},
                Hex{0x19000000 | Word{reg} << 20 | immediate})
          << int{reg} << ", " << immediate;
    }
    {
      const std::uint8_t special = g.number<std::uint8_t>({255});
      const std::uint8_t reg = g.reg();
      expect_encoder(counted(encode_put_special_m(special, reg)), reg < 16, C::put_source_register,
                     0x43008000, {{REGISTER, reg}, {SPECIAL, special}},
                     call_of("encode_put_special_m", special, reg));
      // With the register fixed at 8 there is no operand to refuse, so the word is checked
      // directly.
      expect_fields(counted(put_special_from_m8(special)), 0x43008000,
                    {{REGISTER, 8}, {SPECIAL, special}}, call_of("put_special_from_m8", special),
                    "word");
    }
    {
      const std::uint8_t data = g.reg(), base = g.reg(), delta = g.reg();
      const std::uint16_t offset = g.number<std::uint16_t>({4095, 4096});
      // The load and the store share operands, limits and fields, and differ only in their fixed
      // bits and error.
      const bool fits = registers_fit({data, base, delta}) && offset < 4096;
      const std::initializer_list<FieldValue> fields = {
          {REGISTER, base}, {LOW_REGISTER, data}, {DELTA, delta}, {WORD_OFFSET, offset}};
      expect_encoder(counted(encode_ld32_m_immediate(data, base, delta, offset)), fits,
                     C::ld32_operand, 0x01000000, fields,
                     call_of("encode_ld32_m_immediate", data, base, delta, offset));
      expect_encoder(counted(encode_st32_m_immediate(data, base, delta, offset)), fits,
                     C::st32_operand, 0x4F000000, fields,
                     call_of("encode_st32_m_immediate", data, base, delta, offset));
    }
    {
      const std::uint8_t destination = g.reg(), source = g.reg();
      // The near values straddle both ends of the signed 16-bit range: 32767/32768, and 0xFFFF8000
      // (-32768) against 0xFFFF7FFF (-32769).
      const auto immediate = static_cast<std::int32_t>(
          g.u32({32767, 32768, 0xFFFF8000, 0xFFFF7FFF, 0x7FFFFFFF, 0x80000000}));
      const Call call = call_of("encode_add_m_immediate", destination, source, immediate);
      const Result<Word> got = counted(encode_add_m_immediate(destination, source, immediate));
      // The immediate is tested before the registers, so a call with both out of range expects the
      // immediate's error.
      const auto refusal = first_refusal(
          {{immediate < -32768 || immediate > 32767, schedule(C::add_immediate_operand)},
           {!registers_fit({destination, source}), schedule(C::add_register_operand)}});
      if (expect_outcome(got, refusal, call)) {
        expect_fields(*got, 0x22000000,
                      {{REGISTER, source},
                       {LOW_REGISTER, destination},
                       {ADD_IMMEDIATE, static_cast<std::uint16_t>(immediate)}},
                      call, "word");
      }
    }
    {
      const std::uint8_t destination = g.reg(), source = g.reg();
      const std::uint16_t immediate = g.number<std::uint16_t>({4095, 4096});
      expect_encoder(counted(encode_and_m_immediate(destination, source, immediate)),
                     registers_fit({destination, source}) && immediate < 4096, C::and_operand,
                     0x42000000,
                     {{REGISTER, source}, {LOW_REGISTER, destination}, {AND_IMMEDIATE, immediate}},
                     call_of("encode_and_m_immediate", destination, source, immediate));
    }
    {
      const std::uint8_t reg = g.reg();
      const std::uint32_t target = g.u32({0x1FFFFC, 0x200000, 0x4C100});
      // The target is a byte address, 4-aligned and below 0x200000, stored as its word address:
      // 0x1FFFFC is stored as 0x7FFFF.
      const bool fits = reg < 16 && target % 4 == 0 && target < 0x200000;
      const std::initializer_list<FieldValue> fields = {{REGISTER, reg}, {TARGET, target / 4}};
      expect_encoder(counted(encode_brz_m_immediate(reg, target)), fits, C::brz_operand, 0x13000000,
                     fields, call_of("encode_brz_m_immediate", reg, target));
      expect_encoder(counted(encode_call_m_immediate(reg, target)), fits, C::call_operand,
                     0x18000000, fields, call_of("encode_call_m_immediate", reg, target));
    }
  });
}

// ---- Timed instructions ---------------------------------------------------------------------

// Words whose horizon lies around 2^32: about 8192 plain delays of the largest advance, mixed
// with other words.
std::vector<Word> words_near_horizon_limit(Gen& g) {
  // Each delay advances 2^19 cycles, so 8191 to 8193 of them sum to just below, at, or above 2^32.
  // The random words and the final delay then push the total either side of UINT32_MAX.
  std::vector<Word> words(8191 + g.below(3), delay(0x7FFFF));
  const std::vector<Word> more = g.words(8);
  words.insert(words.end(), more.begin(), more.end());
  words.push_back(delay(g.u32({0x7FFFF})));
  // The swap moves the last delay, or whatever word lands last, to a random position, so the sum
  // does not depend on word order.
  std::swap(words[g.below(words.size())], words.back());
  return words;
}

TEST(Robustness, TimedWords) {
  run([](Gen& g) {
    {
      const std::uint32_t count_minus_one = g.u32({63, 64}), dir = g.u32({7, 8}),
                          base = g.u32({0x3FFFF, 0x40000});
      const Call call = call_of("encode_send", count_minus_one, dir, base);
      const Result<Word> got = counted(encode_send(count_minus_one, dir, base));
      // The limits are a 6-bit count, a 3-bit direction and an 18-bit base.
      const bool fits = count_minus_one <= 63 && dir <= 7 && base <= 0x3FFFF;
      if (expect_outcome(got, first_refusal({{!fits, schedule(C::send_instruction_operand)}}),
                         call)) {
        expect_send(*got, count_minus_one, dir, base, call, "send");
        EXPECT_EQ(instruction_advance(*got), count_minus_one + 1) << call;
      }
    }
    // The unchecked timed words keep the low bits of each operand, and their advance is the one
    // their count field gives.
    {
      const std::uint32_t count_minus_one = g.u32({4095, 4096}), dir = g.u32({7, 8}),
                          base = g.u32({0x7FF, 0x800});
      const Call call = call_of("send_off", count_minus_one, dir, base);
      const Word word = counted(send_off(count_minus_one, dir, base));
      // The unchecked form keeps 12 bits of count, 3 of direction and 11 of base.
      expect_send_off(word, count_minus_one & 0xFFF, dir & 7, base & 0x7FF, call, "send_off");
      EXPECT_EQ(counted(instruction_advance(word)), (count_minus_one & 0xFFF) + 1) << call;
    }
    {
      const std::uint32_t cycles = g.u32({0x7FFFF, 0x80000});
      const Call call = call_of("delay", cycles);
      const Word word = counted(delay(cycles));
      expect_fields(word, 0x40A00000, {{DELAY_CYCLES, cycles & 0x7FFFF}}, call, "delay");
      EXPECT_EQ(counted(instruction_advance(word)), (cycles & 0x7FFFF) + 1) << call;
    }
    {
      const std::uint32_t a = g.u32({127, 128}), b = g.u32(), c = g.u32({0x3FFFF, 0x40000});
      const Call call = call_of("delay_pic", a, b, c);
      const Word word = counted(delay_pic(a, b, c));
      expect_fields(word, 0x60000000, {{PIC_A, a & 127}, {PIC_B, b & 1}, {PIC_C, c & 0x3FFFF}},
                    call, "PIC delay");
      EXPECT_EQ(counted(instruction_advance(word)), (a & 127) + 1) << call;
    }
    {
      const std::uint32_t a = g.u32({4095, 4096}), b = g.u32(), c = g.u32({0x1FFF, 0x2000});
      const Call call = call_of("delay_xpic", a, b, c);
      const Word word = counted(delay_xpic(a, b, c));
      expect_fields(word, 0x64000000, {{XPIC_A, a & 4095}, {XPIC_B, b & 1}, {XPIC_C, c & 0x1FFF}},
                    call, "XPIC delay");
      EXPECT_EQ(counted(instruction_advance(word)), (a & 4095) + 1) << call;
    }
    {
      const Word word = g.word();
      // Over any generated word, including words of no timed class with advance 0, the library's
      // reading must agree with advance_of.
      EXPECT_EQ(counted(instruction_advance(word)), advance_of(word)) << hex_word(word);
    }
    {
      Word word = g.one_in(2) ? g.timed_word() : g.word();
      const Word before = word;
      // The near values straddle the largest advances, 128, 4096 and 524288, that the PIC, XPIC
      // and plain delay fields can hold.
      const std::uint32_t advance = g.u32({0, 1, 128, 129, 4096, 4097, 524288, 524289});
      const Call call = call_of("set_instruction_advance", before, advance);
      const std::optional<Field> field = advance_field(before);
      // A field holding the advance less one allows advances up to 2^width: a PIC delay takes 128
      // but not 129.
      const std::uint64_t limit = !field ? 0 : std::uint64_t{1} << field->width;
      const Status got = counted(set_instruction_advance(word, advance));
      // A zero advance is refused first. A word of no delay kind has limit 0, but its overflow
      // flags stay false, so it reaches the not-a-delay error.
      const auto refusal = first_refusal(
          {{advance == 0, schedule(C::zero_event_advance)},
           {is_delay(before) && advance > limit, schedule(C::delay_advance_overflow)},
           {is_pic(before) && advance > limit, schedule(C::pic_delay_advance_overflow)},
           {is_xpic(before) && advance > limit, schedule(C::xpic_delay_advance_overflow)},
           {!field, schedule(C::first_event_not_a_delay)}});
      if (expect_outcome(got, refusal, call)) {
        EXPECT_EQ(instruction_advance(word), advance) << call;
        // Only the advance field may change; every other bit of the word must stay.
        EXPECT_EQ(Hex{word & ~field->mask()}, Hex{before & ~field->mask()}) << call;
      } else {
        EXPECT_EQ(Hex{word}, Hex{before}) << call << ": changed on failure";
      }
    }
    {
      // One draw in sixteen is built near 2^32 cycles so that the overflow refusal is reached.
      const std::vector<Word> words = g.one_in(16) ? words_near_horizon_limit(g) : g.words(12);
      const Call call = call_with("plan_event_cycles", words);
      const std::uint64_t total = horizon(words);
      const Result<std::uint32_t> got = counted(plan_event_cycles(words));
      if (expect_outcome(
              got, first_refusal({{total > UINT32_MAX, schedule(C::plan_event_horizon_overflow)}}),
              call)) {
        EXPECT_EQ(*got, total) << call;
      }
    }
  });
}

// ---- Plan program builder -------------------------------------------------------------------

// How append_scheduled_row refuses `row` when the builder holds `event_cycles` cycles.
std::optional<ExchangeError> append_refusal(const PlanRow& row, std::uint32_t event_cycles) {
  // end is the index of the first return word, or row.size() when there is none.
  const auto end = static_cast<std::size_t>(std::ranges::find(row, RETURN_WORD) - row.begin());
  // The body lies between the entry word and the return word. It is empty when the return word is
  // word 0 or missing.
  const std::span<const Word> body =
      end == 0 || end == row.size() ? std::span<const Word>{} : std::span(row).subspan(1, end - 1);
  const auto first_timed =
      std::ranges::find_if(body, [](Word word) { return advance_of(word) != 0; });
  const std::uint32_t first_advance = first_timed == body.end() ? 0 : advance_of(*first_timed);
  // Timing is checked only once the builder holds cycles; the first row appended is never refused
  // for it.
  const bool timed = event_cycles != 0;
  return first_refusal(
      {{row[0] != ROW_ENTRY_WORD, schedule(C::exchange_row_entry)},
       {end == row.size(), schedule(C::exchange_row_return)},
       {timed && first_timed == body.end(), schedule(C::exchange_row_no_timed_event)},
       {timed && first_advance <= event_cycles, schedule(C::overlapping_exchange_roles)},
       {timed && !advance_field(first_advance == 0 ? 0 : *first_timed),
        schedule(C::first_event_not_a_delay)}});
}

// Requires `words` to be `before` followed by the row's body, whose first timed word, once the
// builder held timed events, is shortened by `event_cycles` and otherwise unchanged.
void expect_appended(std::span<const Word> words, std::span<const Word> before, const PlanRow& row,
                     std::uint32_t event_cycles, const Call& call) {
  const auto end = std::ranges::find(row, RETURN_WORD);
  std::vector<Word> want(before.begin(), before.end());
  const std::size_t body_at = want.size();
  // The appended body excludes both the entry word and the return word.
  want.insert(want.end(), row.begin() + 1, end);
  const auto first_timed =
      std::find_if(want.begin() + static_cast<std::ptrdiff_t>(body_at), want.end(),
                   [](Word word) { return advance_of(word) != 0; });
  if (event_cycles != 0 && first_timed != want.end()) {
    // The first timed word is shortened by the cycles already held: a delay of advance 500 after
    // 200 held cycles becomes 300, stored as 299.
    const std::uint32_t rewritten = advance_of(*first_timed) - event_cycles;
    const Field field = *advance_field(*first_timed);
    *first_timed = (*first_timed & ~field.mask()) | (rewritten - 1) << field.shift;
  }
  expect_words(words, want, call, "program after the append");
}

TEST(Robustness, PlanProgramBuilder) {
  run([](Gen& g) {
    PlanProgramBuilder builder;
    // One to six rows; half come from next_row so that accepted appends are common.
    const std::uint64_t rows = 1 + g.below(6);
    for (std::uint64_t i = 0; i < rows; ++i) {
      const PlanRow row = g.one_in(2) ? g.next_row(builder.event_cycles()) : g.row();
      // The words are copied now, since the append may change the builder's own storage.
      const std::vector<Word> before(builder.words().begin(), builder.words().end());
      const std::uint32_t cycles = builder.event_cycles();
      const Call call = call_with("append_scheduled_row", row, cycles);
      const Status got = counted(builder.append_scheduled_row(row));
      if (expect_outcome(got, append_refusal(row, cycles), call)) {
        expect_appended(builder.words(), before, row, cycles, call);
      } else {
        expect_words(builder.words(), before, call, "program changed by a refused row");
        EXPECT_EQ(builder.event_cycles(), cycles) << call;
      }
      // Accepted or refused, the builder's count must match what plan_event_cycles reads from its
      // words.
      EXPECT_EQ(plan_event_cycles(builder.words()), builder.event_cycles()) << call;
    }

    const std::uint32_t cycles = builder.event_cycles();
    // The offsets straddle the plain delay's largest advance. static_cast<uint32_t>(-1) wraps to
    // cycles - 1, which is below cycles unless cycles is 0, when it becomes UINT32_MAX.
    const std::uint32_t horizon_wanted =
        g.one_in(4)
            ? g.u32()
            : cycles + g.pick<std::uint32_t>({0, 0, 1, 100, 524287, 524288, 524289, 1048577,
                                              UINT32_MAX - cycles, static_cast<std::uint32_t>(-1)});
    const std::vector<Word> before(builder.words().begin(), builder.words().end());
    const Call call = call_with("finish", before, horizon_wanted);
    // finish takes the builder as an rvalue, so the builder is not used after this call.
    const Result<std::vector<Word>> got = counted(std::move(builder).finish(horizon_wanted));
    if (expect_outcome(
            got,
            first_refusal({{horizon_wanted < cycles, schedule(C::plan_horizon_precedes_events)}}),
            call)) {
      const std::vector<Word>& program = *got;
      // A success must add at least the closing return word.
      ASSERT_GT(program.size(), before.size()) << call;
      expect_words(std::span(program).first(before.size()), before, call, "program before padding");
      EXPECT_EQ(Hex{program.back()}, Hex{RETURN_WORD}) << call;
      // Padding is every word between the appended rows and the final return word. It may be empty
      // when the horizon equals the held cycles.
      const auto padding =
          std::span(program).subspan(before.size(), program.size() - before.size() - 1);
      EXPECT_TRUE(std::ranges::all_of(padding, is_delay)) << call << words_text(padding);
      // The padded program must span exactly the requested horizon.
      EXPECT_EQ(plan_event_cycles(program), horizon_wanted) << call;
    }
  });
}

// ---- Topology and route timing --------------------------------------------------------------

TEST(Robustness, TopologyAndRouteTiming) {
  // The tile count is checked once, outside the iterations; every 1472 limit below rests on it.
  EXPECT_EQ(chip().tile_count(), 1472u);
  run([](Gen& g) {
    {
      const std::uint16_t logical = g.logical_tile();
      const Call call = call_of("physical", logical);
      const Result<std::uint16_t> got = counted(chip().physical(logical));
      // The topology's answer must agree with the standalone mapping rule wherever it succeeds.
      const std::uint16_t rule = counted(c600_logical_to_physical(logical));
      if (expect_outcome(got, first_refusal({{logical >= 1472, ExchangeError::tile(logical)}}),
                         call)) {
        EXPECT_EQ(*got, rule) << call;
        EXPECT_LT(*got, 1472) << call;
        // Bit 1 of the physical tile matches the parity of the logical one.
        EXPECT_EQ((*got >> 1) & 1, logical % 2) << call << ": lane bit";
      }
    }
    {
      // Tiles of the chip, or any numbers: only bits 0-10 count.
      const auto tile = [&g]() -> std::uint32_t {
        // Half the tiles are physical tiles of the chip and half are any 32-bit value.
        return g.one_in(2) ? *chip().physical(static_cast<std::uint16_t>(g.below(1472))) : g.u32();
      };
      const std::uint32_t source = tile(), destination = tile();
      // Bits above bit 10 are randomized so the checks below can require that the timing functions
      // ignore them.
      const std::uint32_t high_bits = static_cast<std::uint32_t>(g.bits()) & ~0x7FFu;
      const Call call = call_of("route timing", source, destination);
      const std::int32_t displacement = counted(route_displacement(source, destination));
      const std::uint32_t dir = counted(direction(source, destination));
      const std::int32_t mux = counted(time_to_mux(source, destination));
      // A displacement of zero or less gives direction 2.
      EXPECT_EQ(dir, displacement > 0 ? 1u : 2u) << call;
      EXPECT_EQ(counted(route_displacement(source ^ high_bits, destination)), displacement) << call;
      EXPECT_EQ(counted(time_to_mux(source, destination ^ high_bits)), mux) << call;
      EXPECT_EQ(counted(direction(source ^ high_bits, destination ^ high_bits)), dir) << call;
      // The ranges are required only when both low 11-bit values are below 1472.
      if ((source & 0x7FF) < 1472 && (destination & 0x7FF) < 1472) {
        EXPECT_TRUE(displacement >= -47 && displacement <= 47) << call << " -> " << displacement;
        EXPECT_TRUE(mux >= -78 && mux <= 112) << call << " -> " << mux;
      }
    }
    {
      const std::uint32_t count = g.word_count();
      // Counts from 1 to 4148 are valid; any other count gives a count error naming it.
      expect_outcome(counted(validate_count(count)),
                     first_refusal({{count == 0 || count > 4148, ExchangeError::count(count)}}),
                     call_of("validate_count", count));
    }
  });
}

// ---- Planners -------------------------------------------------------------------------------

TEST(Robustness, PointToPoint) {
  run([](Gen& g) {
    const std::uint16_t sender = g.logical_tile();
    // One draw in eight uses the sender again to reach the duplicate tile error.
    const std::uint16_t receiver = g.one_in(8) ? sender : g.logical_tile();
    const std::uint32_t count = g.word_count();
    const Call call = call_of("point_to_point", sender, receiver, count);
    const Result<Plan> got = counted(chip().point_to_point(sender, receiver, count));
    // The count is tested first, so count 0 with sender == receiver expects the count error.
    const auto refusal = first_refusal({{count == 0 || count > 4148, ExchangeError::count(count)},
                                        {sender == receiver, ExchangeError::duplicate_tile()},
                                        {sender >= 1472, ExchangeError::tile(sender)},
                                        {receiver >= 1472, ExchangeError::tile(receiver)}});
    if (!expect_outcome(got, refusal, call)) return;

    const std::uint16_t source = *chip().physical(sender);
    const std::uint16_t destination = *chip().physical(receiver);
    const std::uint32_t dir = direction(source, destination);
    // The first word reaches the receiver's multiplexer at cycle 112.
    const auto start = static_cast<std::uint64_t>(112 - time_to_mux(source, destination));
    // With time_to_mux 40, the send is issued at cycle 72 so that the first word reaches the
    // multiplexer at 112.
    expect_sender_row(got->sender, start, count, dir, dir, call);
    // Index 1 makes finalize_point_receiver patch word 1 of the executable row, its first XPIC
    // delay, whose c field must then name the source.
    EXPECT_EQ(got->receiver[0], 1u) << call << ": patch index";
    const Result<PlanRow> executable = finalize_point_receiver(got->receiver, source);
    ASSERT_TRUE(executable) << call << ": " << executable.error();
    // A point-to-point receive window is 0, where a multicast's is 0x14000.
    expect_receiver_row(*executable, 112, source, count, receiver_phase(destination), 0, call);
    EXPECT_TRUE(to_string(*got).starts_with("Plan { sender: [")) << call;
  });
}

// How multicast refuses its arguments, in the order of its tests.
std::optional<ExchangeError> multicast_refusal(std::uint16_t sender,
                                               std::span<const std::uint16_t> receivers,
                                               std::uint32_t count, std::uint32_t offset) {
  if (count == 0 || count > 4148) return ExchangeError::count(count);
  if (sender >= 1472) return ExchangeError::tile(sender);
  // Marking the sender first makes a sender among the receivers a receiver set error, like a
  // repeat or an off-chip tile.
  std::vector<bool> used(1472);
  used[sender] = true;
  for (const std::uint16_t receiver : receivers) {
    if (receiver >= 1472 || used[receiver]) return ExchangeError::receiver_set();
    used[receiver] = true;
  }
  // An empty set passes the loop above and is refused here, after the tile checks.
  if (receivers.empty()) return ExchangeError::receiver_set();
  const std::uint16_t source = *chip().physical(sender);
  std::int64_t earliest = INT64_MAX;
  std::int64_t latest = INT64_MIN;
  for (const std::uint16_t receiver : receivers) {
    const std::int64_t mux = time_to_mux(source, *chip().physical(receiver));
    earliest = std::min(earliest, mux);
    latest = std::max(latest, mux);
  }
  // start is the offset plus enough cycles to keep the earliest receiver's mux time at or above 0:
  // earliest -78 gives 78 + offset.
  const std::int64_t start = std::max<std::int64_t>(-earliest, 0) + offset;
  if (start > 4095) return schedule(C::multicast_start_cycle);
  // With earliest at or above 0, start equals the offset: latest 112 with offset 3983 receives at
  // 4095 and passes, while 3984 receives at 4096 and is refused.
  if (start + earliest < 0 || start + latest > 4095) return schedule(C::multicast_receive_cycle);
  return std::nullopt;
}

TEST(Robustness, Multicast) {
  run([](Gen& g) {
    const std::uint16_t sender = g.logical_tile();
    const std::vector<std::uint16_t> receivers = g.receivers(sender);
    const std::uint32_t count = g.word_count();
    const std::uint32_t offset = g.u32({0, 3983, 3984, 4095, 4096});
    // The receivers are copied into words only so that Call can show them.
    const std::vector<Word> listed(receivers.begin(), receivers.end());
    const Call call = call_with("multicast", listed, sender, count, offset);
    const Result<MulticastPlan> got = counted(chip().multicast(sender, receivers, count, offset));
    if (!expect_outcome(got, multicast_refusal(sender, receivers, count, offset), call)) return;

    const std::uint16_t source = *chip().physical(sender);
    std::vector<std::int32_t> mux(receivers.size());
    for (std::size_t i = 0; i < receivers.size(); ++i) {
      mux[i] = time_to_mux(source, *chip().physical(receivers[i]));
    }
    const std::uint32_t start =
        static_cast<std::uint32_t>(std::max(-*std::ranges::min_element(mux), 0)) + offset;
    // Several receivers take direction 3; the send_off form always does, as the 3 passed below
    // shows.
    const std::uint32_t dir =
        receivers.size() == 1 ? direction(source, *chip().physical(receivers[0])) : 3;
    expect_sender_row(got->sender, start, count, dir, 3, call);
    ASSERT_EQ(got->receivers.size(), receivers.size()) << call;
    for (std::size_t i = 0; i < receivers.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "receiver " << i << ", logical " << receivers[i]);
      const std::uint16_t destination = *chip().physical(receivers[i]);
      expect_receiver_row(got->receivers[i],
                          static_cast<std::uint32_t>(static_cast<std::int32_t>(start) + mux[i]),
                          source, count, receiver_phase(destination), 0x14000, call);
      // Checking stops at the first failing receiver, which keeps a large set from repeating one
      // failure.
      if (::testing::Test::HasFailure()) break;
    }
    if (receivers.size() < 8) {
      EXPECT_TRUE(to_string(*got).starts_with("MulticastPlan { sender: [")) << call;
    }
  });
}

// ---- Row patching ---------------------------------------------------------------------------

TEST(Robustness, RowPatching) {
  run([](Gen& g) {
    {
      const PlanRow before = g.row();
      const std::uint32_t address = g.u32({0xFFFFC, 0x100000, 0x52040, 0x52042});
      const Call call = call_with("patch_sender_address", before, address);
      // This is the index of the first send in the row, or row.size() when there is none.
      const auto send =
          static_cast<std::size_t>(std::ranges::find_if(before, is_send) - before.begin());
      PlanRow row = before;
      const Status got = counted(patch_sender_address(row, address));
      // An address that is unaligned or above 0xFFFFC, or a row with no send, gives the same
      // address error.
      const bool refused = address % 4 != 0 || address > 0xFFFFC || send == row.size();
      if (expect_outcome(got, first_refusal({{refused, ExchangeError::address(address)}}), call)) {
        // Only the base field of the first send may change.
        expect_only_changed(row, before, send, ~SEND_BASE.mask(), call);
        EXPECT_EQ(SEND_BASE.get(row[send]), address / 4) << call;
      } else {
        expect_words(row, before, call, "row changed on failure");
      }
    }
    {
      // The input is 0 to 20 random words or, half the time, a whole row.
      std::vector<Word> before = g.words(20);
      if (g.one_in(2)) {
        const PlanRow row = g.row();
        before.assign(row.begin(), row.end());
      }
      std::vector<Word> words = before;
      const Call call = call_with("normalize_sender_instruction", before);
      const auto send =
          static_cast<std::size_t>(std::ranges::find_if(before, is_send) - before.begin());
      const auto got = counted(normalize_sender_instruction(words));
      std::vector<Word> want = before;
      if (send == before.size()) {
        // With no send in the words, the result must be empty and the words unchanged.
        EXPECT_FALSE(got.has_value()) << call;
      } else if (!got) {
        ADD_FAILURE() << call << ": found no send word";
      } else {
        EXPECT_EQ(got->first, send) << call;
        EXPECT_EQ(Hex{got->second}, Hex{before[send]}) << call;
        // Normalizing clears the base field of the first send in place and returns its index and
        // original word.
        want[send] &= ~SEND_BASE.mask();
      }
      expect_words(words, want, call, "words after normalizing");
    }
    {
      const PlanRow before = g.row();
      const std::uint32_t address = g.u32({0x50000, 0x53080, 0x57FFC, 0x58000, 0x4FFFC, 0x50002});
      const Call call = call_with("patch_receiver_address", before, address);
      // This is the first PIC delay, or row.size() when there is none.
      const auto pic =
          static_cast<std::size_t>(std::ranges::find_if(before, is_pic) - before.begin());
      PlanRow row = before;
      const Status got = counted(patch_receiver_address(row, address));
      // The window runs from 0x50000 to 0x57FFC in whole words.
      const bool refused =
          address < 0x50000 || address > 0x57FFC || address % 4 != 0 || pic == row.size();
      if (expect_outcome(got, first_refusal({{refused, ExchangeError::address(address)}}), call)) {
        // The window word goes to bits 0-12 and bits 14 and 16 are set; the PIC delay's count,
        // and with it the row's horizon, stays.
        expect_only_changed(row, before, pic, ~Word{0x15FFF}, call);
        // For example, address 0x53080 gives 0x14000 | 0xC20 = 0x14C20.
        EXPECT_EQ(row[pic] & 0x15FFF, 0x14000 | (address - 0x50000) / 4) << call;
      } else {
        expect_words(row, before, call, "row changed on failure");
      }
    }
    {
      const PlanRow before = g.row();
      // The near values straddle 524288, the largest advance an inserted plain delay can hold.
      const std::uint32_t cycles = g.u32({0, 1, 524288, 524289});
      const Call call = call_with("offset_plan", before, cycles);
      const auto end =
          static_cast<std::size_t>(std::ranges::find(before, RETURN_WORD) - before.begin());
      PlanRow row = before;
      const Status got = counted(offset_plan(row, cycles));
      // An offset of 0 is never refused. A row whose return word is its last word has no room to
      // move down and is refused for range.
      const auto refusal = first_refusal(
          {{cycles != 0 && before[0] != ROW_ENTRY_WORD, schedule(C::plan_offset_entry)},
           {cycles != 0 && end == row.size(), schedule(C::plan_offset_return)},
           {cycles != 0 && (end + 1 >= row.size() || cycles > 524288),
            schedule(C::plan_offset_range)}});
      // A success with 0 cycles must leave the row as it was.
      if (!expect_outcome(got, refusal, call) || cycles == 0) {
        expect_words(row, before, call, "row changed on failure or by an offset of 0");
      } else {
        // Entry word, a plain delay of `cycles`, then words 1 to end moved up by one.
        EXPECT_EQ(Hex{row[0]}, Hex{ROW_ENTRY_WORD}) << call;
        expect_fields(row[1], 0x40A00000, {{DELAY_CYCLES, cycles - 1}}, call, "inserted delay");
        // Words 1 to end, the return word included, now sit at 2 to end + 1.
        expect_words(std::span(row).subspan(2, end), std::span(before).subspan(1, end), call,
                     "moved words");
        // before[end + 1] is overwritten by the moved return word, so only the words after it must
        // match.
        expect_words(std::span(row).subspan(end + 2), std::span(before).subspan(end + 2), call,
                     "words after the moved return word");
        // The horizon up to the moved return word grows by exactly `cycles`.
        EXPECT_EQ(horizon(std::span(row).first(end + 2)),
                  horizon(std::span(before).first(end + 1)) + cycles)
            << call;
      }
    }
    {
      PlanRow row = g.row();
      // Half the rows get a patch index of 0 to 9, straddling the limit of 8.
      if (g.one_in(2)) row[0] = static_cast<Word>(g.below(10));
      const std::uint16_t source = g.number<std::uint16_t>({0x1FFF, 0x2000});
      const Call call = call_with("finalize_point_receiver", row, source);
      const Result<PlanRow> got = counted(finalize_point_receiver(row, source));
      if (expect_outcome(got,
                         first_refusal({{row[0] >= 8 || source > 0x1FFF,
                                         schedule(C::point_receiver_patch_index)}}),
                         call)) {
        PlanRow want{};
        std::copy(row.begin() + 1, row.end(), want.begin());
        // Words shift down by one, then the word at the index gets the source in its low 13 bits.
        // Index 1 patches what was row[2].
        want[row[0]] = (want[row[0]] & ~0x1FFFu) | source;
        expect_words(*got, want, call, "executable row");
      }
    }
  });
}

// ---- Host packet headers --------------------------------------------------------------------

TEST(Robustness, HostPacketHeaders) {
  run([](Gen& g) {
    const std::uint16_t tile = g.host_tile();
    // host_tile is true for tiles up to 4095; routed, below, is true for tiles up to 2047.
    const bool host_tile = tile <= 4095;
    // Header builders hold eleven bits of the tile number.
    const bool routed = tile <= 2047;
    {
      const Call call = call_of("validate_host_tile", tile);
      expect_outcome(counted(validate_host_tile(tile)), first_refusal({{!host_tile, HOST_PACKET}}),
                     call);
      const Result<HostHierarchy> hierarchy = counted(host_hierarchy(tile));
      if (expect_outcome(hierarchy, first_refusal({{!host_tile, HOST_PACKET}}), call)) {
        EXPECT_EQ(*hierarchy, (HostHierarchy{static_cast<std::uint16_t>(tile & 0x3D), tile}))
            << call;
        EXPECT_TRUE(to_string(*hierarchy).starts_with("HostHierarchy { xreq_physical_tile: "));
      }
      const Result<std::uint32_t> mux = counted(host_mux_for_tile(tile));
      if (expect_outcome(mux, first_refusal({{!host_tile, HOST_PACKET}}), call)) {
        EXPECT_EQ(*mux, 0x600u + (tile & 0x3D)) << call;
      }
      // The route words take any tile without refusal and simply shift its bits.
      EXPECT_EQ(counted(host_route_word0(tile)), std::uint32_t{tile} << 15) << call;
      EXPECT_EQ(counted(host_route_word1(tile)), std::uint32_t{tile & 1u} << 31) << call;
    }

    const std::uint32_t host_offset = g.host_offset();
    // The near values straddle the Short limit of 60, the Long range from 64 to 1024, and 1028
    // just past it.
    const std::uint32_t bytes = g.u32({4, 60, 64, 1024, 1028});
    const std::optional<HostPacketSize> size = size_class(host_offset, bytes);
    {
      const Call call = call_of("host_packet_size", host_offset, bytes);
      const Result<HostPacketSize> got = counted(host_packet_size(host_offset, bytes));
      if (expect_outcome(got, first_refusal({{!size, HOST_PACKET}}), call)) {
        // The result must be the class size_class predicts.
        EXPECT_EQ(*got, *size) << call;
        EXPECT_EQ(to_string(*got), *size == HostPacketSize::Long ? "Long" : "Short") << call;
      }
    }
    {
      // Trusts its size class to be that of `bytes`; given another, it may only refuse.
      const HostPacketSize claimed =
          size && !g.one_in(4) ? *size : g.pick({HostPacketSize::Short, HostPacketSize::Long});
      const Call call = call_of("host_address_length", host_offset, bytes, claimed);
      const Result<std::uint32_t> got = counted(host_address_length(host_offset, bytes, claimed));
      // claimed never equals an empty size, so an unclassifiable length always takes the lenient
      // branch.
      if (claimed == size) {
        if (expect_outcome(got, first_refusal({{!encodable(host_offset, bytes), HOST_PACKET}}),
                           call)) {
          expect_header_word1(*got, 0, host_offset, bytes, call);
        }
      } else if (!got) {
        EXPECT_EQ(got.error(), HOST_PACKET) << call;
      }
    }
    {
      const std::uint32_t tile_address = g.window_address();
      const Call call = call_of("host_to_tile_packet", tile, tile_address, host_offset, bytes);
      const Result<HostPacketHeader> got =
          counted(host_to_tile_packet(tile, tile_address, host_offset, bytes));
      // A tile above 2047, a tile address outside the slots, or bytes the header cannot carry all
      // give HOST_PACKET.
      const bool refused = !routed || !window_slot(tile_address) || !encodable(host_offset, bytes);
      if (expect_outcome(got, first_refusal({{refused, HOST_PACKET}}), call)) {
        // A single packet is also the end of its stream.
        expect_host_to_tile_header(*got, tile, tile_address, host_offset, bytes, true, call);
        EXPECT_TRUE(to_string(*got).starts_with("HostPacketHeader { word0: ")) << call;
      }
    }
    {
      const Call call = call_of("tile_to_host_packet", tile, host_offset, bytes);
      const Result<HostPacketHeader> got = counted(tile_to_host_packet(tile, host_offset, bytes));
      if (expect_outcome(got,
                         first_refusal({{!routed || !encodable(host_offset, bytes), HOST_PACKET}}),
                         call)) {
        expect_tile_to_host_header(*got, tile, host_offset, bytes, call);
      }
    }
    {
      const std::uint32_t tile_address = g.window_address();
      const Call call = call_of("zero_byte_read_packet", tile, tile_address);
      const Result<HostPacketHeader> got = counted(zero_byte_read_packet(tile, tile_address));
      // A zero-byte read is refused only for its tile or its tile address.
      if (expect_outcome(got, first_refusal({{!routed || !window_slot(tile_address), HOST_PACKET}}),
                         call)) {
        expect_zero_byte_read_header(*got, tile, tile_address, call);
      }
    }
  });
}

// ---- Host transfer planning -----------------------------------------------------------------

// The largest tile-to-host transfer tried: tile-to-host headers name no tile address, so any
// length is planned to its end.
constexpr std::uint32_t TILE_TO_HOST_TRIED_BYTES = 1 << 18;

TEST(Robustness, HostTransferPlanning) {
  run([](Gen& g) {
    const std::uint16_t tile = g.host_tile();
    const std::uint32_t host_offset = g.host_offset();
    {
      const std::uint32_t tile_address = g.window_address();
      // Passing UINT32_MAX as the limit means no length is reduced.
      const std::uint32_t bytes = g.transfer_bytes(UINT32_MAX);
      const Call call = call_of("plan_host_to_tile", tile, tile_address, host_offset, bytes);
      const auto got = counted(plan_host_to_tile(tile, tile_address, host_offset, bytes));
      if (!got) {
        // Apart from the case below, a refusal is allowed; it only has to be HOST_PACKET.
        EXPECT_EQ(got.error(), HOST_PACKET) << call;
        // Whole Long packets from an aligned offset, within the window and without wrapping, must
        // always be accepted.
        EXPECT_FALSE(bytes != 0 && bytes % 4 == 0 && host_offset % 4 == 0 && tile <= 2047 &&
                     window_slot(tile_address) && bytes <= 0x54000 - tile_address &&
                     host_offset % 64 == 0 && bytes % 64 == 0 && host_offset <= UINT32_MAX - bytes)
            << call << ": refused a transfer of whole Long packets within the window";
      } else {
        // An accepted transfer must be non-empty, word-aligned and start at a slot-aligned tile
        // address.
        EXPECT_FALSE(bytes == 0 || bytes % 4 != 0 || tile_address % 32 != 0 || host_offset % 4 != 0)
            << call << ": accepted";
        // Host-to-tile chunks are at most 1024 bytes and must cover the whole transfer.
        EXPECT_EQ(expect_chunks(*got, tile_address, host_offset, bytes, 1024, call), 0u) << call;
        for (const HostTransferChunk& chunk : *got) {
          expect_host_to_tile_header(chunk.header, tile, chunk.tile_address, chunk.host_offset,
                                     chunk.bytes, true, call);
        }
        // front() exists because an accepted transfer is never empty.
        EXPECT_TRUE(to_string(got->front()).starts_with("HostTransferChunk { tile_address: "));
      }
    }
    {
      // Tile addresses near the top of the 32-bit range make the running address pass 2^32.
      const std::uint32_t tile_address = g.u32({0xFFFFFFFC, 0xFFFFFFC0});
      const std::uint32_t bytes = g.transfer_bytes(TILE_TO_HOST_TRIED_BYTES);
      const Call call = call_of("plan_tile_to_host", tile, tile_address, host_offset, bytes);
      const auto got = counted(plan_tile_to_host(tile, tile_address, host_offset, bytes));
      const bool aligned =
          bytes != 0 && bytes % 4 == 0 && tile_address % 4 == 0 && host_offset % 4 == 0;
      if (!got) {
        EXPECT_EQ(got.error(), HOST_PACKET) << call;
        // Refused only for its arguments, its tile, a running address past 2^32 or a Short
        // packet at a host offset its header cannot hold.
        EXPECT_FALSE(aligned && tile <= 2047 && tile_address <= UINT32_MAX - bytes &&
                     host_offset <= UINT32_MAX - bytes &&
                     std::uint64_t{host_offset} + bytes <= 0x20000000)
            << call << ": refused";
      } else {
        // Only aligned, non-empty transfers may be accepted.
        EXPECT_TRUE(aligned) << call << ": accepted";
        // The chunks must cover every byte, with Long chunks of at most TILE_TO_HOST_MAX_BYTES.
        EXPECT_EQ(
            expect_chunks(*got, tile_address, host_offset, bytes, TILE_TO_HOST_MAX_BYTES, call), 0u)
            << call;
        for (const HostTransferChunk& chunk : *got) {
          expect_tile_to_host_header(chunk.header, tile, chunk.host_offset, chunk.bytes, call);
        }
      }
    }
    {
      // The generic planner with a header builder that records its calls and refuses, with an
      // error of its own, after a random number of them.
      const std::uint32_t tile_address = g.u32();
      // Tile address and offset are any values, so running addresses past 2^32 are common.
      const std::uint32_t bytes = g.u32({4, 60, 64, 1024, 4096});
      // A Long limit below 64 allows no Long chunk at all, and the planner must refuse it before
      // calling the builder.
      const std::uint32_t long_max = g.u32({0, 63, 64, 127, 256, 1024, 4096});
      const std::uint64_t accepted = g.below(g.one_in(8) ? 1000 : 20);
      // The builder's refusal carries a random error of its own, so the planner must pass it
      // through unchanged.
      const ExchangeError refusal = ExchangeError::count(static_cast<std::uint32_t>(g.bits()));
      std::vector<HostTransferChunk> calls;
      const auto builder = [&](std::uint32_t t, std::uint32_t o,
                               std::uint32_t c) -> Result<HostPacketHeader> {
        // The header is made from the builder's arguments, so comparing the result with calls also
        // shows that each header came from the builder.
        const HostPacketHeader header{t ^ c, o + c};
        calls.push_back({t, o, c, header});
        // The call after `accepted` calls is refused: with accepted 0, the very first call fails.
        if (calls.size() > accepted) return std::unexpected(refusal);
        return header;
      };
      const Call call = call_of("plan_host_transfer", tile_address, host_offset, bytes, long_max);
      const auto got =
          counted(plan_host_transfer(tile_address, host_offset, bytes, long_max, builder));
      if (long_max < 64) {
        expect_outcome(got, HOST_PACKET, call);
        EXPECT_TRUE(calls.empty()) << call;
      } else if (!got) {
        if (got.error() == refusal) {
          // Exactly one refused call means the planner stopped at the builder's first refusal.
          EXPECT_EQ(calls.size(), accepted + 1) << call << ": not the builder's refusal";
        } else {
          // A running address or offset past 2^32 after the last chunk.
          EXPECT_EQ(got.error(), HOST_PACKET) << call;
          ASSERT_FALSE(calls.empty()) << call;
          const HostTransferChunk& last = calls.back();
          EXPECT_TRUE(std::uint64_t{last.tile_address} + last.bytes > UINT32_MAX ||
                      std::uint64_t{last.host_offset} + last.bytes > UINT32_MAX)
              << call << ": refused after " << last;
        }
        // Every chunk the builder was asked for, the last included, is cut by the rules.
        expect_chunks(calls, tile_address, host_offset, bytes, long_max, call);
      } else {
        // On success, the chunks returned must be exactly those the builder was asked for, in
        // order.
        EXPECT_TRUE(*got == calls) << call << ": the chunks are not the builder's";
        EXPECT_EQ(expect_chunks(*got, tile_address, host_offset, bytes, long_max, call), 0u)
            << call;
      }
    }
  });
}

// ---- Host operation wrappers ----------------------------------------------------------------

// A wrapped operation: the prologue that loads the tile's host multiplexer and gives the entry
// sync, the body (with the send of the xreq packet after its first two words, when given), and
// the fixed epilogue.
void expect_wrapped(std::span<const Word> words, std::uint16_t tile, std::span<const Word> body,
                    Word entry_sync, std::optional<std::uint32_t> xreq_packet_address,
                    const Call& call) {
  // Three prologue words, three completion words and the return word wrap the body, plus one send
  // when an xreq packet is given.
  const std::size_t extra = xreq_packet_address ? 1 : 0;
  ASSERT_EQ(words.size(), body.size() + 7 + extra) << call << words_text(words);
  expect_setzi(words[0], 8, 0x600 + (tile & 0x3D), call, "prologue setzi");
  expect_put_special(words[1], 160, call, "prologue put");
  EXPECT_EQ(Hex{words[2]}, Hex{entry_sync}) << call;
  // With an xreq packet, only the body's first two words come before the send at index 5.
  const std::size_t prefix = extra != 0 ? 2 : body.size();
  expect_words(words.subspan(3, prefix), body.first(prefix), call, "body");
  if (xreq_packet_address) {
    expect_host_send(words[5], 2, *xreq_packet_address, call, "xreq send");
    expect_words(words.subspan(6, body.size() - 2), body.subspan(2), call, "rest of the body");
  }
  // The completion is the three words before the final return word.
  expect_local_completion(words.subspan(words.size() - 4, 3), call);
  EXPECT_EQ(Hex{words.back()}, Hex{RETURN_WORD}) << call;
}

TEST(Robustness, HostWrappers) {
  run([](Gen& g) {
    const std::uint16_t tile = g.host_tile();
    const std::vector<Word> operation = g.operation();
    const std::vector<Word> before = operation;
    // The body is the operation without its closing return word; without one it is empty and only
    // refusals are checked.
    const bool returns = !operation.empty() && operation.back() == RETURN_WORD;
    const std::span<const Word> body =
        returns ? std::span(operation).first(operation.size() - 1) : std::span<const Word>{};
    {
      const Word entry_sync = g.word();
      // A missing return word is tested before the tile, so both faults expect the schedule error.
      const auto refusal = first_refusal(
          {{!returns, schedule(C::host_target_operation_return)}, {tile > 4095, HOST_PACKET}});
      // The three wrappers share one refusal and one layout, differing only in their entry sync.
      const struct {
        const char* name;
        Result<std::vector<Word>> got;
        Word sync;
      } wrapped[] = {
          {"wrap_host_operation", counted(wrap_host_operation(tile, operation, entry_sync)),
           entry_sync},
          {"wrap_host_xreq_operation", counted(wrap_host_xreq_operation(tile, operation)),
           SYNC_HOST_INSTRUCTION},
          {"wrap_host_target_operation", counted(wrap_host_target_operation(tile, operation)),
           SYNC_ALL_INSTRUCTION},
      };
      for (const auto& [name, got, sync] : wrapped) {
        const Call call = call_with(name, before, tile, sync);
        if (expect_outcome(got, refusal, call)) {
          expect_wrapped(*got, tile, body, sync, std::nullopt, call);
        }
      }
    }
    {
      const std::uint32_t address = g.packet_address();
      const Call call = call_with("wrap_combined_host_operation", before, tile, address);
      const Result<std::vector<Word>> got =
          counted(wrap_combined_host_operation(tile, operation, address));
      // The order of the tests decides: an operation of one body word with an unaligned address
      // expects the prefix error.
      const auto refusal = first_refusal(
          {{!returns, schedule(C::local_host_operation_return)},
           {body.size() < 2 || address % 8 != 0, schedule(C::local_host_operation_prefix)},
           {tile > 4095, HOST_PACKET},
           {address >= 0x100000, schedule(C::send_instruction_operand)}});
      if (expect_outcome(got, refusal, call)) {
        expect_wrapped(*got, tile, body, SYNC_HOST_INSTRUCTION, address, call);
      }
    }
    // None of the four calls may change the operation's words.
    expect_words(operation, before, call_with("wrappers", before, tile), "operation changed");
  });
}

// ---- Host programs --------------------------------------------------------------------------

TEST(Robustness, HostToTileAndCommandReadPrograms) {
  run([](Gen& g) {
    {
      const std::vector<Word> before = g.words(8);
      std::vector<Word> instructions = before;
      append_local_host_completion(instructions);
      // This call returns nothing, so it is counted by hand.
      ++random_calls;
      const Call call = call_with("append_local_host_completion", before);
      ASSERT_EQ(instructions.size(), before.size() + 3) << call;
      expect_words(std::span(instructions).first(before.size()), before, call, "words before");
      expect_local_completion(std::span(instructions).last(3), call);
    }
    {
      const std::uint16_t tile = g.host_tile();
      const std::uint32_t tile_address = g.window_address();
      const std::uint32_t host_offset = g.host_offset();
      const std::uint32_t bytes = g.transfer_bytes(UINT32_MAX);
      const std::uint32_t packet_address = g.packet_address();
      const Call call = call_of("assemble_host_to_tile_target_program", tile, tile_address,
                                host_offset, bytes, packet_address);
      const Result<TileToHostProgram> got = counted(assemble_host_to_tile_target_program(
          tile, tile_address, host_offset, bytes, packet_address));
      // The planner's chunks set both the expected refusal and the number of header sends.
      const auto plan = plan_host_to_tile(tile, tile_address, host_offset, bytes);
      // A transfer of 0x400000 bytes or more is refused even when the planner would accept it.
      const auto refusal =
          first_refusal({{bytes >= 0x400000 || !plan, HOST_PACKET},
                         {packet_address % 8 != 0, HOST_PACKET},
                         {packet_address >= 0x100000, schedule(C::send_instruction_operand)}});
      if (expect_outcome(got, refusal, call)) {
        const std::vector<Word>& words = got->instructions;
        const std::size_t n = plan->size();
        // The words are two setup words, a send of the first header, one send_off form for each
        // further header, a fixed word, and the return word.
        ASSERT_EQ(words.size(), n + 4) << call << words_text(words);
        // The length is written in words, bytes / 4.
        expect_setzi(words[0], 8, bytes / 4, call, "length setzi");
        expect_put_special(words[1], 166, call, "length put");
        expect_host_send(words[2], 2, packet_address, call, "first header send");
        for (std::size_t i = 3; i < n + 2; ++i) {
          // Each further header is two words toward the host.
          expect_send_off(words[i], 1, 3, 0, call, "further header send");
        }
        EXPECT_EQ(Hex{words[n + 2]}, Hex{0x41800000}) << call;
        EXPECT_EQ(Hex{words[n + 3]}, Hex{RETURN_WORD}) << call;
        ASSERT_EQ(got->packet_words.size(), 2 * n) << call;
        for (std::size_t i = 0; i < n; ++i) {
          const HostTransferChunk& chunk = (*plan)[i];
          // Only the last chunk's header ends the stream.
          expect_host_to_tile_header({got->packet_words[2 * i], got->packet_words[2 * i + 1]}, tile,
                                     chunk.tile_address, chunk.host_offset, chunk.bytes, i + 1 == n,
                                     call);
        }
        EXPECT_TRUE(to_string(*got).starts_with("TileToHostProgram { instructions: [")) << call;
      }
    }
    {
      const std::uint32_t packet_address = g.packet_address();
      const std::uint32_t destination = g.window_address();
      const std::uint32_t host_offset = g.host_offset();
      const Call call =
          call_of("assemble_host_command_read_program", packet_address, destination, host_offset);
      const Result<TileToHostProgram> got =
          counted(assemble_host_command_read_program(packet_address, destination, host_offset));
      const auto refusal =
          first_refusal({{packet_address % 8 != 0, HOST_PACKET},
                         {!window_slot(destination) || !encodable(host_offset, 4), HOST_PACKET},
                         {packet_address >= 0xFFFF8, schedule(C::send_instruction_operand)}});
      if (expect_outcome(got, refusal, call)) {
        const std::vector<Word>& words = got->instructions;
        // Fifteen words are expected: the prologue, the length setup, two sends, a fixed word, the
        // completion, then a row that waits 73 cycles and forwards one word.
        ASSERT_EQ(words.size(), 15u) << call;
        expect_setzi(words[0], 8, 0x600, call, "mux setzi");
        expect_put_special(words[1], 160, call, "mux put");
        EXPECT_EQ(Hex{words[2]}, Hex{SYNC_HOST_INSTRUCTION}) << call;
        expect_setzi(words[3], 8, 1, call, "length setzi");
        expect_put_special(words[4], 166, call, "length put");
        expect_host_send(words[5], 2, packet_address, call, "xreq send");
        expect_host_send(words[6], 2, packet_address + 8, call, "request send");
        EXPECT_EQ(Hex{words[7]}, Hex{0x41800000}) << call;
        expect_local_completion(std::span(words).subspan(8, 3), call);
        EXPECT_EQ(Hex{words[11]}, Hex{ROW_ENTRY_WORD}) << call;
        EXPECT_EQ(advance_of(words[12]), 73u) << call;
        EXPECT_TRUE(is_delay(words[12])) << call;
        expect_host_send(words[13], 1, destination, call, "forward send");
        EXPECT_EQ(Hex{words[14]}, Hex{RETURN_WORD}) << call;
        ASSERT_EQ(got->packet_words.size(), 4u) << call;
        EXPECT_EQ(got->packet_words[0], 1u) << call;
        EXPECT_EQ(got->packet_words[1], 0u) << call;
        // The command packet is built for tile 0 and a 4-byte read into `destination`.
        expect_host_to_tile_header({got->packet_words[2], got->packet_words[3]}, 0, destination,
                                   host_offset, 4, true, call);
      }
    }
  });
}

// How the tile-to-host program's instructions refuse their arguments.
std::optional<ExchangeError> target_instructions_refusal(std::span<const HostTransferChunk> chunks,
                                                         std::uint32_t packet_address,
                                                         std::uint32_t close_address) {
  if (chunks.empty() || packet_address % 8 != 0) return HOST_PACKET;
  // The comparison is done in 64 bits, so the sums below cannot wrap.
  const auto beyond_send = [](std::uint64_t byte_address) { return byte_address >= 0x100000; };
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    // Each payload send moves 1 to 64 words: 3 bytes give 0 words and 260 bytes give 65, and both
    // are refused.
    const std::uint32_t words = chunks[i].bytes / 4;
    if (beyond_send(packet_address + 8 * std::uint64_t{i}) || words == 0 || words > 64 ||
        beyond_send(chunks[i].tile_address)) {
      return schedule(C::send_instruction_operand);
    }
  }
  if (beyond_send(close_address)) return schedule(C::send_instruction_operand);
  return std::nullopt;
}

// Two words of setup, a header send and a payload send per chunk, a delay, the close send, the
// target program sync and the return word.
void expect_target_instructions(std::span<const Word> words,
                                std::span<const HostTransferChunk> chunks,
                                std::uint32_t packet_address, std::uint32_t close_address,
                                const Call& call) {
  const std::size_t n = chunks.size();
  // The expected length is two setup words, two sends per chunk, then a delay, the close send, the
  // sync and the return word.
  ASSERT_EQ(words.size(), 2 * n + 6) << call << words_text(words);
  expect_setzi(words[0], 8, 1, call, "setzi");
  expect_put_special(words[1], 166, call, "put");
  for (std::size_t i = 0; i < n; ++i) {
    expect_host_send(words[2 + 2 * i], 2, packet_address + 8 * i, call, "header send");
    expect_host_send(words[3 + 2 * i], chunks[i].bytes / 4, chunks[i].tile_address, call,
                     "payload send");
  }
  EXPECT_TRUE(is_delay(words[2 * n + 2])) << call;
  expect_host_send(words[2 * n + 3], 2, close_address, call, "close send");
  EXPECT_EQ(Hex{words[2 * n + 4]}, Hex{0x41800000}) << call;
  EXPECT_EQ(Hex{words[2 * n + 5]}, Hex{RETURN_WORD}) << call;
}

TEST(Robustness, TileToHostAndXreqPrograms) {
  run([](Gen& g) {
    {
      const std::uint16_t tile = g.host_tile();
      const std::uint32_t packet_address = g.packet_address();
      const Call call = call_of("assemble_host_xreq_program", tile, packet_address);
      const Result<TileToHostProgram> got =
          counted(assemble_host_xreq_program(tile, packet_address));
      // The packet's 56 bits name tiles below 1792.
      const std::uint32_t index = 2 * (tile >> 6) + ((tile >> 1) & 1);
      // Tile 1791 gives index 2 * 27 + 1 = 55, the last bit, while 1792 gives 56 and is refused.
      const auto refusal =
          first_refusal({{tile > 4095 || index >= 56 || packet_address % 8 != 0, HOST_PACKET},
                         {packet_address >= 0x100000, schedule(C::send_instruction_operand)}});
      if (expect_outcome(got, refusal, call)) {
        ASSERT_EQ(got->instructions.size(), 2u) << call;
        expect_host_send(got->instructions[0], 2, packet_address, call, "xreq send");
        EXPECT_EQ(Hex{got->instructions[1]}, Hex{RETURN_WORD}) << call;
        ASSERT_EQ(got->packet_words.size(), 2u) << call;
        const std::uint64_t bitmap =
            (std::uint64_t{got->packet_words[1]} << 24) | got->packet_words[0];
        EXPECT_EQ(got->packet_words[0] >> 24, 0u) << call;
        EXPECT_EQ(bitmap, index < 56 ? std::uint64_t{1} << index : 0) << call;
      }
    }
    {
      const std::uint16_t tile = g.host_tile();
      const std::uint32_t tile_address = g.one_in(2) ? g.window_address() : g.u32();
      const std::uint32_t host_offset = g.host_offset();
      const std::uint32_t bytes = g.transfer_bytes(TILE_TO_HOST_TRIED_BYTES);
      const std::uint32_t packet_address = g.packet_address();
      const std::uint32_t command_address = g.window_address();
      const Call call = call_of("assemble_tile_to_host_target_program", tile, tile_address,
                                host_offset, bytes, packet_address, command_address);
      const Result<TileToHostProgram> got = counted(assemble_tile_to_host_target_program(
          tile, tile_address, host_offset, bytes, packet_address, command_address));
      const auto plan = plan_tile_to_host(tile, tile_address, host_offset, bytes);
      // The close packet follows the chunk headers, at 8 bytes each; 64 bits catch a sum past
      // 2^32.
      const std::uint64_t close_address =
          plan ? packet_address + 8 * std::uint64_t{plan->size()} : 0;
      std::optional<ExchangeError> refusal;
      if (!plan) {
        // A refused plan must give the planner's own error unchanged.
        refusal = plan.error();
      } else {
        refusal =
            first_refusal({{packet_address % 8 != 0 || close_address > UINT32_MAX, HOST_PACKET},
                           {tile > 2047 || !window_slot(command_address), HOST_PACKET}});
        if (!refusal) {
          // Only when the checks above pass do the instructions' own refusals apply.
          refusal = target_instructions_refusal(*plan, packet_address,
                                                static_cast<std::uint32_t>(close_address));
        }
      }
      if (expect_outcome(got, refusal, call)) {
        const std::size_t n = plan->size();
        expect_target_instructions(got->instructions, *plan, packet_address,
                                   static_cast<std::uint32_t>(close_address), call);
        ASSERT_EQ(got->packet_words.size(), 2 * n + 2) << call;
        for (std::size_t i = 0; i < n; ++i) {
          expect_tile_to_host_header({got->packet_words[2 * i], got->packet_words[2 * i + 1]}, tile,
                                     (*plan)[i].host_offset, (*plan)[i].bytes, call);
        }
        // The last two packet words are a zero-byte read of the command address.
        expect_zero_byte_read_header({got->packet_words[2 * n], got->packet_words[2 * n + 1]}, tile,
                                     command_address, call);
      }
    }
    {
      // The instruction builder on its own, with chunks of a plan or made up.
      std::vector<HostTransferChunk> chunks;
      if (g.one_in(2)) {
        chunks =
            plan_tile_to_host(0, g.u32({0x50000, 0xFFF00}), g.host_offset(), g.transfer_bytes(4096))
                .value_or(chunks);
      } else {
        chunks.resize(g.below(5));
        for (HostTransferChunk& chunk : chunks) {
          // Made-up chunks include lengths that are not whole words, or more than 64 words, and
          // tile addresses past a send's reach.
          chunk = {g.u32({0xFFFFC, 0x100000}), g.u32(), g.u32({0, 3, 4, 256, 260}), {}};
        }
      }
      const std::uint32_t packet_address = g.packet_address();
      const std::uint32_t close_address = g.packet_address();
      const Call call =
          call_of("tile_to_host_target_instructions", chunks.size(), packet_address, close_address);
      const Result<std::vector<Word>> got =
          counted(tile_to_host_target_instructions(chunks, packet_address, close_address));
      if (expect_outcome(got, target_instructions_refusal(chunks, packet_address, close_address),
                         call)) {
        expect_target_instructions(*got, chunks, packet_address, close_address, call);
      }
    }
  });
}

}  // namespace
}  // namespace corvex

int main(int argc, char** argv) {
  // InitGoogleTest removes the flags it knows from argv, so the loop below sees only this
  // program's own.
  testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::uint64_t* option = nullptr;
    std::string_view value;
    for (const auto& [name, target] :
         {std::pair{std::string_view{"--seed="}, &corvex::seed},
          std::pair{std::string_view{"--iterations="}, &corvex::iterations}}) {
      if (arg.starts_with(name)) {
        option = target;
        value = arg.substr(name.size());
      }
    }
    // An argument with no known prefix gets invalid_argument and is reported as unknown.
    const auto [end, error] =
        option ? std::from_chars(value.data(), value.data() + value.size(), *option)
               : std::from_chars_result{value.data(), std::errc::invalid_argument};
    // Empty values and trailing text also fail: --iterations= and --iterations=5k both exit with
    // status 2.
    if (error != std::errc{} || end != value.data() + value.size()) {
      std::cerr << "unknown option " << arg << "; this program takes --seed=N and --iterations=N\n";
      return 2;
    }
  }
  // A test listing skips both summary lines, so the output holds only test names.
  const bool listing = GTEST_FLAG_GET(list_tests);
  if (!listing) {
    std::cout << "robustness: seed " << corvex::seed << ", " << corvex::iterations
              << " iterations per test\n";
  }
  const int status = RUN_ALL_TESTS();
  if (!listing) std::cout << "robustness: " << corvex::random_calls << " random calls\n";
  return status;
}
