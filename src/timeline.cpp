// Reading programs back into events: each word through the decoder's typed views (with a memo,
// since programs repeat few distinct words), the words of a send or a receive row gathered into
// one event, and a step's receives linked to their sends by route timing.
#include "corvex/timeline.hpp"

#include <algorithm>
#include <array>
#include <numeric>
#include <string>
#include <utility>

#include "corvex/disassembly.hpp"
#include "debug_text.hpp"
#include "encoding.hpp"
#include "route_timing.hpp"

namespace corvex {

namespace {

using K = InstructionKind;

// What a word is to the reader.
enum class Role : std::uint8_t { row_entry, ret, sync, delay, pic, xpic, send, send_off, other };

struct WordInfo {
  Role role = Role::other;
  std::uint32_t advance = 0;  // cycles the word advances its tile's timeline
  // send and send_off: the words sent. xpic: the cycles from its start to its receive cycle.
  std::uint32_t amount = 0;
  // send: the byte address it reads. xpic: the physical tile it selects. pic: the destination it
  // sets, NO_ADDRESS when its window is not enabled.
  std::uint32_t target = 0;
};

WordInfo info_of(Word word) noexcept {
  const Instruction instruction = decode(word);
  const std::uint32_t advance = instruction.advance();
  switch (instruction.kind) {
    case K::row_entry:
      return {Role::row_entry};
    case K::ret:
      return {Role::ret};
    case K::sync_all:
    case K::sync_host:
    case K::sync_end:
      return {Role::sync};
    case K::delay:
      return {Role::delay, advance};
    case K::delay_pic: {
      const PicDelayFields pic = *instruction.as_pic_delay();
      return {Role::pic, advance, 0, pic.window_enabled() ? pic.destination_address() : NO_ADDRESS};
    }
    case K::delay_xpic: {
      const XpicDelayFields xpic = *instruction.as_xpic_delay();
      return {Role::xpic, advance, xpic.cycles_to_receive(), xpic.source_physical};
    }
    case K::send:
    case K::send_off: {
      const SendFields send = *instruction.as_send();
      return {instruction.kind == K::send ? Role::send : Role::send_off, advance, send.count,
              send.byte_address()};
    }
    default:
      // Scalar instructions and raw words; a raw word may still advance the timeline (a
      // send_off-class word with bit 20 set).
      return {Role::other, advance};
  }
}

// A logical tile number of none.
constexpr std::uint32_t NO_TILE = NO_INDEX;

}  // namespace

struct TimelineReader::State {
  explicit State(const Topology& topology) : tile_count{topology.tile_count()} {
    physical.resize(tile_count);
    routes_from.resize(tile_count);
    logical_of.assign(std::size_t{1} << encoding::SOURCE_TILE.width, NO_TILE);
    for (std::size_t tile = 0; tile < tile_count; ++tile) {
      const Result<std::uint16_t> p = topology.physical(static_cast<std::uint16_t>(tile));
      physical[tile] = p ? *p : 0;
      routes_from[tile] = route::source_terms(physical[tile]);
      if (p && *p < logical_of.size()) logical_of[*p] = static_cast<std::uint32_t>(tile);
    }
    known.fill(0);
    known_info.fill(info_of(0));
  }

  // Reads a word through the memo.
  WordInfo info(Word word) noexcept {
    const std::size_t slot = (word * 0x9E3779B1u) >> (32 - MEMO_BITS);
    if (known[slot] != word) {
      known[slot] = word;
      known_info[slot] = info_of(word);
    }
    return known_info[slot];
  }

  // Appends the events of `words` to `events` and reports what is wrong with them through
  // report(word index, message). Returns the cycle at which the program ends.
  // With sends_and_receives_only, the other events are left out.
  template <class Report>
  std::uint64_t read_words(std::span<const Word> words, bool sends_and_receives_only,
                           std::vector<TimelineEvent>& events, Report&& report);

  void link_step();

  std::size_t tile_count;
  std::vector<std::uint16_t> physical;          // per logical tile
  std::vector<route::SourceTerms> routes_from;  // per logical tile
  std::vector<std::uint32_t> logical_of;        // per 13-bit tile selector: logical, or NO_TILE

  static constexpr unsigned MEMO_BITS = 11;
  std::array<Word, std::size_t{1} << MEMO_BITS> known;  // the word each memo slot holds
  std::array<WordInfo, std::size_t{1} << MEMO_BITS> known_info;

