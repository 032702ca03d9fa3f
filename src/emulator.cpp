// The emulator: runs each step's programs, as the timeline reader reads them, on sparse tile
// memories. Within a step every send first takes its words (in the order the sends are issued,
// so that a send can pass on what a receive of its tile finished receiving before it), and then
// every receive writes the words of the send it picks up.
#include "corvex/emulator.hpp"

#include <algorithm>
#include <numeric>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>

#include "corvex/timeline.hpp"
#include "debug_text.hpp"
#include "tile_memory.hpp"

namespace corvex {

namespace {

using I = EmulationIssue;

constexpr std::uint32_t NOT_TAKEN = NO_INDEX;

// `0x50000-0x5003F`: the bytes of `count` words from a byte address.
std::string byte_range(std::uint64_t address, std::uint64_t count) {
  return detail::hex_text(address) + "-" + detail::hex_text(address + 4 * count - 1);
}

std::string words_text(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " word" : " words");
}

// The words a receive writes: [from, to) as word addresses within tile memory.
struct Written {
  std::uint32_t from;
  std::uint32_t to;
  std::uint32_t event;      // in the step's events
  std::uint32_t reach = 0;  // once sorted: the furthest `to` among it and those before it
};

class Emulator {
 public:
  Emulator(const Topology& topology, TileMemory initial)
      : topology_{topology},
        reader_{topology},
        memory_{std::move(initial)},
        pages_{detail::TileMemoryAccess::of(memory_)} {
    // Marks left by an earlier run would read as this run's.
    pages_.clear_marks();
  }

  void run_step(std::size_t phase, std::size_t step_index, const PhaseStep& step) {
    const StepTimeline& t = reader_.read_step(step, step_index);
    timeline_ = &t;
    phase_ = phase;
    step_ = step_index;
    ++mark_;
    for (const PhaseFinding& f : t.findings) add(f.tile, f.word, I::program, f.message);

    const std::size_t sends = t.sends.size();
    picked_up_.assign(sends, 0);
    for (const TimelineEvent& event : t.events) {
      if (event.kind == EventKind::receive && event.link != NO_INDEX) ++picked_up_[event.link];
    }
    written_.clear();
    written_end_.assign(t.programs.size(), 0);
    sorted_.assign(t.programs.size(), false);
    for (std::size_t k = 0; k < t.programs.size(); ++k) {
      for (std::size_t e = t.first_event(k); e < t.programs[k].events_end; ++e) {
        const TimelineEvent& event = t.events[e];
        if (event.kind != EventKind::receive || event.link == NO_INDEX ||
            event.address == NO_ADDRESS) {
          continue;
        }
        const std::uint32_t from = event.address / 4;
        const std::uint32_t to = from + std::min(event.count, memory::WORDS - from);
        written_.push_back({from, to, static_cast<std::uint32_t>(e), 0});
      }
      written_end_[k] = written_.size();
    }

    // Sends in the order they are issued.
    order_.resize(sends);
    std::iota(order_.begin(), order_.end(), 0u);
    std::stable_sort(order_.begin(), order_.end(), [&](std::uint32_t a, std::uint32_t b) {
      return t.event_of(t.sends[a]).start < t.event_of(t.sends[b]).start;
    });
    taken_at_.assign(sends, NOT_TAKEN);
    taken_.clear();
    for (const std::uint32_t send : order_) take(send, program_of(t.sends[send].tile));
    for (std::size_t p = 0; p < t.programs.size(); ++p) write_receives(p);
    for (std::size_t s = 0; s < sends; ++s) {
      if (picked_up_[s] != 0) continue;
      const TimelineEvent& send = t.event_of(t.sends[s]);
      add(t.sends[s].tile, send.word, I::unreceived_send,
          send_text(send) + " is picked up by no receive");
    }
  }

