// The exchange phase verifier: reads every program back on its tile's event timeline, collects
// the sends and receives it holds and matches them against the transfers. It shares nothing with
// the compiler: it knows only the words, the tile numbering and route timing.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "corvex/phase.hpp"
#include "debug_text.hpp"
#include "encoding.hpp"

namespace corvex {

namespace {

// ---- Reading words ---------------------------------------------------------------------------
// The verifier reads word layouts here and nowhere else.

enum class WordKind : std::uint8_t { row_entry, ret, delay, pic, xpic, send, send_off, other };

struct WordView {
  WordKind kind = WordKind::other;
  std::uint32_t advance = 0;  // cycles the word advances its tile's timeline
  // xpic: the cycles from its start to its receive; send and send_off: the words sent.
  std::uint32_t amount = 0;
  // xpic: the tile it selects; pic: the byte address of its receive window word, 0 when the
  // window is not enabled; send: the byte address it reads from.
  std::uint32_t target = 0;
};

WordView read_word(Word word) {
  if (word == ROW_ENTRY_WORD) return {WordKind::row_entry};
  if (word == RETURN_WORD) return {WordKind::ret};
  const std::uint32_t advance = encoding::instruction_advance(word);
  switch (encoding::classify(word)) {
    case encoding::Timed::delay:
      return {WordKind::delay, advance};
    case encoding::Timed::pic: {
      const bool enabled =
          (word & encoding::RECEIVE_WINDOW_ENABLE) == encoding::RECEIVE_WINDOW_ENABLE;
      const std::uint32_t address =
          encoding::RECEIVE_WINDOW_BASE + 4 * encoding::RECEIVE_WINDOW_WORD.get(word);
      return {WordKind::pic, advance, 0, enabled ? address : 0};
    }
    case encoding::Timed::xpic:
      return {WordKind::xpic, advance, encoding::XPIC_A.get(word), encoding::SOURCE_TILE.get(word)};
    case encoding::Timed::send:
      return {WordKind::send, advance, advance, encoding::SEND_BASE_WORD.get(word) * 4};
    case encoding::Timed::send_off:
      return {WordKind::send_off, advance, advance};
    case encoding::Timed::none:
      break;
  }
  return {WordKind::other};
}

// ---- What the programs hold ------------------------------------------------------------------

constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t NO_INDEX = std::numeric_limits<std::size_t>::max();

struct Send {
  std::uint32_t step;
  std::uint16_t tile;  // logical
  std::uint32_t word;
  std::uint64_t cycle;  // the cycle the send is issued
  std::uint32_t count;  // with its send_off continuation
  std::uint32_t address;
};

struct Receive {
  std::uint32_t step;
  std::uint16_t tile;    // logical
  std::uint16_t sender;  // logical
  std::uint32_t word;    // its XPIC delay
  std::uint32_t pic_word = NONE;
  std::uint64_t cycle;  // the receive cycle
  std::uint32_t address = 0;
  std::uint32_t send = NONE;  // the send it picks up
};

std::string hex(std::uint64_t value) {
  std::ostringstream out;
  out << "0x" << std::hex << std::uppercase << value;
  return std::move(out).str();
}

// Tiles as a short list: "5, 9 and 12 more".
std::string tile_list(const std::vector<std::uint16_t>& tiles) {
  constexpr std::size_t SHOWN = 4;
  std::ostringstream out;
  for (std::size_t i = 0; i < std::min(tiles.size(), SHOWN); ++i) {
    out << (i == 0 ? "" : ", ") << tiles[i];
  }
  if (tiles.size() > SHOWN) out << " and " << tiles.size() - SHOWN << " more";
  return std::move(out).str();
}

// A 64-bit mix of a tile number, summed over a receiver set into an order-free fingerprint.
constexpr std::uint64_t mix(std::uint64_t x) noexcept {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// What a transfer and the send that delivers it have in common.
struct Signature {
  std::uint32_t tile;
  std::uint32_t count;
  std::uint32_t source;
  std::uint32_t destination;
  std::uint64_t receivers;  // the sum of mix(tile) over the receivers
  std::uint64_t size;

  auto operator<=>(const Signature&) const = default;
};

// The destination of a send's receives when they all agree; NONE otherwise (no transfer has it).
constexpr std::uint32_t MIXED = NONE;

class Verifier {
 public:
  Verifier(const Topology& topology, std::span<const Transfer> transfers,
           const ExchangePhase& phase)
      : transfers_{transfers}, phase_{phase} {
    tile_count_ = topology.tile_count();
    physical_.resize(tile_count_);
    logical_of_.assign(std::size_t{1} << encoding::SOURCE_TILE.width, NONE);
    for (std::size_t tile = 0; tile < tile_count_; ++tile) {
      physical_[tile] = *topology.physical(static_cast<std::uint16_t>(tile));
      logical_of_[physical_[tile]] = static_cast<std::uint32_t>(tile);
    }
    mark_.assign(tile_count_, 0);
  }

  std::vector<PhaseFinding> run() {
    check_programs();
    link_receives();
    match_transfers();
    std::stable_sort(findings_.begin(), findings_.end(),
                     [](const PhaseFinding& a, const PhaseFinding& b) {
                       return std::tie(a.step, a.tile, a.word) < std::tie(b.step, b.tile, b.word);
                     });
    return std::move(findings_);
  }

 private:
  void report(std::size_t step, std::uint16_t tile, std::size_t word, std::string message) {
    findings_.push_back({step, tile, word, std::move(message)});
  }

  bool on_chip(std::uint16_t tile) const { return tile < tile_count_; }

  // ---- Programs ------------------------------------------------------------------------------

  void check_programs() {
    std::vector<std::uint32_t> participates(tile_count_, 0);
    for (const Transfer& t : transfers_) {
      if (on_chip(t.sender)) participates[t.sender] = 1;
      for (const std::uint16_t r : t.receivers) {
        if (on_chip(r)) participates[r] = 1;
      }
    }
    std::vector<std::size_t> present(tile_count_, 0);
    for (std::size_t s = 0; s < phase_.steps.size(); ++s) {
      const PhaseStep& step = phase_.steps[s];
      std::size_t previous = std::numeric_limits<std::size_t>::max();
      for (const TileProgram& program : step.programs) {
        if (!on_chip(program.tile)) {
          report(s, program.tile, 0, "program for a tile that is not on the chip");
          continue;
        }
        if (previous != std::numeric_limits<std::size_t>::max() && program.tile <= previous) {
          report(s, program.tile, 0,
                 program.tile == previous ? "second program for this tile"
                                          : "programs are not sorted by tile");
        }
        previous = program.tile;
        present[program.tile] = s + 1;
        read_program(s, program, step.horizon);
      }
      for (std::size_t tile = 0; tile < tile_count_; ++tile) {
        if (participates[tile] != 0 && present[tile] != s + 1) {
          report(s, static_cast<std::uint16_t>(tile), 0,
                 "takes part in the phase but has no program in this step");
        }
      }
    }
  }

  // Walks one program's timeline, recording its sends and receives and what is malformed.
  void read_program(std::size_t step, const TileProgram& program, std::uint32_t horizon) {
    const std::span<const Word> words = program.words;
    const std::uint16_t tile = program.tile;
    if (words.empty()) {
      report(step, tile, 0, "empty program");
      return;
    }
    if (words.front() != ROW_ENTRY_WORD) {
      report(step, tile, 0, "does not open with the row entry word");
    }
    std::uint64_t cycle = 0;
    std::size_t open = NO_INDEX;  // the receive whose PIC delay is still to come
    std::size_t continuation = NO_INDEX;
    const auto close_open = [&] {
      if (open == NO_INDEX) return;
      const Receive& r = receives_[open];
      report(step, tile, r.word,
             "receive from tile " + std::to_string(r.sender) + " at cycle " +
                 std::to_string(r.cycle) + " is not followed by a PIC delay");
      open = NO_INDEX;
    };
    for (std::size_t i = 0; i < words.size(); ++i) {
      const WordView view = read_word(words[i]);
      switch (view.kind) {
        case WordKind::row_entry:
          if (i != 0) report(step, tile, i, "repeats the row entry word");
          break;
        case WordKind::ret:
          if (i + 1 != words.size()) report(step, tile, i, "return word before the end");
          break;
        case WordKind::delay:
          break;
        case WordKind::send: {
          close_open();
          std::uint32_t count = view.amount;
          if (i + 1 < words.size()) {
            const WordView next = read_word(words[i + 1]);
            if (next.kind == WordKind::send_off) {
              count += next.amount;
              continuation = i + 1;
            }
          }
          sends_.push_back({static_cast<std::uint32_t>(step), tile, static_cast<std::uint32_t>(i),
                            cycle, count, view.target});
          break;
        }
        case WordKind::send_off:
          if (i != continuation) report(step, tile, i, "send_off form without a send before it");
          break;
        case WordKind::xpic:
          // An XPIC delay that selects a tile opens a receive; the others are later stages of
          // a long receive.
          if (view.target < logical_of_.size() && logical_of_[view.target] != NONE) {
            close_open();
            open = receives_.size();
            Receive r{};
            r.step = static_cast<std::uint32_t>(step);
            r.tile = tile;
            r.sender = static_cast<std::uint16_t>(logical_of_[view.target]);
            r.word = static_cast<std::uint32_t>(i);
            r.cycle = cycle + view.amount;
            receives_.push_back(r);
          }
          break;
        case WordKind::pic:
          if (open == NO_INDEX) {
            report(step, tile, i, "PIC delay without a receive before it");
          } else {
            receives_[open].address = view.target;
            receives_[open].pic_word = static_cast<std::uint32_t>(i);
            open = NO_INDEX;
          }
          break;
        case WordKind::other:
          report(step, tile, i, "word " + hex(words[i]) + " has no place in a plan row");
          break;
      }
      cycle += view.advance;
    }
    close_open();
    if (words.back() != RETURN_WORD) {
      report(step, tile, words.size() - 1, "does not close with the return word");
    }
    if (cycle != horizon) {
      report(step, tile, words.size() - 1,
             "ends at cycle " + std::to_string(cycle) + ", the step's horizon is " +
                 std::to_string(horizon));
    }
  }

  // ---- Sends and receives --------------------------------------------------------------------

  static auto send_key(const Send& s) { return std::tie(s.step, s.tile, s.cycle); }

  // Finds the send each receive picks up: the sender's send issued time_to_mux cycles before
  // the receive cycle, in the same step.
  void link_receives() {
    if (!std::is_sorted(sends_.begin(), sends_.end(),
                        [](const Send& a, const Send& b) { return send_key(a) < send_key(b); })) {
      std::stable_sort(sends_.begin(), sends_.end(),
                       [](const Send& a, const Send& b) { return send_key(a) < send_key(b); });
    }
    for (std::size_t r = 0; r < receives_.size(); ++r) {
      Receive& receive = receives_[r];
      const std::int64_t route = time_to_mux(physical_[receive.sender], physical_[receive.tile]);
      const std::int64_t issued = static_cast<std::int64_t>(receive.cycle) - route;
      if (issued >= 0) {
        const Send probe{receive.step, receive.sender, 0, static_cast<std::uint64_t>(issued), 0, 0};
        const auto found = std::lower_bound(
            sends_.begin(), sends_.end(), probe,
            [](const Send& a, const Send& b) { return send_key(a) < send_key(b); });
        if (found != sends_.end() && send_key(*found) == send_key(probe)) {
          receive.send = static_cast<std::uint32_t>(found - sends_.begin());
          continue;
        }
      }
      report(receive.step, receive.tile, receive.word,
             "receive from tile " + std::to_string(receive.sender) + " at cycle " +
                 std::to_string(receive.cycle) + " matches no send (one issued at cycle " +
                 std::to_string(issued) + ")");
    }
    // Each send's receives, contiguous.
    first_receive_.assign(sends_.size() + 1, 0);
    for (const Receive& r : receives_) {
      if (r.send != NONE) ++first_receive_[r.send + 1];
    }
    std::partial_sum(first_receive_.begin(), first_receive_.end(), first_receive_.begin());
    receives_of_.resize(first_receive_.back());
    std::vector<std::size_t> next(first_receive_.begin(), first_receive_.end() - 1);
    for (std::size_t r = 0; r < receives_.size(); ++r) {
      if (receives_[r].send != NONE) {
        receives_of_[next[receives_[r].send]++] = static_cast<std::uint32_t>(r);
      }
    }
  }

  std::span<const std::uint32_t> receives_of(std::size_t send) const {
    return std::span(receives_of_)
        .subspan(first_receive_[send], first_receive_[send + 1] - first_receive_[send]);
  }

  Signature signature_of_send(std::size_t s) const {
    const Send& send = sends_[s];
    Signature sig{send.tile, send.count, send.address, 0, 0, 0};
    bool first = true;
    for (const std::uint32_t r : receives_of(s)) {
      const Receive& receive = receives_[r];
      if (first) sig.destination = receive.address;
      if (receive.address != sig.destination) sig.destination = MIXED;
      first = false;
      sig.receivers += mix(receive.tile);
      ++sig.size;
    }
    return sig;
  }

  static Signature signature_of_transfer(const Transfer& t) {
    Signature sig{t.sender, t.count,           t.source_address, t.destination_address,
                  0,        t.receivers.size()};
    for (const std::uint16_t r : t.receivers) sig.receivers += mix(r);
    return sig;
  }

  // Stamps a transfer's receivers so that a send's receives can be checked against them.
  std::uint64_t stamp_receivers(const Transfer& t) {
    stamp_ += 2;
    for (const std::uint16_t r : t.receivers) {
      if (on_chip(r)) mark_[r] = stamp_;
    }
    return stamp_;
  }

  // Whether the send's receives are exactly the transfer's receivers, each once, all writing to
  // its destination.
  bool delivers(std::size_t s, const Transfer& t) {
    const Send& send = sends_[s];
    const std::span<const std::uint32_t> receives = receives_of(s);
    if (send.tile != t.sender || send.count != t.count || send.address != t.source_address ||
        receives.size() != t.receivers.size()) {
      return false;
    }
    const std::uint64_t expected = stamp_receivers(t);
    for (const std::uint32_t r : receives) {
      const Receive& receive = receives_[r];
      if (mark_[receive.tile] != expected || receive.address != t.destination_address) {
        return false;
      }
      mark_[receive.tile] = expected + 1;  // taken
    }
    return true;
  }

  // ---- Transfers -----------------------------------------------------------------------------

  void match_transfers() {
    std::vector<std::pair<Signature, std::uint32_t>> by_signature(sends_.size());
    for (std::size_t s = 0; s < sends_.size(); ++s) {
      by_signature[s] = {signature_of_send(s), static_cast<std::uint32_t>(s)};
    }
    std::sort(by_signature.begin(), by_signature.end());
    std::vector<bool> used(sends_.size(), false);
    std::vector<std::size_t> undelivered;
    for (std::size_t j = 0; j < transfers_.size(); ++j) {
      const Signature sig = signature_of_transfer(transfers_[j]);
      auto candidate = std::lower_bound(by_signature.begin(), by_signature.end(), sig,
                                        [](const std::pair<Signature, std::uint32_t>& a,
                                           const Signature& b) { return a.first < b; });
      bool delivered = false;
      for (; candidate != by_signature.end() && candidate->first == sig; ++candidate) {
        if (!used[candidate->second] && delivers(candidate->second, transfers_[j])) {
          used[candidate->second] = true;
          delivered = true;
          break;
        }
      }
      if (!delivered) undelivered.push_back(j);
    }
    explain(undelivered, used);
    for (std::size_t s = 0; s < sends_.size(); ++s) {
      if (used[s]) continue;
      const Send& send = sends_[s];
      report(send.step, send.tile, send.word,
             "send of " + std::to_string(send.count) + " words from " + hex(send.address) +
                 " at cycle " + std::to_string(send.cycle) + " belongs to no transfer");
    }
  }

  // Reports each undelivered transfer against the unclaimed send of its sender that comes
  // closest: the one that the most of its receivers pick up.
  void explain(const std::vector<std::size_t>& undelivered, std::vector<bool>& used) {
    // The sends of each tile, in (step, cycle) order.
    std::vector<std::size_t> first(tile_count_ + 1, 0);
    for (const Send& s : sends_) {
      if (on_chip(s.tile)) ++first[s.tile + 1];
    }
    std::partial_sum(first.begin(), first.end(), first.begin());
    std::vector<std::uint32_t> of_tile(first.back());
    std::vector<std::size_t> next(first.begin(), first.end() - 1);
    for (std::size_t s = 0; s < sends_.size(); ++s) {
      if (on_chip(sends_[s].tile)) of_tile[next[sends_[s].tile]++] = static_cast<std::uint32_t>(s);
    }
    // Looking at a bounded number of candidates keeps a wholly wrong phase fast to report.
    constexpr std::size_t CANDIDATES = 64;
    for (const std::size_t j : undelivered) {
      const Transfer& t = transfers_[j];
      const std::string name = "transfer " + std::to_string(j) + ": ";
      std::size_t best = NO_INDEX;
      std::size_t best_score = 0;
      if (on_chip(t.sender)) {
        std::size_t seen = 0;
        for (std::size_t k = first[t.sender]; k < first[t.sender + 1] && seen < CANDIDATES; ++k) {
          const std::uint32_t s = of_tile[k];
          if (used[s]) continue;
          ++seen;
          const std::uint64_t expected = stamp_receivers(t);
          std::size_t score = 1;
          for (const std::uint32_t r : receives_of(s))
            score += mark_[receives_[r].tile] == expected;
          if (score > best_score) {
            best = s;
            best_score = score;
          }
        }
      }
      if (best == NO_INDEX) {
        report(0, t.sender, 0,
               name + "tile " + std::to_string(t.sender) + " never sends its " +
                   std::to_string(t.count) + " words from " + hex(t.source_address));
        continue;
      }
      used[best] = true;
      describe_difference(name, best, t);
    }
  }

  void describe_difference(const std::string& name, std::size_t s, const Transfer& t) {
    const Send& send = sends_[s];
    if (send.count != t.count) {
      report(
          send.step, send.tile, send.word,
          name + "sends " + std::to_string(send.count) + " words, not " + std::to_string(t.count));
    }
    if (send.address != t.source_address) {
      report(send.step, send.tile, send.word,
             name + "reads from " + hex(send.address) + ", not " + hex(t.source_address));
    }
    const std::uint64_t expected = stamp_receivers(t);
    for (const std::uint32_t r : receives_of(s)) {
      const Receive& receive = receives_[r];
      if (mark_[receive.tile] != expected && mark_[receive.tile] != expected + 1) {
        report(receive.step, receive.tile, receive.word,
               name + "tile " + std::to_string(receive.tile) +
                   " picks up its send but is not one of its receivers");
        continue;
      }
      if (mark_[receive.tile] == expected + 1) {
        report(receive.step, receive.tile, receive.word, name + "received twice");
        continue;
      }
      mark_[receive.tile] = expected + 1;
      if (receive.address != t.destination_address) {
        const std::size_t word = receive.pic_word == NONE ? receive.word : receive.pic_word;
        report(receive.step, receive.tile, word,
               name + "writes to " +
                   (receive.address == 0 ? "no receive window" : hex(receive.address)) + ", not " +
                   hex(t.destination_address));
      }
    }
    std::vector<std::uint16_t> missing;
    for (const std::uint16_t r : t.receivers) {
      if (!on_chip(r) || mark_[r] != expected + 1) missing.push_back(r);
    }
    if (!missing.empty()) {
      report(send.step, send.tile, send.word,
             name + "the send at cycle " + std::to_string(send.cycle) + " is not received by " +
                 (missing.size() == 1 ? "tile " : "tiles ") + tile_list(missing));
    }
  }

  std::span<const Transfer> transfers_;
  const ExchangePhase& phase_;
  std::size_t tile_count_ = 0;
  std::vector<std::uint16_t> physical_;    // per logical tile
  std::vector<std::uint32_t> logical_of_;  // per 13-bit tile selector
  std::vector<Send> sends_;
  std::vector<Receive> receives_;
  std::vector<std::size_t> first_receive_;  // per send, and one past the last
  std::vector<std::uint32_t> receives_of_;
  std::vector<std::uint64_t> mark_;  // per tile: the stamp of the transfer being checked
  std::uint64_t stamp_ = 0;
  std::vector<PhaseFinding> findings_;
};

}  // namespace

std::vector<PhaseFinding> verify_phase(const Topology& topology,
                                       std::span<const Transfer> transfers,
                                       const ExchangePhase& phase) {
  return Verifier(topology, transfers, phase).run();
}

std::ostream& operator<<(std::ostream& out, const PhaseFinding& finding) {
  return out << "step " << finding.step << ", tile " << finding.tile << ", word " << finding.word
             << ": " << finding.message;
}

std::string to_string(const PhaseFinding& finding) {
  return detail::debug_text(finding);
}

}  // namespace corvex