  ProgramTimeline program;
  StepTimeline step;
  std::vector<std::uint32_t> seen;           // per tile: the step read last that had its program
  std::uint32_t reads = 0;                   // steps read, for `seen`
  std::vector<std::uint32_t> first_send_of;  // per tile, and one past the last
};

template <class Report>
std::uint64_t TimelineReader::State::read_words(std::span<const Word> words,
                                                bool sends_and_receives_only,
                                                std::vector<TimelineEvent>& events,
                                                Report&& report) {
  if (words.empty()) {
    report(0, "empty program");
    return 0;
  }
  if (words.front() != ROW_ENTRY_WORD) report(0, "does not open with the row entry word");
  const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(words.size(), NO_INDEX - 1));
  // The receive row being read: waiting for its PIC delay, or in the rest of the row, where later
  // XPIC stages and the plain delay that closes it still belong to it.
  enum class Receiving : std::uint8_t { none, awaiting_pic, rest_of_row };
  Receiving receiving = Receiving::none;
  std::size_t receive = 0;                // its index in `events`
  std::uint32_t continuation = NO_INDEX;  // the send_off form that continues the last send
  const auto close_without_pic = [&] {
    const TimelineEvent& r = events[receive];
    report(r.word, "receive from tile " + std::to_string(r.sender) + " at cycle " +
                       std::to_string(r.start) + " is not followed by a PIC delay");
    receiving = Receiving::none;
  };
  const auto take_into_receive = [&](std::uint32_t i, std::uint64_t end) {
    TimelineEvent& r = events[receive];
    r.last_word = i;
    r.end = end;
  };
  const auto add = [&](EventKind kind, std::uint32_t i, std::uint64_t start, std::uint64_t end) {
    if (sends_and_receives_only && kind != EventKind::send && kind != EventKind::receive) {
      return events.size();
    }
    events.push_back({kind, 0, 0, i, i, NO_INDEX, 0, 0, NO_INDEX, start, end});
    return events.size() - 1;
  };

  std::uint64_t cycle = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const WordInfo word = info(words[i]);
    const std::uint64_t end = cycle + word.advance;
    // The rest of a receive row is its XPIC stages and the plain delay that closes it.
    if (receiving == Receiving::rest_of_row &&
        !(word.role == Role::delay ||
          (word.role == Role::xpic && logical_of[word.target] == NO_TILE))) {
      receiving = Receiving::none;
    }
    switch (word.role) {
      case Role::row_entry:
        add(EventKind::row_entry, i, cycle, cycle);
        if (i != 0) report(i, "repeats the row entry word");
        break;
      case Role::ret:
        add(EventKind::ret, i, cycle, cycle);
        if (i + 1 != words.size()) report(i, "return word before the end");
        break;
      case Role::sync:
        add(EventKind::sync, i, cycle, cycle);
        break;
      case Role::delay:
        if (receiving == Receiving::none) {
          add(EventKind::delay, i, cycle, end);
        } else {
          take_into_receive(i, end);
          if (receiving == Receiving::rest_of_row) receiving = Receiving::none;
        }
        break;
      case Role::xpic: {
        const std::uint32_t sender = logical_of[word.target];
        if (sender == NO_TILE) {
          if (receiving == Receiving::none) {
            add(EventKind::delay, i, cycle, end);
          } else {
            take_into_receive(i, end);
          }
          break;
        }
        if (receiving == Receiving::awaiting_pic) close_without_pic();
        receive = add(EventKind::receive, i, cycle + word.amount, end);
        events[receive].sender = static_cast<std::uint16_t>(sender);
        events[receive].sender_physical = static_cast<std::uint16_t>(word.target);
        events[receive].address = NO_ADDRESS;
        receiving = Receiving::awaiting_pic;
        break;
      }
      case Role::pic:
        if (receiving == Receiving::awaiting_pic) {
          take_into_receive(i, end);
          events[receive].second_word = i;
          events[receive].address = word.target;
          receiving = Receiving::rest_of_row;
        } else {
          report(i, "PIC delay without a receive before it");
        }
        break;
      case Role::send: {
        if (receiving == Receiving::awaiting_pic) close_without_pic();
        const std::size_t send = add(EventKind::send, i, cycle, end);
        TimelineEvent& s = events[send];
        s.count = word.amount;
        s.address = word.target;
        if (i + 1 < n) {
          const WordInfo next = info(words[i + 1]);
          if (next.role == Role::send_off) {
            s.count += next.amount;
            s.second_word = s.last_word = continuation = i + 1;
            s.end = cycle + s.count;
          }
        }
        break;
      }
      case Role::send_off:
        if (i != continuation) report(i, "send_off form without a send before it");
        break;
      case Role::other:
        report(i, "word " + detail::hex_text(words[i]) + " has no place in a plan row");
        break;
    }
    cycle = end;
  }
  if (receiving == Receiving::awaiting_pic) close_without_pic();
  if (words.back() != RETURN_WORD) report(n - 1, "does not close with the return word");
  return cycle;
}

TimelineReader::TimelineReader(const Topology& topology)
    : state_{std::make_unique<State>(topology)} {}
TimelineReader::~TimelineReader() = default;
TimelineReader::TimelineReader(TimelineReader&&) noexcept = default;
TimelineReader& TimelineReader::operator=(TimelineReader&&) noexcept = default;

const ProgramTimeline& TimelineReader::read_program(std::span<const Word> words) {
  ProgramTimeline& out = state_->program;
  out.events.clear();
  out.findings.clear();
  out.end_cycle =
      state_->read_words(words, false, out.events, [&](std::uint32_t word, std::string text) {
        out.findings.push_back({word, std::move(text)});
      });
  return out;
}