  Emulation finish() && {
    std::stable_sort(findings_.begin(), findings_.end(),
                     [](const EmulationFinding& a, const EmulationFinding& b) {
                       return std::tie(a.phase, a.step, a.tile, a.word) <
                              std::tie(b.phase, b.step, b.tile, b.word);
                     });
    return {std::move(memory_), std::move(findings_)};
  }

 private:
  void add(std::uint16_t tile, std::size_t word, I issue, std::string message) {
    findings_.push_back({phase_, step_, tile, word, issue, std::move(message)});
  }

  static std::string send_text(const TimelineEvent& send) {
    return "send of " + words_text(send.count) + " from " + detail::hex_text(send.address) +
           " at cycle " + std::to_string(send.start);
  }
  static std::string receive_text(const TimelineEvent& receive) {
    return "receive from tile " + std::to_string(receive.sender) + " at cycle " +
           std::to_string(receive.start);
  }

  std::size_t program_of(std::uint16_t tile) const {
    const auto& programs = timeline_->programs;
    return static_cast<std::size_t>(
        std::lower_bound(programs.begin(), programs.end(), tile,
                         [](const StepProgram& p, std::uint16_t t) { return p.tile < t; }) -
        programs.begin());
  }

  // The receives of program k that write somewhere, sorted by the first word they write; each
  // one's `reach` is the furthest end among it and those before it.
  std::span<const Written> sorted_writes(std::size_t k) {
    const std::size_t first = k == 0 ? 0 : written_end_[k - 1];
    const auto begin = written_.begin() + static_cast<std::ptrdiff_t>(first);
    const auto end = written_.begin() + static_cast<std::ptrdiff_t>(written_end_[k]);
    if (!sorted_[k]) {
      std::stable_sort(begin, end,
                       [](const Written& a, const Written& b) { return a.from < b.from; });
      std::uint32_t reach = 0;
      for (auto w = begin; w != end; ++w) w->reach = reach = std::max(reach, w->to);
      sorted_[k] = true;
    }
    return {begin, end};
  }

  // Calls visit(w) for each receive of program k that writes any of the words [from, to).
  template <class Visit>
  void for_each_writer(std::size_t k, std::uint32_t from, std::uint32_t to, Visit visit) {
    const std::span<const Written> writes = sorted_writes(k);
    auto i = static_cast<std::size_t>(
        std::lower_bound(writes.begin(), writes.end(), to,
                         [](const Written& w, std::uint32_t word) { return w.from < word; }) -
        writes.begin());
    for (; i > 0 && writes[i - 1].reach > from; --i) {
      if (writes[i - 1].to > from) visit(writes[i - 1]);
    }
  }

