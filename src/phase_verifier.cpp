// The exchange phase verifier: matches the sends and receives that the programs hold (read by
// phase_reader.cpp through the timeline reader) against the transfers, and explains every transfer
// that is not delivered and every send that belongs to no transfer.
#include <algorithm>
#include <cstdint>
#include <numeric>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "buckets.hpp"
#include "corvex/phase.hpp"
#include "corvex/timeline.hpp"
#include "debug_text.hpp"
#include "phase_reading.hpp"

namespace corvex {

namespace {

using detail::hex_text;
using phase_check::Link;
using phase_check::mix;
using phase_check::NONE;
using phase_check::Reading;
using phase_check::Send;
using phase_check::Signature;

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

// The numbers 0..count-1 grouped by key(i), a number below `keys`; each group in order.
class Groups : public detail::Buckets<std::uint32_t> {
 public:
  Groups() = default;
  template <class Key>
  Groups(std::size_t count, std::size_t keys, Key key)
      : Buckets(detail::bucket_indices(count, keys, key)) {}
};

// Checks what the programs hold against the transfers: each transfer must be delivered by exactly
// one send, received by exactly its receivers, and sent only once what it forwards has arrived.
class Verifier {
 public:
  Verifier(const Topology& topology, std::span<const Transfer> transfers,
           const ExchangePhase& phase)
      : transfers_{transfers},
        phase_{phase},
        tile_count_{topology.tile_count()},
        read_{phase_check::read_phase(topology, transfers, phase)},
        findings_{std::move(read_.findings)},
        topology_{topology} {}

