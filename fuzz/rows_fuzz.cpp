// Row patching and the plan program builder with arbitrary rows, addresses, offsets and
// horizons. A patch that succeeds changes exactly its field; one that fails changes nothing. The
// builder's event_cycles equals plan_event_cycles(words) after every success, a failed append
// leaves the builder as it was, and a finished program ends on the horizon asked for.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "corvex/exchange.hpp"
#include "corvex/instructions.hpp"
#include "fuzz_input.hpp"

namespace corvex::fuzz {
namespace {

constexpr Word ENTRY = 0x41800003;
constexpr Word RETURN = 0x43A00000;

ExchangeError schedule(ScheduleContext context) {
  return ExchangeError::schedule(context);
}

bool is_send(Word word) {
  return (word & 0xF8000000) == 0x78000000;
}
bool is_pic_delay(Word word) {
  return (word & 0xFC000000) == 0x60000000;
}

// Mostly words a row holds: its entry and return words, the timed words and zeros; sometimes
// anything.
Word take_word(Input& in) {
  switch (in.take<std::uint8_t>() % 10) {
    case 0:
      return ENTRY;
    case 1:
      return RETURN;
    case 2:
      return delay(in.take<std::uint32_t>() % 0x400);
    case 3:
      return delay_pic(in.take<std::uint8_t>(), in.take<std::uint8_t>(), in.take<std::uint32_t>());
    case 4:
      return delay_xpic(in.take<std::uint16_t>(), in.take<std::uint8_t>(),
                        in.take<std::uint16_t>());
    case 5:
      return 0x78000000 | (in.take<std::uint32_t>() & 0x07FFFFFF);  // send
    case 6:
      return send_off(in.take<std::uint16_t>(), 3, in.take<std::uint16_t>());
    case 7:
      return 0;
    default:
      return in.take<std::uint32_t>();
  }
}

// A row: its entry word, some words and its return word, or nine words of any kind.
PlanRow take_row(Input& in) {
  PlanRow row{};
  if (in.take_bool()) {
    for (Word& word : row) word = take_word(in);
    return row;
  }
  const std::size_t body = in.take<std::uint8_t>() % 8;
  row[0] = ENTRY;
  for (std::size_t i = 1; i <= body; ++i) row[i] = take_word(in);
  row[body + 1] = RETURN;
  return row;
}

std::optional<std::size_t> first_of(std::span<const Word> words, bool (*kind)(Word)) {
  const auto found = std::find_if(words.begin(), words.end(), kind);
  if (found == words.end()) return std::nullopt;
  return static_cast<std::size_t>(found - words.begin());
}

// The row after a successful patch is `before` with word `index` set to `word`, and nothing else.
void check_one_word_changed(const PlanRow& before, const PlanRow& after, std::size_t index,
                            Word word) {
  PlanRow want = before;
  want[index] = word;
  FUZZ_CHECK(after == want);
}

void fuzz_patches(Input& in) {
  const PlanRow row = take_row(in);
  const std::uint32_t address = in.take_near<std::uint32_t>(
      {0, 0x4FFFC, 0x50000, 0x50002, 0x57FFC, 0x58000, 0xFFFFC, 0x100000});
  const std::uint32_t cycles = in.take_near<std::uint32_t>({0, 1, 0x80000, 0x80001});
  const std::uint16_t source = in.take_near<std::uint16_t>({0, 9, 0x1FFF, 0x2000});
  const Result<std::uint32_t> row_horizon = plan_event_cycles(row);

  PlanRow sender = row;
  const Status sent = patch_sender_address(sender, address);
  const std::optional<std::size_t> send = first_of(row, is_send);
  if (address % 4 != 0 || address / 4 > 0x3FFFF || !send) {
    FUZZ_CHECK(refused_with(sent, ExchangeError::address(address)) && sender == row);
  } else {
    FUZZ_CHECK(sent);
    check_one_word_changed(row, sender, *send, (row[*send] & 0xFFE00007) | (address / 4) << 3);
  }

  PlanRow receiver = row;
  const Status received = patch_receiver_address(receiver, address);
  const std::optional<std::size_t> pic = first_of(row, is_pic_delay);
  if (address < 0x50000 || address % 4 != 0 || address > 0x57FFC || !pic) {
    FUZZ_CHECK(refused_with(received, ExchangeError::address(address)) && receiver == row);
  } else {
    FUZZ_CHECK(received);
    const Word window_word = (address - 0x50000) / 4;
    check_one_word_changed(row, receiver, *pic, (row[*pic] & 0xFFFEA000) | 0x14000 | window_word);
    FUZZ_CHECK(plan_event_cycles(receiver) == row_horizon);
  }

  PlanRow offset = row;
  const Status moved = offset_plan(offset, cycles);
  const std::optional<std::size_t> end = first_of(row, [](Word word) { return word == RETURN; });
  if (cycles == 0) {
    FUZZ_CHECK(moved && offset == row);
  } else if (row[0] != ENTRY) {
    FUZZ_CHECK(refused_with(moved, schedule(ScheduleContext::plan_offset_entry)) && offset == row);
  } else if (!end) {
    FUZZ_CHECK(refused_with(moved, schedule(ScheduleContext::plan_offset_return)) && offset == row);
  } else if (*end + 1 >= row.size() || cycles > 0x80000) {
    FUZZ_CHECK(refused_with(moved, schedule(ScheduleContext::plan_offset_range)) && offset == row);
  } else {
    FUZZ_CHECK(moved && offset[1] == delay(cycles - 1));
    FUZZ_CHECK(std::equal(row.begin() + 1, row.begin() + static_cast<std::ptrdiff_t>(*end) + 1,
                          offset.begin() + 2));
    // The horizon grows by cycles, less what the word overwritten after the return advanced.
    const Result<std::uint32_t> moved_horizon = plan_event_cycles(offset);
    if (row_horizon && moved_horizon) {
      FUZZ_CHECK(std::uint64_t{*moved_horizon} ==
                 std::uint64_t{*row_horizon} + cycles - instruction_advance(row[*end + 1]));
    }
  }

  const Result<PlanRow> finalized = finalize_point_receiver(row, source);
  if (row[0] >= 8 || source > 0x1FFF) {
    FUZZ_CHECK(refused_with(finalized, schedule(ScheduleContext::point_receiver_patch_index)));
  } else {
    // Words 1 to 8 and a zero, with the source tile in bits 0-12 of the word that word 0 names.
    PlanRow want{};
    std::copy(row.begin() + 1, row.end(), want.begin());
    want[row[0]] = (want[row[0]] & 0xFFFFE000) | source;
    FUZZ_CHECK(finalized == want);
  }

  // Any prefix of the row, as a sequence of its own.
  std::vector<Word> sequence(row.begin(), row.begin() + in.take<std::uint8_t>() % 10);
  const std::vector<Word> original = sequence;
  const auto normalized = normalize_sender_instruction(sequence);
  const std::optional<std::size_t> first_send = first_of(original, is_send);
  if (!first_send) {
    FUZZ_CHECK(!normalized && sequence == original);
  } else {
    FUZZ_CHECK(normalized && *normalized == std::pair(*first_send, original[*first_send]));
    std::vector<Word> want = original;
    want[*first_send] &= 0xFFE00007;
    FUZZ_CHECK(sequence == want);
  }
}

void fuzz_builder(Input& in) {
  PlanProgramBuilder builder;
  for (std::size_t rows = in.take<std::uint8_t>() % 12; rows > 0; --rows) {
    const PlanRow row = take_row(in);
    const std::vector<Word> words_before(builder.words().begin(), builder.words().end());
    const std::uint32_t cycles_before = builder.event_cycles();
    const Status appended = builder.append_scheduled_row(row);
    const std::span<const Word> words = builder.words();
    if (appended) {
      FUZZ_CHECK(plan_event_cycles(words) == builder.event_cycles());
    } else {
      FUZZ_CHECK(std::ranges::equal(words, words_before) &&
                 builder.event_cycles() == cycles_before);
      if (row[0] != ENTRY) {
        FUZZ_CHECK(appended.error() == schedule(ScheduleContext::exchange_row_entry));
      } else if (std::find(row.begin(), row.end(), RETURN) == row.end()) {
        FUZZ_CHECK(appended.error() == schedule(ScheduleContext::exchange_row_return));
      }
    }
    FUZZ_CHECK(words.front() == ENTRY);
  }
  const std::uint32_t cycles = builder.event_cycles();
  const std::uint32_t horizon = in.take_near<std::uint32_t>(
      {cycles, cycles + 1, cycles + 0x80000, cycles + 0x80001, cycles - 1, 0, 0xFFFFFFFF});
  const Result<std::vector<Word>> program = std::move(builder).finish(horizon);
  if (horizon < cycles) {
    FUZZ_CHECK(refused_with(program, schedule(ScheduleContext::plan_horizon_precedes_events)));
  } else {
    FUZZ_CHECK(program && program->front() == ENTRY && program->back() == RETURN);
    FUZZ_CHECK(plan_event_cycles(*program) == horizon);
  }
}

}  // namespace
}  // namespace corvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  corvex::fuzz::Input in(data, size);
  if (in.take_bool()) {
    corvex::fuzz::fuzz_patches(in);
  } else {
    corvex::fuzz::fuzz_builder(in);
  }
  return 0;
}
