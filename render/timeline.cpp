// The timeline of steps of programs, read from their words; and the steps of a plan, a multicast
// plan, a list of programs, a host program and a compiled phase.
#include <algorithm>
#include <map>
#include <utility>

#include "corvex/error.hpp"
#include "corvex_render/render.hpp"

namespace corvex::render {
namespace {

std::string words_text(std::uint64_t count) {
  // 1 gives "1 word" and 64 gives "64 words".
  return std::to_string(count) + (count == 1 ? " word" : " words");
}

// The tile's physical number, or the refusal of a tile the chip does not have; `what` says where
// the tile came from.
Rendered<std::uint16_t> physical_of(const Topology& topology, std::uint16_t tile,
                                    std::string_view what) {
  const Result<std::uint16_t> physical = topology.physical(tile);
  if (!physical)
    return std::unexpected{RenderError{std::string{what} + ": " + explain(physical.error())}};
  return *physical;
}

// A receive bar waits until every step is read: bars are kept sends first.
struct PendingReceive {
  // A receive's bar with its length still 1 and its transfer still NONE, both filled in by
  // finish().
  Timeline::Bar bar;
  // Holds the index in timeline_.bars of the linked send's bar.
  std::size_t send_bar;  // NONE: it picks up no send
};

// Builds one timeline from consecutive steps. Lanes appear in the order their tiles are first met.
// Each step starts where the one before ended, and finish() consumes the builder to complete
// receives and per-lane totals.
class TimelineBuilder {
 public:
  TimelineBuilder(const Topology& topology, std::span<const KnownTransfer> known)
      : topology_{topology}, reader_{topology} {
    for (std::size_t i = 0; i < known.size(); ++i) {
      // The key is the sender and its absolute start cycle. Because emplace keeps the first entry
      // for a key, a duplicate key still gets its label but is never matched.
      known_.emplace(std::pair{known[i].sender, known[i].start_cycle}, i);
      // Label i is stored at index i, so a known transfer's number is its position in `known`.
      timeline_.transfer_labels.push_back(known[i].label);
    }
  }

  // Reads the step's programs with the library's timeline reader, which links each receive to
  // the send it picks up; the programs' lanes come in the order the step lists them. With a
  // horizon of 0 the step lasts until its longest program ends.
  Rendered<void> add_step(const PhaseStep& step, std::uint64_t horizon) {
    // The step's index is taken before its start is recorded, so it equals the step's position.
    const std::size_t step_index = timeline_.step_starts.size();
    timeline_.step_starts.push_back(step_start_);
    // Every tile gets its lane before any reading, so one off-chip tile refuses the whole step.
    // This also keeps lane order the same as step order.
    for (const std::uint16_t tile : step.tiles) {
      const Rendered<std::size_t> lane = lane_of(tile);
      if (!lane) return std::unexpected{lane.error()};
    }
    const StepTimeline& read = reader_.read_step(step, step_index);
    // Indexed by tile and by event rather than looked up: a step may hold millions of sends.
    std::vector<std::size_t> program_of(topology_.tile_count(), NONE);  // index in read.programs
    std::uint64_t longest = 0;
    for (std::size_t k = 0; k < read.programs.size(); ++k) {
      program_of[read.programs[k].tile] = k;
      longest = std::max(longest, read.programs[k].end_cycle);
    }
    std::vector<std::size_t> send_bar(read.sends.size(), NONE);
    std::vector<std::size_t> send_of_event(read.events.size(), NONE);
    // Maps an event's index to its send index, which is what send_bar is indexed by.
    for (std::size_t s = 0; s < read.sends.size(); ++s) send_of_event[read.sends[s].event] = s;
    // Sends first, so that each receive can name its send's bar.
    for (const bool sends : {true, false}) {
      std::vector<bool> drawn(program_of.size());  // a tile's first program is the one read
      for (const std::uint16_t tile : step.tiles) {
        const std::size_t k = program_of[tile];
        if (k == NONE || drawn[tile]) continue;
        drawn[tile] = true;
        const std::size_t lane = lane_index_.at(tile);
        for (std::size_t e = read.first_event(k); e < read.programs[k].events_end; ++e) {
          const TimelineEvent& event = read.events[e];
          // Event starts are relative to the step; adding step_start_ makes them absolute.
          const std::uint64_t start = step_start_ + event.start;
          if (sends && event.kind == EventKind::send) {
            send_bar[send_of_event[e]] = add_send(lane, step_index, start, event);
          } else if (!sends && event.kind == EventKind::receive) {
            // The receive has no transfer and no sender lane, and a send start of 0, until it is
            // linked. An unlinked receive keeps its length of 1.
            Timeline::Bar bar{lane, step_index,   start,        1, false, NONE, NONE,
                              0,    event.sender, event.address};
            // Links resolve only within this step, through this step's send_bar.
            pending_.push_back({bar, event.link == NO_INDEX ? NONE : send_bar[event.link]});
          }
        }
      }
    }
    // With horizon 0 the step lasts until the end of its longest program.
    step_start_ += horizon != 0 ? horizon : longest;
    return {};
  }