  std::vector<PhaseFinding> run() && {
    match_transfers();
    check_membership();
    check_dependencies();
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

  TileProgram program(const phase_check::ProgramRef& ref) const {
    return phase_.steps[ref.step].program(ref.index);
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
    std::vector<std::uint32_t> order(read_.sends.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return read_.signatures[a] < read_.signatures[b];
    });
    transfer_of_.assign(read_.sends.size(), NONE);
    send_of_.assign(transfers_.size(), NONE);
    for (std::size_t j = 0; j < transfers_.size(); ++j) {
      const Signature sig = signature_of(transfers_[j]);
      auto candidate = std::lower_bound(
          order.begin(), order.end(), sig,
          [&](std::uint32_t s, const Signature& b) { return read_.signatures[s] < b; });
      for (; candidate != order.end() && read_.signatures[*candidate] == sig; ++candidate) {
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
    const Groups programs_of(read_.programs.size(), tile_count_,
                             [&](std::size_t k) { return read_.programs[k].tile; });
    std::vector<std::uint32_t> stamp(transfers_.size(), NONE);
    std::vector<bool> stray(transfers_.size(), false);
    for (std::size_t tile = 0; tile < tile_count_; ++tile) {
      for (std::size_t k = first[tile]; k < first[tile + 1]; ++k) {
        stamp[received_by[k]] = static_cast<std::uint32_t>(tile);
      }
      for (const std::uint32_t k : programs_of.of(tile)) {
        for (const Link& link : read_.links_of(k)) {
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

  // ---- Dependencies --------------------------------------------------------------------------

  // A transfer that depends on others sends what they wrote on its sender, so its send must be
  // issued once their receives there have ended: in an earlier step, or in the same step at or
  // after the cycle the receive row ends. Each side is read from the programs: the dependent's
  // send, and the receive of each prerequisite's send in the dependent tile's program.
  void check_dependencies() {
    if (std::none_of(transfers_.begin(), transfers_.end(),
                     [](const Transfer& t) { return !t.depends_on.empty(); })) {
      return;
    }
    const Groups programs_of(read_.programs.size(), tile_count_,
                             [&](std::size_t k) { return read_.programs[k].tile; });
    for (std::size_t j = 0; j < transfers_.size(); ++j) {
      if (send_of_[j] == NONE) continue;  // reported as undelivered
      const Send& send = read_.sends[send_of_[j]];
      const std::string name = "transfer " + std::to_string(j) + ": ";
      for (const std::uint32_t p : transfers_[j].depends_on) {
        if (p >= transfers_.size() || send_of_[p] == NONE) continue;
        const std::string prerequisite = "transfer " + std::to_string(p);
        const std::uint32_t step = read_.sends[send_of_[p]].step;
        const std::optional<std::uint64_t> end =
            receive_end(programs_of.of(send.tile), step, send_of_[p]);
        if (!end) {
          report(send.step, send.tile, send.word,
                 name + "forwards what " + prerequisite + " writes on tile " +
                     std::to_string(send.tile) + ", which does not receive it");
        } else if (step > send.step) {
          report(send.step, send.tile, send.word,
                 name + "its send in step " + std::to_string(send.step) + " comes before " +
                     prerequisite + ", which it forwards, is received in step " +
                     std::to_string(step));
        } else if (step == send.step && send.cycle < *end) {
          report(send.step, send.tile, send.word,
                 name + "its send at cycle " + std::to_string(send.cycle) + " starts before " +
                     prerequisite + ", which it forwards, has been received (at cycle " +
                     std::to_string(*end) + ")");
        }
      }
    }
  }

  // The cycle at which the receive of send `s` ends in the tile's program of `step`, read from
  // the program's words; nothing when the program has no such receive.
  std::optional<std::uint64_t> receive_end(std::span<const std::uint32_t> programs,
                                           std::uint32_t step, std::uint32_t s) {
    for (const std::uint32_t k : programs) {
      if (read_.programs[k].step != step) continue;
      for (const Link& link : read_.links_of(k)) {
        if (link.send != s) continue;
        if (!reader_) reader_.emplace(topology_);
        for (const TimelineEvent& event :
             reader_->read_program(program(read_.programs[k]).words).events) {
          if (event.kind == EventKind::receive && event.word == link.word) return event.end;
        }
      }
    }
    return std::nullopt;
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

  // Finds a receive's PIC delay and address, reading its program again.
  ReceiveDetail detail_of(const ReceiveDetail& brief) {
    if (!reader_) reader_.emplace(topology_);
    const ProgramTimeline& timeline =
        reader_->read_program(program(read_.programs[brief.program]).words);
    ReceiveDetail d = brief;
    for (const TimelineEvent& event : timeline.events) {
      if (event.kind != EventKind::receive || event.word != brief.word) continue;
      if (event.second_word != NO_INDEX) d.pic_word = event.second_word;
      if (event.address != NO_ADDRESS) d.address = event.address;
      break;
    }
    return d;
  }

  void report_leftovers() {
    std::vector<std::size_t> undelivered;
    for (std::size_t j = 0; j < transfers_.size(); ++j) {
      if (send_of_[j] == NONE) undelivered.push_back(j);
    }
    bool all_claimed = undelivered.empty();
    for (std::size_t s = 0; s < read_.sends.size() && all_claimed; ++s) {
      all_claimed = transfer_of_[s] != NONE;
    }
    if (all_claimed) return;

    // Each send's receives, for the reports.
    receives_.reserve(read_.links.size());
    for (std::size_t k = 0; k < read_.programs.size(); ++k) {
      for (const Link& link : read_.links_of(k)) {
        receives_.push_back({read_.programs[k].step, read_.programs[k].tile,
                             static_cast<std::uint32_t>(k), link.word, NONE, 0});
      }
    }
    receives_of_ = Groups(read_.links.size(), read_.sends.size(),
                          [&](std::size_t i) { return read_.links[i].send; });

    std::vector<bool> explained(read_.sends.size(), false);
    explain(undelivered, explained);
    for (std::size_t s = 0; s < read_.sends.size(); ++s) {
      if (transfer_of_[s] != NONE || explained[s]) continue;
      const Send& send = read_.sends[s];
      report(send.step, send.tile, send.word,
             "send of " + std::to_string(send.count) + " words from " + hex_text(send.address) +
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
    const Groups sends_of(read_.sends.size(), tile_count_,
                          [&](std::size_t s) { return read_.sends[s].tile; });
    // Looking at a bounded number of candidates keeps a wholly wrong phase quick to report.
    constexpr std::size_t CANDIDATES = 64;
    for (const std::size_t j : undelivered) {
      const Transfer& t = transfers_[j];
      const std::string name = "transfer " + std::to_string(j) + ": ";
      std::size_t best = read_.sends.size();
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
      if (best == read_.sends.size()) {
        report(0, t.sender, 0,
               name + "tile " + std::to_string(t.sender) + " never sends its " +
                   std::to_string(t.count) + " words from " + hex_text(t.source_address));
        continue;
      }
      explained[best] = true;
      describe_difference(name, best, t);
    }
  }

  void describe_difference(const std::string& name, std::size_t s, const Transfer& t) {
    const Send& send = read_.sends[s];
    if (send.count != t.count) {
      report(
          send.step, send.tile, send.word,
          name + "sends " + std::to_string(send.count) + " words, not " + std::to_string(t.count));
    }
    if (send.address != t.source_address) {
      report(send.step, send.tile, send.word,
             name + "reads from " + hex_text(send.address) + ", not " + hex_text(t.source_address));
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
        report(receive.step, receive.tile,
               receive.pic_word == NONE ? receive.word : receive.pic_word,
               name + "writes to " +
                   (receive.address == 0 ? std::string("no receive window")
                                         : hex_text(receive.address)) +
                   ", not " + hex_text(t.destination_address));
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
  Reading read_;
  std::vector<std::uint32_t> transfer_of_;  // per send: the transfer it delivers, or NONE
  std::vector<std::uint32_t> send_of_;      // per transfer: the send that delivers it, or NONE
  // For the reports only.
  std::vector<ReceiveDetail> receives_;  // in the order of the links
  Groups receives_of_;
  std::vector<std::uint64_t> mark_;  // per tile: the stamp of the transfer being checked
  std::uint64_t stamp_ = 0;
  std::vector<PhaseFinding> findings_;
  const Topology& topology_;
  std::optional<TimelineReader> reader_;  // made for the first report that needs it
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
