// Joining a plan row onto a tile's program so that every timed word keeps the absolute cycle it
// has in its own row: the one routine behind PlanProgramBuilder and the phase compiler's
// programs. Internal to the library.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "corvex/error.hpp"
#include "corvex/instructions.hpp"
#include "encoding.hpp"
#include "fail.hpp"

namespace corvex::join {

// A row read for joining: its body is the words from index 1 up to `end`, the index of its first
// return word; `first_timed` is the index of its first timed word (`end` when it has none),
// whose advance is `first_advance`; the body spans `cycles` cycles.
struct RowBody {
  std::size_t end = 0;
  std::size_t first_timed = 0;
  std::uint32_t first_advance = 0;
  std::uint32_t cycles = 0;

  std::size_t words() const noexcept { return end - 1; }
};

// Reads a row in one pass: refused when it does not open with the row entry word or has no
// return word.
inline Result<RowBody> read_body(const PlanRow& row) noexcept {
  if (row[0] != ROW_ENTRY_WORD) return detail::fail(ScheduleContext::exchange_row_entry);
  RowBody body;
  body.end = 1;
  body.first_timed = row.size();
  // At most 7 words of at most 2^19 cycles each: no overflow.
  for (; body.end < row.size() && row[body.end] != RETURN_WORD; ++body.end) {
    const std::uint32_t advance = encoding::instruction_advance(row[body.end]);
    if (advance != 0 && body.first_timed == row.size()) {
      body.first_timed = body.end;
      body.first_advance = advance;
    }
    body.cycles += advance;
  }
  if (body.end == row.size()) return detail::fail(ScheduleContext::exchange_row_return);
  if (body.first_timed == row.size()) body.first_timed = body.end;
  return body;
}

// Where a joined row leaves the program: the row's first timed word as it is written and the
// cycles the program spans after it, or why the row is refused.
struct Joined {
  Word first_word = 0;
  std::uint32_t event_cycles = 0;
  std::optional<ScheduleContext> refusal;
};

// Joins a row onto a program that spans `event_cycles`: unless that is 0, the row's first timed
// word is shortened by it, which it must outlast. Refused, in this order, when the row has no
// timed word, when its first one ends at or before event_cycles, when that word is not a delay,
// and when the program would span more than 2^32 - 1 cycles.
constexpr Joined join(const PlanRow& row, const RowBody& body,
                      std::uint32_t event_cycles) noexcept {
  Joined joined{body.first_timed < body.end ? row[body.first_timed] : 0, event_cycles, {}};
  std::uint32_t cycles = body.cycles;
  if (event_cycles != 0) {
    if (body.first_timed == body.end) {
      joined.refusal = ScheduleContext::exchange_row_no_timed_event;
      return joined;
    }
    if (body.first_advance <= event_cycles) {
      joined.refusal = ScheduleContext::overlapping_exchange_roles;
      return joined;
    }
    joined.refusal = encoding::set_advance(joined.first_word, body.first_advance - event_cycles);
    if (joined.refusal) return joined;
    cycles -= event_cycles;
  }
  if (cycles > UINT32_MAX - event_cycles) {
    joined.refusal = ScheduleContext::plan_event_horizon_overflow;
    return joined;
  }
  joined.event_cycles = event_cycles + cycles;
  return joined;
}

// Writes the joined row's body at `out`, which has room for body.words() words.
inline void write_body(const PlanRow& row, const RowBody& body, const Joined& joined,
                       Word* out) noexcept {
  for (std::size_t i = 1; i < body.end; ++i) out[i - 1] = row[i];
  if (body.first_timed < body.end) out[body.first_timed - 1] = joined.first_word;
}

// A row read once to be joined many times, with nothing but the advance of its first timed
// word differing from one join to the next: the rows of one transfer in the phase compiler. Its
// body, of at most MOST_WORDS words, opens with that word, a delay of any kind, whose field is
// `first_field`.
struct Shape {
  static constexpr std::size_t MOST_WORDS = 4;
  std::array<Word, MOST_WORDS> words{};  // the body, then zeros
  std::uint32_t size = 0;
  encoding::BitField first_field{};

  // Writes the body at `out`, which has room for MOST_WORDS words whatever the size (all are
  // copied, which is one fixed move), with its first word advancing `advance` cycles: from 1 to
  // what the row's own first word advances, which its field therefore holds.
  void write(std::uint32_t advance, Word* out) const noexcept {
    out[0] = first_field.with(words[0], advance - 1);
    for (std::size_t i = 1; i < MOST_WORDS; ++i) out[i] = words[i];
  }
};

// The shape of a row whose body opens with a delay and fits a Shape; nothing for any other.
inline std::optional<Shape> shape_of(const PlanRow& row) noexcept {
  const Result<RowBody> body = read_body(row);
  if (!body || body->first_timed != 1 || body->words() > Shape::MOST_WORDS) return std::nullopt;
  Shape shape;
  switch (encoding::classify(row[1])) {
    case encoding::Timed::delay:
      shape.first_field = encoding::DELAY_CYCLES;
      break;
    case encoding::Timed::pic:
      shape.first_field = encoding::PIC_A;
      break;
    case encoding::Timed::xpic:
      shape.first_field = encoding::XPIC_A;
      break;
    default:
      return std::nullopt;
  }
  shape.size = static_cast<std::uint32_t>(body->words());
  std::copy(row.begin() + 1, row.begin() + static_cast<std::ptrdiff_t>(body->end),
            shape.words.begin());
  return shape;
}

// Plain delays needed to pad a program by `cycles` cycles: each advances at most 2^19.
constexpr std::size_t padding_words(std::uint32_t cycles) noexcept {
  constexpr std::uint32_t longest = encoding::DELAY_CYCLES.max() + 1;
  return cycles / longest + (cycles % longest != 0 ? 1 : 0);
}

// Writes the padding_words(cycles) plain delays that advance `cycles` cycles in all.
inline void write_padding(std::uint32_t cycles, Word* out) noexcept {
  constexpr std::uint32_t longest = encoding::DELAY_CYCLES.max() + 1;
  while (cycles != 0) {
    const std::uint32_t step = std::min(cycles, longest);
    *out++ = encoding::delay(step - 1);
    cycles -= step;
  }
}

}  // namespace corvex::join
