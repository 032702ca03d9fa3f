// Reads a compiled phase back for the verifier: every step through the timeline reader, whose
// sends and linked receives are kept compactly (8 bytes per receive), and the tiles that take
// part in the phase but have no program in a step.
#include <string>
#include <vector>

#include "corvex/timeline.hpp"
#include "phase_reading.hpp"

namespace corvex::phase_check {

namespace {

// Builds one Reading from a phase; it keeps references to its arguments, so it lives only for the
// single read_phase call that creates it.
class Reader {
 public:
  Reader(const Topology& topology, std::span<const Transfer> transfers, const ExchangePhase& phase)
      : topology_{topology}, transfers_{transfers}, phase_{phase}, reader_{topology} {}

  // Rvalue-qualified because it moves out_ away when it returns, so it can run only once, on a
  // temporary. The leading 0 in first_link lets links_of(k) take [first_link[k], first_link[k +
  // 1]) for the first program too.
  Reading run() && {
    const std::vector<std::uint16_t> participants = participating_tiles();
    std::size_t receives = 0;
    for (const Transfer& t : transfers_) receives += t.receivers.size();
    out_.sends.reserve(transfers_.size());
    out_.signatures.reserve(transfers_.size());
    // The receiver count across all transfers sizes links; unmatched receives add no link, and
    // receives beyond the transfers make it grow past this.
    out_.links.reserve(receives);
    out_.first_link.push_back(0);
    for (std::size_t s = 0; s < phase_.steps.size(); ++s) {
      const StepTimeline& step = reader_.read_step(phase_.steps[s], s);
      out_.findings.insert(out_.findings.end(), step.findings.begin(), step.findings.end());
      report_missing_programs(s, step, participants);
      keep(s, step);
    }
    return std::move(out_);
  }

 private:
  // Scanning the flag vector by index returns each tile once, in ascending order, which
  // report_missing_programs depends on. Tile numbers at or above tile_count are dropped. For
  // example, sender 3 with receivers {1, 3} gives {1, 3}.
  std::vector<std::uint16_t> participating_tiles() const {
    std::vector<bool> participates(topology_.tile_count(), false);
    const auto mark = [&](std::uint16_t tile) {
      if (tile < participates.size()) participates[tile] = true;
    };
    for (const Transfer& t : transfers_) {
      mark(t.sender);
      for (const std::uint16_t r : t.receivers) mark(r);
    }
    std::vector<std::uint16_t> tiles;
    for (std::size_t tile = 0; tile < participates.size(); ++tile) {
      if (participates[tile]) tiles.push_back(static_cast<std::uint16_t>(tile));
    }
    return tiles;
  }

  void report_missing_programs(std::size_t s, const StepTimeline& step,
                               const std::vector<std::uint16_t>& participants) {
    std::size_t k = 0;  // step.programs are in tile order, like participants
    for (const std::uint16_t tile : participants) {
      while (k < step.programs.size() && step.programs[k].tile < tile) ++k;
      if (k == step.programs.size() || step.programs[k].tile != tile) {
        out_.findings.push_back(
            {s, tile, 0, "takes part in the phase but has no program in this step"});
      }
    }
  }

  // Keeps the step's programs, sends and linked receives, and reports the receives that pick up
  // no send. Each linked receive joins its send's signature.
  void keep(std::size_t s, const StepTimeline& step) {
    // receive.link indexes this step's sends only; adding the count of sends kept from earlier
    // steps makes it global. With 5 sends kept earlier, link 2 becomes send 7.
    const auto first_send = static_cast<std::uint32_t>(out_.sends.size());
    for (const StepSend& send : step.sends) {
      const TimelineEvent& event = step.event_of(send);
      out_.sends.push_back({static_cast<std::uint32_t>(s), send.tile, event.word, event.start,
                            event.count, event.address});
      // Size 0 marks a signature with no receive yet, so the first linked receive sets its
      // destination.
      out_.signatures.push_back({send.tile, event.count, event.address, 0, 0, 0});
    }
    for (std::size_t k = 0; k < step.programs.size(); ++k) {
      const StepProgram& program = step.programs[k];
      out_.programs.push_back({static_cast<std::uint32_t>(s), program.index, program.tile});
      for (const TimelineEvent& receive : step.events_of(k)) {
        if (receive.kind != EventKind::receive) continue;
        if (receive.link == NO_INDEX) {
          report_unmatched(s, program.tile, receive);
          continue;
        }
        const std::uint32_t send = first_send + receive.link;
        out_.links.push_back({send, receive.word});
        // A receive without a destination writes to none: address 0, which no window has.
        const std::uint32_t address = receive.address == NO_ADDRESS ? 0 : receive.address;
        Signature& sig = out_.signatures[send];
        // Receives writing to 64, then 64, leave destination 64; a later one writing to 128 turns
        // it into MIXED.
        sig.destination = sig.size == 0 || sig.destination == address ? address : MIXED;
        // Summing with unsigned wraparound makes the fingerprint the same whatever order the
        // receivers are read in.
        sig.receivers += mix(program.tile);
        ++sig.size;
      }
      // One end marker per program, so a program with no linked receives gets an empty range.
      out_.first_link.push_back(out_.links.size());
    }
  }

  void report_unmatched(std::size_t s, std::uint16_t tile, const TimelineEvent& receive) {
    // Subtracts the route time from the sender to this tile, giving the cycle a matching send
    // would have been issued. It is signed because that cycle can fall before 0.
    const std::int64_t issued = static_cast<std::int64_t>(receive.start) -
                                time_to_mux(receive.sender_physical, *topology_.physical(tile));
    out_.findings.push_back({s, tile, receive.word,
                             "receive from tile " + std::to_string(receive.sender) + " at cycle " +
                                 std::to_string(receive.start) +
                                 " matches no send (one issued at cycle " + std::to_string(issued) +
                                 ")"});
  }

  const Topology& topology_;
  std::span<const Transfer> transfers_;
  const ExchangePhase& phase_;
  TimelineReader reader_;
  Reading out_;
};

}  // namespace

Reading read_phase(const Topology& topology, std::span<const Transfer> transfers,
                   const ExchangePhase& phase) {
  return Reader(topology, transfers, phase).run();
}

}  // namespace corvex::phase_check