const StepTimeline& TimelineReader::read_step(const PhaseStep& step, std::size_t step_index) {
  State& s = *state_;
  StepTimeline& out = s.step;
  out.programs.clear();
  out.events.clear();
  out.sends.clear();
  out.findings.clear();
  const auto report = [&](std::uint16_t tile, std::size_t word, std::string message) {
    out.findings.push_back({step_index, tile, word, std::move(message)});
  };

  // The programs to read: the first of each tile of the chip, in tile order.
  if (!step.well_formed()) {
    report(0, 0,
           "the step's " + std::to_string(step.program_ends.size()) + " program ends for " +
               std::to_string(step.tiles.size()) + " programs do not divide its " +
               std::to_string(step.words.size()) + " words");
  }
  if (s.seen.size() != s.tile_count || ++s.reads == 0) {
    s.seen.assign(s.tile_count, 0);
    s.reads = 1;
  }
  const std::vector<std::uint16_t>& tiles = step.tiles;
  for (std::size_t p = 0; p < tiles.size(); ++p) {
    const std::uint16_t tile = tiles[p];
    if (tile >= s.tile_count) {
      report(tile, 0, "program for a tile that is not on the chip");
      continue;
    }
    if (p > 0 && tiles[p - 1] > tile) report(tile, 0, "programs are not sorted by tile");
    if (s.seen[tile] == s.reads) {
      report(tile, 0, "second program for this tile");
      continue;
    }
    s.seen[tile] = s.reads;
    out.programs.push_back({tile, static_cast<std::uint32_t>(p), 0, 0});
  }
  const auto by_tile = [](const StepProgram& a, const StepProgram& b) { return a.tile < b.tile; };
  if (!std::is_sorted(out.programs.begin(), out.programs.end(), by_tile)) {
    std::sort(out.programs.begin(), out.programs.end(), by_tile);
  }

  // Each program's sends and receives, and the sends in tile and cycle order. A send row holds
  // its opening delay and a receive row three words at least, so in the steps the compiler makes
  // half the words bound the events; reserving them saves copying a growing buffer.
  out.events.reserve(step.words.size() / 2 + out.programs.size());
  for (StepProgram& program : out.programs) {
    const std::span<const Word> words = step.program(program.index).words;
    const std::size_t first = out.events.size();
    program.end_cycle = s.read_words(
        words, true, out.events,
        [&](std::uint32_t word, std::string text) { report(program.tile, word, std::move(text)); });
    program.events_end = static_cast<std::uint32_t>(out.events.size());
    for (std::size_t e = first; e < out.events.size(); ++e) {
      if (out.events[e].kind == EventKind::send) {
        out.sends.push_back({program.tile, static_cast<std::uint32_t>(e)});
      }
    }
    if (!words.empty() && program.end_cycle != step.horizon) {
      report(program.tile, words.size() - 1,
             "ends at cycle " + std::to_string(program.end_cycle) + ", the step's horizon is " +
                 std::to_string(step.horizon));
    }
  }
  s.link_step();
  return out;
}

// Links each receive to the send of the tile it selects issued time_to_mux cycles before its
// receive cycle, found by binary search among that tile's sends.
void TimelineReader::State::link_step() {
  StepTimeline& out = step;
  first_send_of.assign(tile_count + 1, 0);
  for (const StepSend& send : out.sends) ++first_send_of[send.tile + std::size_t{1}];
  std::partial_sum(first_send_of.begin(), first_send_of.end(), first_send_of.begin());
  const auto sends = out.sends.begin();
  for (std::size_t k = 0; k < out.programs.size(); ++k) {
    const std::uint16_t receiver = physical[out.programs[k].tile];
    for (std::size_t e = out.first_event(k); e < out.programs[k].events_end; ++e) {
      TimelineEvent& receive = out.events[e];
      if (receive.kind != EventKind::receive) continue;
      const std::int64_t issued = static_cast<std::int64_t>(receive.start) -
                                  route::mux_time_between(routes_from[receive.sender], receiver);
      if (issued < 0) continue;
      const auto last = sends + static_cast<std::ptrdiff_t>(first_send_of[receive.sender + 1u]);
      const auto found = std::lower_bound(
          sends + static_cast<std::ptrdiff_t>(first_send_of[receive.sender]), last,
          static_cast<std::uint64_t>(issued), [&](const StepSend& send, std::uint64_t cycle) {
            return out.event_of(send).start < cycle;
          });
      if (found == last || out.event_of(*found).start != static_cast<std::uint64_t>(issued))
        continue;
      receive.link = static_cast<std::uint32_t>(found - sends);
      receive.count = out.event_of(*found).count;
    }
  }
}

ProgramTimeline read_program(const Topology& topology, std::span<const Word> words) {
  TimelineReader reader(topology);
  return reader.read_program(words);
}

StepTimeline read_step(const Topology& topology, const PhaseStep& step, std::size_t step_index) {
  TimelineReader reader(topology);
  return reader.read_step(step, step_index);
}

}  // namespace corvex