  // The send takes its words from its tile's memory as the step started, with the words of the
  // receives of its tile whose rows ended by its cycle laid over them, in the order those rows
  // ended. A receive still writing what it reads is a read_before_write finding.
  void take(std::uint32_t send_index, std::size_t k) {
    const StepTimeline& t = *timeline_;
    const std::uint16_t tile = t.sends[send_index].tile;
    const TimelineEvent& send = t.event_of(t.sends[send_index]);
    const std::uint32_t from = send.address / 4;
    const std::uint32_t count = std::min(send.count, memory::WORDS - from);
    const std::uint32_t to = from + count;
    if (count < send.count) {
      add(tile, send.word, I::outside_memory,
          send_text(send) + " reads past the end of tile memory at " +
              detail::hex_text(TILE_MEMORY_BYTES));
    }
    const auto offset = static_cast<std::uint32_t>(taken_.size());
    taken_.resize(taken_.size() + send.count, 0);
    taken_at_[send_index] = offset;
    std::uint32_t first_unwritten = 0;
    std::uint32_t unwritten =
        pages_.read(tile, from, std::span(taken_).subspan(offset, count), first_unwritten);

    // The receives of the tile that write any of these words.
    laid_.clear();
    const TimelineEvent* still_writing = nullptr;
    std::size_t also_writing = 0;
    if (k < t.programs.size() && t.programs[k].tile == tile) {
      for_each_writer(k, from, to, [&](const Written& w) {
        const TimelineEvent& receive = t.events[w.event];
        if (receive.end <= send.start) {
          laid_.push_back(w);
          return;
        }
        if (still_writing == nullptr || receive.word < still_writing->word) {
          still_writing = &receive;
        }
        ++also_writing;
      });
    }
    if (still_writing != nullptr) {
      add(tile, send.word, I::read_before_write,
          send_text(send) + " reads words that the receive at word " +
              std::to_string(still_writing->word) + " (from tile " +
              std::to_string(still_writing->sender) + ") writes until cycle " +
              std::to_string(still_writing->end) +
              (also_writing > 1 ? " (and " + std::to_string(also_writing - 1) + " more)" : ""));
    }
    std::stable_sort(laid_.begin(), laid_.end(), [&](const Written& a, const Written& b) {
      return t.events[a.event].end < t.events[b.event].end;
    });
    for (const Written& w : laid_) {
      const std::uint32_t source = taken_at_[t.events[w.event].link];
      if (source == NOT_TAKEN) continue;  // its send comes later: nothing has arrived
      const std::uint32_t first = std::max(from, w.from);
      const std::uint32_t last = std::min(to, w.to);
      for (std::uint32_t word = first; word < last; ++word) {
        taken_[offset + (word - from)] = taken_[source + (word - w.from)];
      }
    }
    if (unwritten != 0 && !laid_.empty()) {
      // Words that a receive laid over were written after all.
      unwritten = 0;
      for (std::uint32_t word = from; word < to; ++word) {
        const bool laid = std::any_of(laid_.begin(), laid_.end(), [&](const Written& w) {
          return word >= w.from && word < w.to && taken_at_[t.events[w.event].link] != NOT_TAKEN;
        });
        if (!laid && !memory_.read(tile, word * 4).has_value() && unwritten++ == 0) {
          first_unwritten = word;
        }
      }
    }
    if (unwritten != 0) {
      add(tile, send.word, I::unwritten_read,
          send_text(send) + " reads " + words_text(unwritten) +
              " that were never written, the first at " + detail::hex_text(4 * first_unwritten));
    }
  }

  // Each receive of program p writes the words of the send it picks up.
  void write_receives(std::size_t p) {
    const StepTimeline& t = *timeline_;
    const std::uint16_t tile = t.programs[p].tile;
    bool overlapping = false;
    for (const TimelineEvent& receive : t.events_of(p)) {
      if (receive.kind != EventKind::receive) continue;
      if (receive.link == NO_INDEX) {
        const std::int64_t issued = static_cast<std::int64_t>(receive.start) -
                                    time_to_mux(receive.sender_physical, *topology_.physical(tile));
        add(tile, receive.word, I::missed_receive,
            receive_text(receive) + " picks up no send: tile " + std::to_string(receive.sender) +
                " issues none at cycle " + std::to_string(issued));
        continue;
      }
      if (receive.address == NO_ADDRESS) {
        if (receive.second_word != NO_INDEX) {
          add(tile, receive.second_word, I::no_destination,
              receive_text(receive) + " has no receive window: the " + words_text(receive.count) +
                  " it picks up are not written");
        }
        continue;
      }
      const std::uint32_t from = receive.address / 4;
      const std::uint32_t count = std::min(receive.count, memory::WORDS - from);
      if (count < receive.count) {
        add(tile, receive.word, I::outside_memory,
            receive_text(receive) + " writes " + words_text(receive.count) + " from " +
                detail::hex_text(receive.address) + ", past the end of tile memory at " +
                detail::hex_text(TILE_MEMORY_BYTES));
      }
      overlapping =
          pages_.write_marked(tile, from, std::span(taken_).subspan(taken_at_[receive.link], count),
                              mark_) ||
          overlapping;
    }
    if (overlapping) report_overlaps(p);
  }

