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

struct Send {
  std::uint32_t step;
  std::uint16_t tile;  // logical
  std::uint32_t word;
  std::uint64_t cycle;  // the cycle the send is issued
  std::uint32_t count;  // with its send_off continuation
  std::uint32_t address;
};

// A receive, as kept after its program has been read: the send it picks up and its XPIC word.
// Its tile is its program's.
struct Link {
  std::uint32_t send;
  std::uint32_t word;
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

// What a transfer and the send that delivers it have in common. Only `receivers` is a
// fingerprint; check_membership makes the match exact.
struct Signature {
  std::uint32_t tile = 0;
  std::uint32_t count = 0;
  std::uint32_t source = 0;
  std::uint32_t destination = 0;
  std::uint64_t receivers = 0;  // the sum of mix(tile) over the receivers
  std::uint64_t size = 0;

  auto operator<=>(const Signature&) const = default;
};

// The destination of a send whose receives do not all write to one address: no transfer has it.
constexpr std::uint32_t MIXED = NONE;

// Reads a phase back and checks it against its transfers, in passes over the programs: their
// shape and sends, then their receives, each linked to the send it picks up as it is read.
// The numbers 0..count-1 grouped by key(i), a number below `keys`; each group in order.
class Groups {
 public:
  Groups() : first_(1, 0) {}
  template <class Key>
  Groups(std::size_t count, std::size_t keys, Key key) : first_(keys + 1, 0), members_(count) {
    for (std::size_t i = 0; i < count; ++i) ++first_[key(i) + 1];
    std::partial_sum(first_.begin(), first_.end(), first_.begin());
    std::vector<std::size_t> next(first_.begin(), first_.end() - 1);
    for (std::size_t i = 0; i < count; ++i)
      members_[next[key(i)]++] = static_cast<std::uint32_t>(i);
  }
  std::span<const std::uint32_t> of(std::size_t key) const {
    return std::span(members_).subspan(first_[key], first_[key + 1] - first_[key]);
  }

 private:
  std::vector<std::size_t> first_;  // per key, and one past the last
  std::vector<std::uint32_t> members_;
};

// A program that is read: its step, its place among the step's programs, and its tile.
struct ProgramRef {
  std::uint32_t step;
  std::uint32_t index;
  std::uint16_t tile;
};

class Verifier {
 public:
  Verifier(const Topology& topology, std::span<const Transfer> transfers,
           const ExchangePhase& phase)
      : transfers_{transfers}, phase_{phase}, tile_count_{topology.tile_count()} {
    physical_.resize(tile_count_);
    logical_of_.assign(std::size_t{1} << encoding::SOURCE_TILE.width, NONE);
    for (std::size_t tile = 0; tile < tile_count_; ++tile) {
      physical_[tile] = *topology.physical(static_cast<std::uint16_t>(tile));
      logical_of_[physical_[tile]] = static_cast<std::uint32_t>(tile);
    }
  }

