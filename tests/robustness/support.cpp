// Shared support of the randomized robustness tests: the generator's arguments, the reporting of
// a failed call, and the program's main with its replay options.
#include "support.hpp"

#include <algorithm>
#include <charconv>
#include <iostream>

#include "corvex/host_programs.hpp"

namespace corvex::robustness {

// Starts from the defaults in Options. main overwrites only the fields whose options appear on the
// command line, and does so before any test runs. Every generator and iteration loop made after
// that reads it.
Options options;
std::uint64_t random_calls = 0;

// The topology is a function-local static, so it is built on the first call, whichever test comes
// first, and every later call returns the same object.
const Topology& chip() {
  static const Topology topology = Topology::c600();
  return topology;
}

// ---- Random arguments -----------------------------------------------------------------------

namespace {

// Hashing the test name gives each test its own stream from one --seed. The hash depends only on
// the name's bytes, so a test draws the same values however many other tests run before it. The
// cast to unsigned char makes bytes above 127 hash alike on every platform.
std::uint64_t name_hash(std::string_view name) {
  std::uint64_t hash = 0xCBF29CE484222325;  // FNV-1a
  for (const char c : name) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3;
  }
  return hash;
}

}  // namespace

// The engine's seed is the run's seed XORed with the name hash, so changing either one changes the
// whole sequence.
Gen::Gen(std::uint64_t seed_value, std::string_view test_name)
    : engine_{seed_value ^ name_hash(test_name)} {}

// Half the time this is a uniform tile of the chip, 0 to 1471. Otherwise number() favours 1471,
// 1472, 65535 and the shared boundaries, so tiles past the chip's last one come up often.
std::uint16_t Gen::logical_tile() {
  if (one_in(2)) return static_cast<std::uint16_t>(below(1472));
  return number<std::uint16_t>({1471, 1472, 65535});
}

// The near values 1791/1792, 2047/2048 and 4095/4096 sit on either side of the tile limits the
// host tests check: 2047 for header tiles and 4095 for host tiles.
std::uint16_t Gen::host_tile() {
  if (one_in(2)) return static_cast<std::uint16_t>(below(1472));
  return number<std::uint16_t>({1471, 1472, 1791, 1792, 2047, 2048, 4095, 4096});
}

// The uniform half draws 1 to 130 words, or 1 to 4148 one time in four. The other half lands on
// 52/53, 64/65 and 4148/4149, around the largest count the planners accept.
std::uint32_t Gen::word_count() {
  if (one_in(2)) return static_cast<std::uint32_t>(1 + below(one_in(4) ? 4148 : 130));
  return u32({1, 51, 52, 53, 64, 65, 4148, 4149});
}

// 32 * below(512) gives a 32-byte aligned slot from 0x50000 to 0x50000 + 32 * 511 = 0x53FE0, the
// window's last slot. The other half adds 0x54000 past the window, the misaligned 0x50004, and
// 0x4FFE0 just before it.
std::uint32_t Gen::window_address() {
  if (one_in(2)) return static_cast<std::uint32_t>(0x50000 + 32 * below(512));
  return u32({0x50000, 0x53FE0, 0x54000, 0x50004, 0x4FFE0});
}

// These are multiples of 4 below 4096 or, half the time, below 4 * 2^20. The listed values sit on
// a 4096 boundary and around 0x20000000, the first offset a Short header's host address cannot
// hold.
std::uint32_t Gen::host_offset() {
  if (one_in(2)) return static_cast<std::uint32_t>(4 * below(one_in(2) ? 1024 : 1 << 20));
  return u32({0xFC0, 0xFFC, 0x1000, 0x1FFFFFFC, 0x20000000, 0xFFFFFFC0});
}