  // All sends are added during add_step and all receives here, so send bar indices stay fixed and
  // every send precedes every receive.
  Timeline finish() && {
    for (const PendingReceive& receive : pending_) {
      Timeline::Bar bar = receive.bar;
      if (receive.send_bar != NONE) {
        const Timeline::Bar& send = timeline_.bars[receive.send_bar];
        bar.length = send.length;
        bar.transfer = send.transfer;
        bar.sender_lane = send.lane;
        bar.send_start = send.start;
      }
      timeline_.bars.push_back(bar);
    }
    for (const Timeline::Bar& bar : timeline_.bars) {
      Timeline::Lane& lane = timeline_.lanes[bar.lane];
      // Runs after the receives take their sends' lengths, so the totals count the real lengths.
      lane.busy_cycles += bar.length;
      lane.finish_cycle = std::max(lane.finish_cycle, bar.start + bar.length);
      ++(bar.send ? lane.sends : lane.receives);
      timeline_.work_end = std::max(timeline_.work_end, bar.start + bar.length);
    }
    // Covers any bar that runs past the last step's end.
    timeline_.total_cycles = std::max(step_start_, timeline_.work_end);
    // The tiles whose send or receive ends last, and the senders of such receives: what holds
    // the timeline's end up. (The receivers of a send that ends last are done before it.)
    for (const Timeline::Bar& bar : timeline_.bars) {
      // Only bars that end exactly at work_end count. With no bars, work_end is 0 and no lane is
      // marked.
      if (bar.start + bar.length != timeline_.work_end) continue;
      timeline_.lanes[bar.lane].critical = true;
      // A send's sender_lane is its own lane, so this marks the sender of a receive that ends
      // last.
      if (bar.sender_lane != NONE) timeline_.lanes[bar.sender_lane].critical = true;
    }
    return std::move(timeline_);
  }

 private:
  Rendered<std::size_t> lane_of(std::uint16_t tile) {
    if (const auto it = lane_index_.find(tile); it != lane_index_.end()) return it->second;
    // The first time a tile is seen its physical number is checked; a tile off the chip is
    // refused.
    const Rendered<std::uint16_t> physical = physical_of(topology_, tile, "timeline");
    if (!physical) return std::unexpected{physical.error()};
    // A lane's index is its position in timeline_.lanes.
    lane_index_.emplace(tile, timeline_.lanes.size());
    timeline_.lanes.push_back({tile, *physical});
    return timeline_.lanes.size() - 1;
  }

  std::size_t add_send(std::size_t lane, std::size_t step, std::uint64_t cycle,
                       const TimelineEvent& event) {
    const std::uint16_t tile = timeline_.lanes[lane].tile;
    std::size_t transfer;
    // A send matches a known transfer only by its tile and absolute cycle.
    if (const auto it = known_.find({tile, cycle}); it != known_.end()) {
      transfer = it->second;
    } else {
      // An unmatched send gets a new transfer number after all the known ones, with a default
      // label.
      transfer = timeline_.transfer_labels.size();
      timeline_.transfer_labels.push_back("send of tile " + std::to_string(tile) + " at cycle " +
                                          std::to_string(cycle));
    }
    timeline_.bars.push_back(
        {lane, step, cycle, event.count, true, transfer, lane, cycle, tile, event.address});
    return timeline_.bars.size() - 1;
  }

