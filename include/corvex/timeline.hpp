/// @file
/// Reading tile programs back into what they do on the tile's event timeline: sends, receives,
/// delays and the row entry, sync and return words, in cycle order; and a whole step's programs,
/// with each receive linked to the send it picks up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "corvex/exchange.hpp"
#include "corvex/export.hpp"
#include "corvex/instructions.hpp"
#include "corvex/phase.hpp"

namespace corvex {

/// A word, event or send index that is not there.
inline constexpr std::uint32_t NO_INDEX = 0xFFFFFFFF;
/// The destination of a receive whose PIC delay does not enable the receive window.
inline constexpr std::uint32_t NO_ADDRESS = 0xFFFFFFFF;

/// What an event is.
enum class EventKind : std::uint8_t {
  row_entry,  ///< the row entry word
  send,       ///< a send word, with the send_off form right after it that continues it
  /// An XPIC delay that selects a tile of the chip, with the rest of its receive row: later XPIC
  /// stages, the PIC delay that sets the destination, and the plain delay that closes the row.
  receive,
  delay,  ///< a plain delay, or an XPIC delay that selects no tile, outside a receive row
  sync,   ///< a sync word (sync_all, sync_host, sync_end)
  ret,    ///< the return word
};

/// One event of a program: the words it takes and the cycles it covers. Cycles count from the
/// start of the program, the row entry word at cycle 0.
struct TimelineEvent {
  EventKind kind = EventKind::delay;  ///< what it is
  std::uint16_t sender = 0;           ///< receive: the sending tile, logical
  std::uint16_t sender_physical = 0;  ///< receive: the sending tile as its XPIC delay names it
  std::uint32_t word = 0;             ///< its first word: the send word, the selecting XPIC delay
  std::uint32_t last_word = 0;        ///< its last word
  /// send: its send_off continuation; receive: its PIC delay. NO_INDEX when it has none.
  std::uint32_t second_word = NO_INDEX;
  /// send: the words sent, the continuation's included. receive: the words of the send it picks
  /// up, once linked in a step (0 before, or when it picks up none).
  std::uint32_t count = 0;
  /// send: the byte address it reads from. receive: the byte address it writes to, NO_ADDRESS
  /// when it has no PIC delay or its window is not enabled.
  std::uint32_t address = 0;
  /// receive, read in a step: the index in StepTimeline::sends of the send it picks up, NO_INDEX
  /// when there is none.
  std::uint32_t link = NO_INDEX;
  /// send: the cycle it is issued. receive: the receive cycle, when the first word reaches the
  /// multiplexer. Otherwise the cycle its first word starts.
  std::uint64_t start = 0;
  /// The cycle after the last one it covers. send: start + count. receive: the end of its row,
  /// until which the receive keeps the tile busy. delay: start + its advance. The row entry, sync
  /// and return words take no time: end = start.
  std::uint64_t end = 0;

  /// Equal when every field is.
  friend bool operator==(const TimelineEvent&, const TimelineEvent&) = default;
};

/// Something wrong with a program's words: a word that fits no event, or a program that does not
/// open with the row entry word or close with the return word.
struct TimelineFinding {
  std::uint32_t word = 0;  ///< the word's index in the program
  std::string message;     ///< what is wrong there

  /// Equal when every field is.
  friend bool operator==(const TimelineFinding&, const TimelineFinding&) = default;
};

/// One program read back.
struct ProgramTimeline {
  std::vector<TimelineEvent> events;      ///< in cycle order, which is word order
  std::vector<TimelineFinding> findings;  ///< in word order
  std::uint64_t end_cycle = 0;            ///< the sum of every word's advance
};

/// A program of a step that was read.
struct StepProgram {
  std::uint16_t tile = 0;        ///< logical
  std::uint32_t index = 0;       ///< its place among the step's programs: PhaseStep::program(index)
  std::uint32_t events_end = 0;  ///< one past its last event in StepTimeline::events
  std::uint64_t end_cycle = 0;   ///< the sum of its words' advances
};

/// A send of a step: its tile and its event.
struct StepSend {
  std::uint16_t tile = 0;   ///< logical
  std::uint32_t event = 0;  ///< index into StepTimeline::events
};

/// A step read back: the first program of every tile of the chip, in tile order, with their sends
/// and receives back to back, and every receive linked to the send it picks up: the send of the
/// tile it selects issued at its receive cycle less time_to_mux(sender, receiver), in the same
/// step. (read_program gives a program's other events too.)
struct StepTimeline {
  std::vector<StepProgram> programs;  ///< the programs read, in tile order
  /// Every program's sends and receives, in cycle order, program after program.
  std::vector<TimelineEvent> events;
  std::vector<StepSend> sends;  ///< every send, by tile and then cycle
  /// What is wrong with the step's shape (program ends, tiles not on the chip, repeated or
  /// unsorted tiles), then each program's findings in tile order, a program that does not end at
  /// the step's horizon last among its own.
  std::vector<PhaseFinding> findings;

  /// The index in `events` of program `k`'s first event.
  std::size_t first_event(std::size_t k) const noexcept {
    return k == 0 ? 0 : programs[k - 1].events_end;
  }
  /// The sends and receives of program `k`.
  std::span<const TimelineEvent> events_of(std::size_t k) const noexcept {
    return std::span(events).subspan(first_event(k), programs[k].events_end - first_event(k));
  }
  /// The event of a send.
  const TimelineEvent& event_of(const StepSend& send) const noexcept { return events[send.event]; }
};

/// Reads programs on one chip. It keeps the chip's tile tables and a memo of decoded words
/// between reads, and reuses its buffers: a result stays valid until the next read.
class CORVEX_EXPORT TimelineReader {
 public:
  /// A reader for the tiles of `topology`.
  explicit TimelineReader(const Topology& topology);
  /// Frees the reader.
  ~TimelineReader();
  /// Moves a reader.
  TimelineReader(TimelineReader&&) noexcept;
  /// Moves a reader.
  TimelineReader& operator=(TimelineReader&&) noexcept;

  /// Reads one program.
  const ProgramTimeline& read_program(std::span<const Word> words);
  /// Reads every program of a step, keeping their sends and receives, and links the receives.
  /// Findings name step `step_index`.
  const StepTimeline& read_step(const PhaseStep& step, std::size_t step_index = 0);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// Reads one program with a reader of its own.
CORVEX_EXPORT ProgramTimeline read_program(const Topology& topology, std::span<const Word> words);
/// Reads a step with a reader of its own.
CORVEX_EXPORT StepTimeline read_step(const Topology& topology, const PhaseStep& step,
                                     std::size_t step_index = 0);

}  // namespace corvex