// 8 * below(0x20000) is 8-byte aligned and at most 0xFFFF8, which is below 0x100000, the first
// byte address the tests treat as out of a send's reach.
std::uint32_t Gen::packet_address() {
  if (one_in(2)) return static_cast<std::uint32_t>(8 * below(0x20000));
  return u32({0x50160, 0x50164, 0xFFFF0, 0xFFFF8, 0xFFFFC, 0x100000});
}

std::uint32_t Gen::transfer_bytes(std::uint32_t limit) {
  const std::uint32_t bytes =
      one_in(2) ? static_cast<std::uint32_t>(4 * (1 + below(one_in(4) ? 4096 : 300)))
                : u32({4, 60, 64, 1024, 1028, 4092, 4096, 0x4000, 0x400000});
  // Lengths above `limit` are reduced modulo it. With limit 1 << 18, 0x400000 becomes 0 and
  // 0x400000 + 4 becomes 4. With UINT32_MAX nothing is reduced.
  return bytes > limit ? bytes % limit : bytes;
}

// Of twelve equal draws: one entry word, one return word, four timed words, one of four fixed
// words, one zero word, one flipped class word and three plain 32-bit numbers.
Word Gen::word() {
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
      // XORing one random bit gives a word one bit away from a class pattern. A class test that
      // looks at too few or too many bits then shows up.
      return pick<Word>({0x40A00000, 0x60000000, 0x64000000, 0x70000000, 0x78000000, ROW_ENTRY_WORD,
                         RETURN_WORD}) ^
             (Word{1} << below(32));
    default:
      return u32();
  }
}

// Each case leans its count operand toward the field's largest value and one past it, where the
// unchecked encoders must drop the high bit.
Word Gen::timed_word() {
  switch (below(5)) {
    case 0:
      return delay(u32({0x7FFFF, 0x80000}));
    case 1:
      return delay_pic(u32({127, 128}), u32(), u32());
    case 2:
      return delay_xpic(u32({4095, 4096}), u32(), u32());
    case 3:
      // The opcode bits come from SEND_OPCODE and every other bit is random, so the count,
      // direction and base fields take any value.
      return SEND_OPCODE | (u32() & ~LONG_OPCODE_MASK);
    default:
      return send_off(u32({4095, 4096}), u32(), u32());
  }
}

std::vector<Word> Gen::words(std::size_t max_size) {
  std::vector<Word> words(below(max_size + 1));
  for (Word& word : words) word = this->word();
  return words;
}

std::vector<Word> Gen::operation() {
  std::vector<Word> words = this->words(one_in(2) ? 3 : 10);
  // Five times in six the return word closes the operation. The rest test the wrappers' refusal of
  // an operation that has none.
  if (!one_in(6)) words.push_back(RETURN_WORD);
  return words;
}

PlanRow Gen::row() {
  PlanRow row{};
  switch (below(4)) {
    case 0:
      row = planner_row();
      break;
    case 1:
    case 2: {
      row[0] = one_in(8) ? word() : ROW_ENTRY_WORD;
      // The body is 0 to 7 timed or random words at row[1] to row[body]. Seven times in eight the
      // return word then goes at row[body + 1], so rows without one are drawn too.
      const std::size_t body = below(8);
      for (std::size_t i = 1; i <= body; ++i) row[i] = one_in(4) ? word() : timed_word();
      if (!one_in(8)) row[body + 1] = RETURN_WORD;
      // Words after the return word are mostly zero and a third of the time random, so the rule
      // that only zeros follow it is tested both ways.
      for (std::size_t i = body + 2; i < row.size(); ++i) row[i] = one_in(3) ? word() : 0;
      break;
    }
    default:
      for (Word& word : row) word = this->word();
  }
  // The replaced word may be the entry word or the return word, which turns a planner row into one
  // the patching functions must refuse.
  if (one_in(4)) row[below(row.size())] = word();
  return row;
}