  const Topology& topology_;
  TimelineReader reader_;
  Timeline timeline_;
  std::uint64_t step_start_ = 0;
  std::map<std::uint16_t, std::size_t> lane_index_;
  std::map<std::pair<std::uint16_t, std::uint64_t>, std::size_t> known_;
  std::vector<PendingReceive> pending_;
};

// The first send of a row: its cycle and words, read from the row's words.
struct FirstSend {
  std::uint64_t cycle = 0;
  std::uint32_t words = 0;
};
// Returns the first send event's start and count, or zeros if the row never sends.
FirstSend first_send(TimelineReader& reader, std::span<const Word> row) {
  for (const TimelineEvent& event : reader.read_program(row).events) {
    if (event.kind == EventKind::send) return {event.start, event.count};
  }
  return {};
}

// One step of plan rows, the sender's row first, with its send named `label`.
Rendered<Timeline> rows_timeline(const Topology& topology, std::uint16_t sender,
                                 const PlanRow& sender_row, std::span<const TileProgram> receivers,
                                 const std::function<std::string(std::uint32_t)>& default_label,
                                 std::string label) {
  TimelineReader reader{topology};
  // The row is read alone, from cycle 0. The single step also starts at 0, so this relative cycle
  // is the key the builder will look up.
  const FirstSend send = first_send(reader, sender_row);
  TimelineStep step;
  // The sender goes first, so it takes lane 0.
  step.programs.push_back({sender, sender_row});
  step.programs.insert(step.programs.end(), receivers.begin(), receivers.end());
  const KnownTransfer known{sender, send.cycle,
                            label.empty() ? default_label(send.words) : std::move(label)};
  return build_timeline(topology, {&step, 1}, {&known, 1});
}

}  // namespace

Rendered<Timeline> build_timeline(const Topology& topology, std::span<const TimelineStep> steps,
                                  std::span<const KnownTransfer> known) {
  TimelineBuilder builder{topology, known};
  for (const TimelineStep& step : steps) {
    PhaseStep words;
    // Each caller-given program list becomes a PhaseStep that the builder reads.
    for (const TileProgram& program : step.programs) words.add_program(program.tile, program.words);
    // The first refused step ends the build, and its error is returned.
    if (const Rendered<void> added = builder.add_step(words, step.horizon); !added) {
      return std::unexpected{added.error()};
    }
  }
  return std::move(builder).finish();
}

Rendered<Timeline> plan_timeline(const Topology& topology, const Plan& plan, std::uint16_t sender,
                                 std::uint16_t receiver, std::string label) {
  // The sender must be on the chip, because its physical number is needed to finalize the receiver
  // row.
  const Rendered<std::uint16_t> sender_physical = physical_of(topology, sender, "sender");
  if (!sender_physical) return std::unexpected{sender_physical.error()};
  PlanRow receiver_row = plan.receiver;
  // A row that does not begin with ROW_ENTRY_WORD is relocatable and is finalized for the sender's
  // physical tile; an executable row is used as given.
  if (receiver_row[0] != ROW_ENTRY_WORD) {
    const Result<PlanRow> executable = finalize_point_receiver(plan.receiver, *sender_physical);
    if (!executable) {
      return std::unexpected{RenderError{"receiver row: " + explain(executable.error())}};
    }
    receiver_row = *executable;
  }
  const TileProgram receiver_program{receiver, receiver_row};
  return rows_timeline(
      topology, sender, plan.sender, {&receiver_program, 1},
      [&](std::uint32_t words) {
        return "point-to-point: " + words_text(words) + " from tile " + std::to_string(sender) +
               " to tile " + std::to_string(receiver);
      },
      std::move(label));
}

Rendered<Timeline> multicast_timeline(const Topology& topology, const MulticastPlan& plan,
                                      std::uint16_t sender,
                                      std::span<const std::uint16_t> receivers, std::string label) {
  if (receivers.size() != plan.receivers.size()) {
    return std::unexpected{RenderError{"the plan has " + std::to_string(plan.receivers.size()) +
                                       " receiver rows for " + std::to_string(receivers.size()) +
                                       " receivers"}};
  }
  std::vector<TileProgram> programs;
  for (std::size_t i = 0; i < receivers.size(); ++i) {
    // Receivers pair with the plan's receiver rows by position.
    programs.push_back({receivers[i], plan.receivers[i]});
  }
  return rows_timeline(
      topology, sender, plan.sender, programs,
      [&](std::uint32_t words) {
        return "multicast: " + words_text(words) + " from tile " + std::to_string(sender) + " to " +
               std::to_string(receivers.size()) + (receivers.size() == 1 ? " tile" : " tiles");
      },
      std::move(label));
}

Rendered<Timeline> programs_timeline(const Topology& topology,
                                     std::span<const TileProgram> programs) {
  // With horizon 0 the single step lasts until its longest program ends.
  const TimelineStep step{0, {programs.begin(), programs.end()}};
  return build_timeline(topology, {&step, 1});
}

Rendered<Timeline> host_program_timeline(const Topology& topology, std::uint16_t physical_tile,
                                         const TileToHostProgram& program) {
  // A linear search over logical tiles; the first one whose physical number matches is used.
  for (std::size_t tile = 0; tile < topology.tile_count(); ++tile) {
    const Result<std::uint16_t> physical = topology.physical(static_cast<std::uint16_t>(tile));
    if (physical && *physical == physical_tile) {
      const TileProgram host{static_cast<std::uint16_t>(tile), program.instructions};
      return programs_timeline(topology, {&host, 1});
    }
  }
  return std::unexpected{
      RenderError{"physical tile " + std::to_string(physical_tile) + " is not on the chip"}};
}

Rendered<Timeline> phase_timeline(const Topology& topology, const ExchangePhase& phase,
                                  std::span<const Transfer> transfers) {
  const PhaseRun run{&phase, transfers};
  return phases_timeline(topology, std::span{&run, 1});
}

Rendered<Timeline> phases_timeline(const Topology& topology, std::span<const PhaseRun> phases) {
  std::vector<KnownTransfer> known;
  std::uint64_t start = 0;
  for (std::size_t p = 0; p < phases.size(); ++p) {
    const PhaseRun& run = phases[p];
    const ExchangePhase& phase = *run.phase;
    // An empty transfer list is accepted, leaving every send in the phase with a default label.
    if (!run.transfers.empty() && run.transfers.size() != phase.placements.size()) {
      return std::unexpected{
          RenderError{"the phase places " + std::to_string(phase.placements.size()) +
                      " transfers, not the " + std::to_string(run.transfers.size()) + " given"}};
    }
    std::vector<std::uint64_t> step_starts;
    for (const PhaseStep& step : phase.steps) {
      // Step starts accumulate across phases, because `start` is not reset per phase.
      step_starts.push_back(start);
      start += step.horizon;
    }
    for (std::size_t i = 0; i < run.transfers.size(); ++i) {
      const Placement& placement = phase.placements[i];
      // A placement in a step the phase does not have is skipped, and its transfer gets no label.
      if (placement.step >= step_starts.size()) continue;
      // Transfers are numbered within their phase, so where there are several the phase is named.
      std::string label = transfer_label(i, run.transfers[i]);
      // For example, "phase 1, transfer 0: tile 0 to 1, 64 words".
      if (phases.size() > 1) label.insert(0, "phase " + std::to_string(p) + ", ");
      // The key cycle is the start of the placement's step plus its start cycle within that step.
      known.push_back({run.transfers[i].sender, step_starts[placement.step] + placement.start_cycle,
                       std::move(label)});
    }
  }
  // All known transfers are registered before any step is read.
  TimelineBuilder builder{topology, known};
  for (const PhaseRun& run : phases) {
    for (const PhaseStep& step : run.phase->steps) {
      if (const Rendered<void> added = builder.add_step(step, step.horizon); !added) {
        return std::unexpected{added.error()};
      }
    }
  }
  return std::move(builder).finish();
}

std::string transfer_label(std::size_t index, const Transfer& transfer) {
  std::string receivers;
  // Appended piece by piece: GCC 12 at -O3 misreads `"," + std::to_string(...)` as overlapping.
  for (std::size_t i = 0; i < transfer.receivers.size() && i < 4; ++i) {
    if (i > 0) receivers += ',';
    receivers += std::to_string(transfer.receivers[i]);
  }
  if (transfer.receivers.size() > 4) {
    receivers += ",... (";
    receivers += std::to_string(transfer.receivers.size());
    receivers += " tiles)";
  }
  return "transfer " + std::to_string(index) + ": tile " + std::to_string(transfer.sender) +
         " to " + receivers + ", " + words_text(transfer.count);
}

}  // namespace corvex::render