  std::vector<PhaseFinding> run() {
    index_programs();
    read_sends();
    read_receives();
    match_transfers();
    check_membership();
    report_leftovers();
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

  // Lists the programs to read, each step's in tile order, and reports missing, misplaced and
  // repeated ones. Only the first program of a tile in a step is read.
  void index_programs() {
    std::vector<bool> participates(tile_count_, false);
    for (const Transfer& t : transfers_) {
      if (on_chip(t.sender)) participates[t.sender] = true;
      for (const std::uint16_t r : t.receivers) {
        if (on_chip(r)) participates[r] = true;
      }
    }
    std::vector<std::uint16_t> participants;
    for (std::size_t tile = 0; tile < tile_count_; ++tile) {
      if (participates[tile]) participants.push_back(static_cast<std::uint16_t>(tile));
    }
    std::vector<std::size_t> present(tile_count_, 0);  // per tile: the step of its program, + 1
    for (std::size_t s = 0; s < phase_.steps.size(); ++s) {
      const std::vector<TileProgram>& programs = phase_.steps[s].programs;
      const std::size_t first = programs_.size();
      for (std::size_t p = 0; p < programs.size(); ++p) {
        const std::uint16_t tile = programs[p].tile;
        if (!on_chip(tile)) {
          report(s, tile, 0, "program for a tile that is not on the chip");
          continue;
        }
        if (p > 0 && programs[p - 1].tile > tile) {
          report(s, tile, 0, "programs are not sorted by tile");
        }
        if (present[tile] == s + 1) {
          report(s, tile, 0, "second program for this tile");
          continue;
        }
        present[tile] = s + 1;
        programs_.push_back({static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(p), tile});
      }
      const auto by_tile = [](const ProgramRef& a, const ProgramRef& b) { return a.tile < b.tile; };
      const auto step_programs = programs_.begin() + static_cast<std::ptrdiff_t>(first);
      if (!std::is_sorted(step_programs, programs_.end(), by_tile)) {
        std::sort(step_programs, programs_.end(), by_tile);
      }
      for (const std::uint16_t tile : participants) {
        if (present[tile] != s + 1) {
          report(s, tile, 0, "takes part in the phase but has no program in this step");
        }
      }
    }
  }

  const TileProgram& program(const ProgramRef& ref) const {
    return phase_.steps[ref.step].programs[ref.index];
  }

  // First pass: each program's frame, words and horizon, and its sends.
  void read_sends() {
    std::size_t expected = transfers_.size();
    sends_.reserve(expected);
    for (const ProgramRef& ref : programs_) {
      const std::size_t step = ref.step;
      const std::span<const Word> words = program(ref).words;
      const std::uint16_t tile = ref.tile;
      if (words.empty()) {
        report(step, tile, 0, "empty program");
        continue;
      }
      if (words.front() != ROW_ENTRY_WORD) {
        report(step, tile, 0, "does not open with the row entry word");
      }
      std::uint64_t cycle = 0;
      std::size_t continuation = 0;
      for (std::size_t i = 0; i < words.size(); ++i) {
        const WordView view = read_word(words[i]);
        switch (view.kind) {
          case WordKind::row_entry:
            if (i != 0) report(step, tile, i, "repeats the row entry word");
            break;
          case WordKind::ret:
            if (i + 1 != words.size()) report(step, tile, i, "return word before the end");
            break;
          case WordKind::send: {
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
            if (i != continuation || i == 0) {
              report(step, tile, i, "send_off form without a send before it");
            }
            break;
          case WordKind::other:
            report(step, tile, i, "word " + hex(words[i]) + " has no place in a plan row");
            break;
          case WordKind::delay:
          case WordKind::pic:
          case WordKind::xpic:
            break;
        }
        cycle += view.advance;
      }
      if (words.back() != RETURN_WORD) {
        report(step, tile, words.size() - 1, "does not close with the return word");
      }
      if (cycle != phase_.steps[step].horizon) {
        report(step, tile, words.size() - 1,
               "ends at cycle " + std::to_string(cycle) + ", the step's horizon is " +
                   std::to_string(phase_.steps[step].horizon));
      }
    }
    const auto by_key = [](const Send& a, const Send& b) {
      return std::tie(a.step, a.tile, a.cycle) < std::tie(b.step, b.tile, b.cycle);
    };
    if (!std::is_sorted(sends_.begin(), sends_.end(), by_key)) {
      std::stable_sort(sends_.begin(), sends_.end(), by_key);
    }
    signatures_.resize(sends_.size());
    for (std::size_t s = 0; s < sends_.size(); ++s) {
      signatures_[s] = {sends_[s].tile, sends_[s].count, sends_[s].address, 0, 0, 0};
    }
  }

  // The send a receive picks up: the sender's send issued time_to_mux cycles before the receive
  // cycle, in the same step. NONE when there is none.
  std::uint32_t send_received(std::size_t step, std::uint16_t tile, std::uint16_t sender,
                              std::uint64_t cycle, std::int64_t& issued) const {
    issued = static_cast<std::int64_t>(cycle) - time_to_mux(physical_[sender], physical_[tile]);
    if (issued < 0) return NONE;
    const auto key = std::make_tuple(static_cast<std::uint32_t>(step), sender,
                                     static_cast<std::uint64_t>(issued));
    const auto found = std::lower_bound(
        sends_.begin(), sends_.end(), key,
        [](const Send& a, const auto& k) { return std::tie(a.step, a.tile, a.cycle) < k; });
    if (found == sends_.end() || std::tie(found->step, found->tile, found->cycle) != key) {
      return NONE;
    }
    return static_cast<std::uint32_t>(found - sends_.begin());
  }

  // Second pass: each receive, an XPIC delay that selects a tile followed by a PIC delay,
  // linked to its send, whose fingerprint it joins. (The other XPIC delays are the later
  // stages of long receives.)
  void read_receives() {
    std::size_t expected = 0;
    for (const Transfer& t : transfers_) expected += t.receivers.size();
    links_.reserve(expected);
    first_link_.assign(programs_.size() + 1, 0);
    for (std::size_t k = 0; k < programs_.size(); ++k) {
      const std::size_t step = programs_[k].step;
      const std::span<const Word> words = program(programs_[k]).words;
      const std::uint16_t tile = programs_[k].tile;
      std::uint64_t cycle = 0;
      bool open = false;  // a receive whose PIC delay is still to come
      std::uint16_t sender = 0;
      std::uint64_t receive_cycle = 0;
      std::size_t receive_word = 0;
      const auto close = [&](std::uint32_t address) {
        open = false;
        std::int64_t issued = 0;
        const std::uint32_t send = send_received(step, tile, sender, receive_cycle, issued);
        if (send == NONE) {
          report(step, tile, receive_word,
                 "receive from tile " + std::to_string(sender) + " at cycle " +
                     std::to_string(receive_cycle) + " matches no send (one issued at cycle " +
                     std::to_string(issued) + ")");
          return;
        }
        links_.push_back({send, static_cast<std::uint32_t>(receive_word)});
        Signature& sig = signatures_[send];
        sig.destination = sig.size == 0 || sig.destination == address ? address : MIXED;
        sig.receivers += mix(tile);
        ++sig.size;
      };
      const auto close_without_pic = [&] {
        report(step, tile, receive_word,
               "receive from tile " + std::to_string(sender) + " at cycle " +
                   std::to_string(receive_cycle) + " is not followed by a PIC delay");
        close(0);
      };
      for (std::size_t i = 0; i < words.size(); ++i) {
        const WordView view = read_word(words[i]);
        if (view.kind == WordKind::xpic && view.target < logical_of_.size() &&
            logical_of_[view.target] != NONE) {
          if (open) close_without_pic();
          open = true;
          sender = static_cast<std::uint16_t>(logical_of_[view.target]);
          receive_cycle = cycle + view.amount;
          receive_word = i;
        } else if (view.kind == WordKind::pic) {
          if (open) {
            close(view.target);
          } else {
            report(step, tile, i, "PIC delay without a receive before it");
          }
        } else if (view.kind == WordKind::send && open) {
          close_without_pic();
        }
        cycle += view.advance;
      }
      if (open) close_without_pic();
      first_link_[k + 1] = links_.size();
    }
  }

  // The receives of the kth program read.
  std::span<const Link> links_of(std::size_t k) const {
    return std::span(links_).subspan(first_link_[k], first_link_[k + 1] - first_link_[k]);
  }

  // ---- Transfers -----------------------------------------------------------------------------

  static Signature signature_of(const Transfer& t) {
    Signature sig{t.sender, t.count,           t.source_address, t.destination_address,
                  0,        t.receivers.size()};
    for (const std::uint16_t r : t.receivers) sig.receivers += mix(r);
    return sig;
  }

  // Pairs each transfer with an unclaimed send of the same signature.
  void match_transfers() {
    std::vector<std::uint32_t> order(sends_.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return signatures_[a] < signatures_[b];
    });
    transfer_of_.assign(sends_.size(), NONE);
    send_of_.assign(transfers_.size(), NONE);
    for (std::size_t j = 0; j < transfers_.size(); ++j) {
      const Signature sig = signature_of(transfers_[j]);
      auto candidate =
          std::lower_bound(order.begin(), order.end(), sig,
                           [&](std::uint32_t s, const Signature& b) { return signatures_[s] < b; });
      for (; candidate != order.end() && signatures_[*candidate] == sig; ++candidate) {
        if (transfer_of_[*candidate] == NONE) {
          transfer_of_[*candidate] = static_cast<std::uint32_t>(j);
          send_of_[j] = *candidate;
          break;
        }
      }
    }
  }

  // Makes the matches exact: every receive of a matched send is on one of its transfer's
  // receivers. With the counts equal, the receive set is then the receiver set.
  void check_membership() {
    // The transfers each tile receives, per tile.
    std::vector<std::size_t> first(tile_count_ + 1, 0);
    for (const Transfer& t : transfers_) {
      for (const std::uint16_t r : t.receivers) {
        if (on_chip(r)) ++first[r + 1];
      }
    }
    std::partial_sum(first.begin(), first.end(), first.begin());
    std::vector<std::uint32_t> received_by(first.back());
    std::vector<std::size_t> next(first.begin(), first.end() - 1);
    for (std::size_t j = 0; j < transfers_.size(); ++j) {
      for (const std::uint16_t r : transfers_[j].receivers) {
        if (on_chip(r)) received_by[next[r]++] = static_cast<std::uint32_t>(j);
      }
    }
    const Groups programs_of(programs_.size(), tile_count_,
                             [&](std::size_t k) { return programs_[k].tile; });
    std::vector<std::uint32_t> stamp(transfers_.size(), NONE);
    std::vector<bool> stray(transfers_.size(), false);
    for (std::size_t tile = 0; tile < tile_count_; ++tile) {
      for (std::size_t k = first[tile]; k < first[tile + 1]; ++k) {
        stamp[received_by[k]] = static_cast<std::uint32_t>(tile);
      }
      for (const std::uint32_t k : programs_of.of(tile)) {
        for (const Link& link : links_of(k)) {
          const std::uint32_t j = transfer_of_[link.send];
          if (j != NONE && stamp[j] != tile) stray[j] = true;
        }
      }
    }
    for (std::size_t j = 0; j < transfers_.size(); ++j) {
      if (stray[j] && send_of_[j] != NONE) {
        transfer_of_[send_of_[j]] = NONE;
        send_of_[j] = NONE;
      }
    }
  }

  // ---- Reports -------------------------------------------------------------------------------

  // What the failure reports need of a receive.
  struct ReceiveDetail {
    std::uint32_t step;
    std::uint16_t tile;
    std::uint32_t program;   // the kth program read
    std::uint32_t word;      // its XPIC delay
    std::uint32_t pic_word;  // NONE when it has no PIC delay
    std::uint32_t address;   // 0 without an enabled receive window
  };

  // Finds a receive's PIC delay and address.
  ReceiveDetail detail_of(const ReceiveDetail& brief) const {
    const std::span<const Word> words = program(programs_[brief.program]).words;
    ReceiveDetail d = brief;
    const std::uint32_t word = brief.word;
    for (std::size_t i = word + 1; i < words.size(); ++i) {
      const WordView view = read_word(words[i]);
      if (view.kind == WordKind::pic) {
        d.pic_word = static_cast<std::uint32_t>(i);
        d.address = view.target;
        break;
      }
      if (view.kind == WordKind::send || view.kind == WordKind::xpic) {
        if (view.kind == WordKind::send || logical_of_[view.target] != NONE) break;
      }
    }
    return d;
  }

  void report_leftovers() {
    std::vector<std::size_t> undelivered;
    for (std::size_t j = 0; j < transfers_.size(); ++j) {
      if (send_of_[j] == NONE) undelivered.push_back(j);
    }
    bool all_claimed = undelivered.empty();
    for (std::size_t s = 0; s < sends_.size() && all_claimed; ++s) {
      all_claimed = transfer_of_[s] != NONE;
    }
    if (all_claimed) return;

    // Each send's receives, for the reports.
    receives_.reserve(links_.size());
    for (std::size_t k = 0; k < programs_.size(); ++k) {
      for (const Link& link : links_of(k)) {
        receives_.push_back({programs_[k].step, programs_[k].tile, static_cast<std::uint32_t>(k),
                             link.word, NONE, 0});
      }
    }
    receives_of_ =
        Groups(links_.size(), sends_.size(), [&](std::size_t i) { return links_[i].send; });

    std::vector<bool> explained(sends_.size(), false);
    explain(undelivered, explained);
    for (std::size_t s = 0; s < sends_.size(); ++s) {
      if (transfer_of_[s] != NONE || explained[s]) continue;
      const Send& send = sends_[s];
      report(send.step, send.tile, send.word,
             "send of " + std::to_string(send.count) + " words from " + hex(send.address) +
                 " at cycle " + std::to_string(send.cycle) + " belongs to no transfer");
    }
  }

  // The receives of a send, as indices into receives_.
  std::span<const std::uint32_t> receives_of(std::size_t send) const {
    return receives_of_.of(send);
  }

  // Stamps a transfer's receivers so that a send's receives can be checked against them.
  std::uint64_t stamp_receivers(const Transfer& t) {
    if (mark_.empty()) mark_.assign(tile_count_, 0);
    stamp_ += 2;
    for (const std::uint16_t r : t.receivers) {
      if (on_chip(r)) mark_[r] = stamp_;
    }
    return stamp_;
  }

  // Reports each undelivered transfer against the unclaimed send of its sender that comes
  // closest: the one that the most of its receivers pick up.
  void explain(const std::vector<std::size_t>& undelivered, std::vector<bool>& explained) {
    // The sends of each tile, in (step, cycle) order.
    const Groups sends_of(sends_.size(), tile_count_,
                          [&](std::size_t s) { return sends_[s].tile; });
    // Looking at a bounded number of candidates keeps a wholly wrong phase quick to report.
    constexpr std::size_t CANDIDATES = 64;
    for (const std::size_t j : undelivered) {
      const Transfer& t = transfers_[j];
      const std::string name = "transfer " + std::to_string(j) + ": ";
      std::size_t best = sends_.size();
      std::size_t best_score = 0;
      if (on_chip(t.sender)) {
        std::size_t seen = 0;
        for (const std::uint32_t s : sends_of.of(t.sender)) {
          if (seen == CANDIDATES) break;
          if (transfer_of_[s] != NONE || explained[s]) continue;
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
      if (best == sends_.size()) {
        report(0, t.sender, 0,
               name + "tile " + std::to_string(t.sender) + " never sends its " +
                   std::to_string(t.count) + " words from " + hex(t.source_address));
        continue;
      }
      explained[best] = true;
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
      const ReceiveDetail receive = detail_of(receives_[r]);
      if (mark_[receive.tile] != expected) {
        report(receive.step, receive.tile, receive.word,
               name +
                   (mark_[receive.tile] == expected + 1 ? "received twice by tile "
                                                        : "its send is picked up by tile ") +
                   std::to_string(receive.tile) +
                   (mark_[receive.tile] == expected + 1 ? "" : ", not one of its receivers"));
        continue;
      }
      mark_[receive.tile] = expected + 1;
      if (receive.address != t.destination_address) {
        report(
            receive.step, receive.tile, receive.pic_word == NONE ? receive.word : receive.pic_word,
            name + "writes to " +
                (receive.address == 0 ? std::string("no receive window") : hex(receive.address)) +
                ", not " + hex(t.destination_address));
      }
    }
    std::vector<std::uint16_t> missing;
    for (const std::uint16_t r : t.receivers) {
      if (!on_chip(r) || mark_[r] != expected + 1) missing.push_back(r);
    }
    if (!missing.empty()) {
      report(send.step, send.tile, send.word,
             name + "its send at cycle " + std::to_string(send.cycle) + " is not received by " +
                 (missing.size() == 1 ? "tile " : "tiles ") + tile_list(missing));
    }
  }

  std::span<const Transfer> transfers_;
  const ExchangePhase& phase_;
  std::size_t tile_count_;
  std::vector<std::uint16_t> physical_;     // per logical tile
  std::vector<std::uint32_t> logical_of_;   // per 13-bit tile selector
  std::vector<ProgramRef> programs_;        // the programs read, step by step, in tile order
  std::vector<Send> sends_;                 // by step, tile and cycle
  std::vector<Signature> signatures_;       // per send
  std::vector<Link> links_;                 // receives, program by program
  std::vector<std::size_t> first_link_;     // per program read, and one past the last
  std::vector<std::uint32_t> transfer_of_;  // per send: the transfer it delivers, or NONE
  std::vector<std::uint32_t> send_of_;      // per transfer: the send that delivers it, or NONE
  // For the reports only.
  std::vector<ReceiveDetail> receives_;  // in the order of links_
  Groups receives_of_;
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