  // Finds the receives of program p that write the same words, by a sweep over them in the
  // order of the first word they write.
  void report_overlaps(std::size_t p) {
    const StepTimeline& t = *timeline_;
    const std::span<const Written> writes = sorted_writes(p);
    const Written* reach = nullptr;  // among those seen, the one that reaches furthest
    for (const Written& w : writes) {
      if (w.from == w.to) continue;
      if (reach != nullptr && w.from < reach->to) {
        const TimelineEvent& a = t.events[w.event];
        const TimelineEvent& b = t.events[reach->event];
        const TimelineEvent& later = a.word > b.word ? a : b;
        const TimelineEvent& earlier = a.word > b.word ? b : a;
        add(t.programs[p].tile, later.word, I::overlapping_writes,
            receive_text(later) + " writes " + byte_range(later.address, later.count) +
                ", as the receive at word " + std::to_string(earlier.word) + " (from tile " +
                std::to_string(earlier.sender) + ") does in this step");
      }
      if (reach == nullptr || w.to > reach->to) reach = &w;
    }
  }

  const Topology& topology_;
  TimelineReader reader_;
  TileMemory memory_;
  detail::TileMemoryAccess::Pages& pages_;
  std::vector<EmulationFinding> findings_;
  std::size_t phase_ = 0;
  std::size_t step_ = 0;
  std::uint32_t mark_ = 0;  // the steps run, with which the words receives write are marked

  // For the step being run.
  const StepTimeline* timeline_ = nullptr;
  std::vector<std::uint32_t> picked_up_;  // per send: the receives that pick it up
  std::vector<Written> written_;          // the receives that write, program by program
  std::vector<std::size_t> written_end_;  // per program: the end of its receives in written_
  std::vector<bool> sorted_;              // per program: its receives sorted by first word
  std::vector<std::uint32_t> order_;      // the sends in the order they are issued
  std::vector<std::uint32_t> taken_at_;   // per send: where its words are in taken_
  std::vector<Word> taken_;               // the words the sends took, send after send
  std::vector<Written> laid_;             // the receives a send's words come from
};

}  // namespace

std::string_view issue_name(EmulationIssue issue) noexcept {
  switch (issue) {
    case I::program:
      return "program";
    case I::missed_receive:
      return "missed_receive";
    case I::unreceived_send:
      return "unreceived_send";
    case I::no_destination:
      return "no_destination";
    case I::read_before_write:
      return "read_before_write";
    case I::overlapping_writes:
      return "overlapping_writes";
    case I::outside_memory:
      return "outside_memory";
    case I::unwritten_read:
      return "unwritten_read";
  }
  return {};
}

std::ostream& operator<<(std::ostream& out, const EmulationFinding& finding) {
  if (finding.phase != 0) out << "phase " << finding.phase << ", ";
  return out << "step " << finding.step << ", tile " << finding.tile << ", word " << finding.word
             << ": " << finding.message;
}

std::string to_string(const EmulationFinding& finding) {
  return detail::debug_text(finding);
}

Emulation emulate(const Topology& topology, std::span<const PhaseStep> steps, TileMemory initial) {
  Emulator emulator(topology, std::move(initial));
  for (std::size_t s = 0; s < steps.size(); ++s) emulator.run_step(0, s, steps[s]);
  return std::move(emulator).finish();
}

Emulation emulate(const Topology& topology, std::span<const ExchangePhase> phases,
                  TileMemory initial) {
  Emulator emulator(topology, std::move(initial));
  for (std::size_t p = 0; p < phases.size(); ++p) {
    for (std::size_t s = 0; s < phases[p].steps.size(); ++s) {
      emulator.run_step(p, s, phases[p].steps[s]);
    }
  }
  return std::move(emulator).finish();
}

}  // namespace corvex