PlanRow Gen::next_row(std::uint32_t event_cycles) {
  PlanRow row{};
  row[0] = ROW_ENTRY_WORD;
  std::size_t next = 1;
  if (one_in(4)) row[next++] = pick<Word>({0, SYNC_ALL_INSTRUCTION, ROW_ENTRY_WORD});
  // later is event_cycles plus 0 to 999. The delays below clamp it to their field's maximum, so a
  // large event_cycles can still give a first delay that ends too early: with 200 cycles held,
  // case 1 gives a PIC delay of advance 128.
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
      // Its advance equals event_cycles exactly, which is the boundary the builder refuses as
      // overlapping.
      row[next++] = delay(event_cycles - 1);  // ends exactly when the program does
      break;
    case 4:
      row[next++] = one_in(2) ? send_off(later, 3, 0) : SEND_OPCODE | (u32() & 0x07FFFFFF);
      break;
    default:
      row[next++] = delay(u32({0x7FFFF}));
  }
  // This allows at most row.size() - next - 2 more timed words, which keeps row[next] free for the
  // return word.
  const std::size_t more = below(row.size() - next - 1);
  for (std::size_t i = 0; i < more; ++i) row[next++] = timed_word();
  row[next] = RETURN_WORD;
  return row;
}

std::vector<std::uint16_t> Gen::receivers(std::uint16_t sender) {
  std::vector<std::uint16_t> list;
  // One list in sixteen is empty, a receiver set multicast must refuse.
  if (one_in(16)) return list;
  if (one_in(200)) {
    for (std::uint16_t tile = 0; tile < 1472; ++tile) {
      if (tile != sender) list.push_back(tile);
    }
    // Shuffling with engine_ itself keeps the list reproducible from the seed. The resize then
    // keeps 1 to 1471 of the tiles.
    std::shuffle(list.begin(), list.end(), engine_);
    list.resize(1 + below(list.size()));
  } else {
    list.resize(1 + below(4));
    for (std::uint16_t& tile : list) {
      tile = one_in(8) ? logical_tile() : static_cast<std::uint16_t>(below(1472));
    }
  }
  // The list holds at least one tile here, so there is always a tile to repeat.
  if (one_in(8)) list.push_back(list[below(list.size())]);
  // Inserting the sender among the receivers is another case multicast refuses.
  if (one_in(8))
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(below(list.size())), sender);
  return list;
}

PlanRow Gen::planner_row() {
  const auto sender = static_cast<std::uint16_t>(below(1472));
  // Adding 1 to 1471 and reducing modulo 1472 never gives the sender back: sender 1471 with a draw
  // of 0 gives receiver 0.
  const auto receiver = static_cast<std::uint16_t>((sender + 1 + below(1471)) % 1472);
  const auto count = static_cast<std::uint32_t>(1 + below(4148));
  if (one_in(2)) {
    const Result<Plan> plan = chip().point_to_point(sender, receiver, count);
    if (!plan) return {};
    if (one_in(2)) return plan->sender;
    if (one_in(3)) return plan->receiver;
    // The executable receiver row takes the sender's physical tile as its source. A refusal yields
    // an all-zero row, as at the refused plans above.
    return finalize_point_receiver(plan->receiver, *chip().physical(sender)).value_or(PlanRow{});
  }
  const std::uint16_t receivers[] = {receiver};
  const Result<MulticastPlan> plan = chip().multicast(
      sender, receivers, count, static_cast<std::uint32_t>(below(one_in(2) ? 64 : 3000)));
  if (!plan) return {};
  return one_in(2) ? plan->sender : plan->receivers[0];
}

// ---- Reporting ------------------------------------------------------------------------------

std::ostream& operator<<(std::ostream& out, const Call& call) {
  out << call.op << '(';
  for (std::size_t i = 0; i < call.arg_count; ++i) {
    const std::int64_t arg = call.args[i];
    out << (i == 0 ? "" : ", ");
    // Arguments above 255 print in hex; smaller and negative ones print in decimal. std::dec
    // restores the stream for what follows.
    if (arg > 255) {
      out << "0x" << std::hex << arg << std::dec;
    } else {
      out << arg;
    }
  }
  out << ')';
  if (!call.words.empty()) {
    out << " with";
    // At most 64 words are listed, followed by the full count, so a failure with a long program
    // stays readable.
    const std::size_t shown = std::min<std::size_t>(call.words.size(), 64);
    for (std::size_t i = 0; i < shown; ++i) out << ' ' << hex_word(call.words[i]);
    if (shown < call.words.size()) out << " ... (" << call.words.size() << " words)";
  }
  return out;
}

std::string words_text(std::span<const Word> words) {
  std::string text;
  for (const Word word : words) text += ' ' + hex_word(word);
  return text;
}

void expect_words(std::span<const Word> got, std::span<const Word> want, const Call& call,
                  std::string_view what) {
  // ranges::equal compares lengths as well as words, so a missing or extra word also fails.
  if (!std::ranges::equal(got, want)) {
    ADD_FAILURE() << call << ": " << what << "\n  got: " << words_text(got)
                  << "\n want: " << words_text(want);
  }
}

// The error of the first test that fails, in the order an operation makes its tests; nothing
// when every test passes.
std::optional<ExchangeError> first_refusal(
    std::initializer_list<std::pair<bool, ExchangeError>> tests) {
  // The first pair whose flag is set decides. The order of the list therefore sets which error is
  // expected when several tests fail.
  for (const auto& [fails, error] : tests) {
    if (fails) return error;
  }
  return std::nullopt;
}

Gen generator_of_current_test() {
  // This must be called inside a running test, whose name, together with the run's seed, fixes the
  // stream.
  return Gen(options.seed, ::testing::UnitTest::GetInstance()->current_test_info()->name());
}

void report_first_failure(std::uint64_t iteration) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  // --iterations=iteration + 1 makes the rerun stop right after the failing iteration. The
  // generator restarts from the same seed and test name, so the rerun draws the same values.
  ADD_FAILURE() << "first failure in iteration " << iteration
                << "; repeat with --seed=" << options.seed << " --iterations=" << iteration + 1
                << " --gtest_filter=" << test->test_suite_name() << '.' << test->name();
}

}  // namespace corvex::robustness

int main(int argc, char** argv) {
  using corvex::robustness::options;
  // InitGoogleTest runs first and removes the flags it knows from argv, so the loop below sees
  // only this program's own options.
  testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::uint64_t* option = nullptr;
    std::string_view value;
    for (const auto& [name, target] :
         {std::pair{std::string_view{"--seed="}, &options.seed},
          std::pair{std::string_view{"--iterations="}, &options.iterations}}) {
      // A matching prefix points option at its field and keeps the text after '=' for parsing.
      if (arg.starts_with(name)) {
        option = target;
        value = arg.substr(name.size());
      }
    }
    // from_chars writes straight into the option. An argument with no known prefix gets
    // invalid_argument, so it is reported below.
    const auto [end, error] =
        option ? std::from_chars(value.data(), value.data() + value.size(), *option)
               : std::from_chars_result{value.data(), std::errc::invalid_argument};
    // Empty values and trailing text fail too: --seed= and --seed=12x both end the program with
    // status 2.
    if (error != std::errc{} || end != value.data() + value.size()) {
      std::cerr << "unknown option " << arg << "; this program takes --seed=N and --iterations=N\n";
      return 2;
    }
  }
  // While gtest only lists tests, the seed and count lines are left out, so the listing holds only
  // test names.
  const bool listing = GTEST_FLAG_GET(list_tests);
  if (!listing) {
    std::cout << "robustness: seed " << options.seed << ", " << options.iterations
              << " iterations per test\n";
  }
  const int status = RUN_ALL_TESTS();
  if (!listing) {
    std::cout << "robustness: " << corvex::robustness::random_calls << " random calls\n";
  }
  return status;
}
