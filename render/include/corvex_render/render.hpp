// Pictures of exchanges, read from the words the tiles run: the timeline of plans, programs and
// phases as SVG (one lane per tile, or the whole chip with every tile at its place) and as a
// Chrome trace-event JSON file. Shared by the corvex tool and the Python module; nothing here
// throws (but std::bad_alloc): a refusal is a RenderError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvex/exchange.hpp"
#include "corvex/host_programs.hpp"
#include "corvex/instructions.hpp"
#include "corvex/phase.hpp"
#include "corvex/timeline.hpp"

namespace corvex::render {

// Why a picture could not be made: one line for a person, e.g. "tiles: tile 1472 is not on the
// chip, whose logical tiles are 0 to 1471".
struct RenderError {
  std::string message;
};
template <class T>
using Rendered = std::expected<T, RenderError>;

inline constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();

// ---- The timeline -------------------------------------------------------------------------------
//
// Each step's programs are read with the library's timeline reader (corvex/timeline.hpp): a send
// (with the send_off word that continues it) is a send bar from the cycle it is issued for as
// many cycles as it sends words; a receive is a bar from its receive cycle for as long as the
// send it picks up lasts (the send of the tile it selects issued the route time earlier in the
// same step). So the picture shows what the words make the tiles do, not what the planner meant
// them to do. Cycles count from the start of the first step.

struct Timeline {
  struct Lane {
    std::uint16_t tile = 0;  // logical
    std::uint16_t physical = 0;
    std::uint64_t busy_cycles = 0;   // cycles under its send and receive bars
    std::uint64_t finish_cycle = 0;  // where its last bar ends
    std::uint32_t sends = 0;
    std::uint32_t receives = 0;
    // A send or receive of the tile ends when the timeline's last one does, or the tile sends
    // what such a receive picks up: the tiles that hold the timeline's end up.
    bool critical = false;
  };
  struct Bar {
    std::size_t lane = 0;
    std::size_t step = 0;
    std::uint64_t start = 0;
    std::uint64_t length = 0;  // cycles, one per word sent
    bool send = false;
    std::size_t transfer = NONE;     // index into transfer_labels; NONE: a receive that picks up
                                     // no send of the programs
    std::size_t sender_lane = NONE;  // a receive's sender, when it picks up a send
    std::uint64_t send_start = 0;    // when that sender issued the send
    std::uint16_t sender = 0;        // a receive's sender as its words name it (logical)
    // send: the byte address it reads; receive: the byte address it writes, NO_ADDRESS when its
    // receive window is not enabled.
    std::uint32_t address = NO_ADDRESS;
  };
  std::vector<Lane> lanes;  // in the order the tiles first appear
  std::vector<Bar> bars;    // sends first, then receives
  std::vector<std::uint64_t> step_starts;
  std::uint64_t total_cycles = 0;            // the end of the last step (or of a bar past it)
  std::uint64_t work_end = 0;                // where the last bar ends
  std::vector<std::string> transfer_labels;  // one per transfer: the known ones first
};

// Programs that start together; the next step starts `horizon` cycles later (0: when the longest
// program ends). Tiles are logical; lanes come in the order the programs are listed.
struct TimelineStep {
  std::uint64_t horizon = 0;
  std::vector<TileProgram> programs;
};

// A transfer the caller can name: the send of `sender` issued at `start_cycle` (counted from the
// start of the first step) gets this label. Other sends are "send of tile T at cycle C".
struct KnownTransfer {
  std::uint16_t sender = 0;
  std::uint64_t start_cycle = 0;
  std::string label;
};

// Reads the steps' programs. A program for a tile the topology does not have is refused.
Rendered<Timeline> build_timeline(const Topology& topology, std::span<const TimelineStep> steps,
                                  std::span<const KnownTransfer> known = {});

// The timeline of a point-to-point plan between logical tiles. The receiver row may be the
// relocatable row the planner returns or an executable one (finalize_point_receiver). Without a
// label the transfer is "point-to-point: N words from tile S to tile R".
Rendered<Timeline> plan_timeline(const Topology& topology, const Plan& plan, std::uint16_t sender,
                                 std::uint16_t receiver, std::string label = {});

// The timeline of a multicast plan; `receivers` in the order of plan.receivers. Without a label
// the transfer is "multicast: N words from tile S to K tiles".
Rendered<Timeline> multicast_timeline(const Topology& topology, const MulticastPlan& plan,
                                      std::uint16_t sender,
                                      std::span<const std::uint16_t> receivers,
                                      std::string label = {});

// The timeline of programs that start together, one step.
Rendered<Timeline> programs_timeline(const Topology& topology,
                                     std::span<const TileProgram> programs);

// The timeline of a host program on a physical tile (the host programs name tiles physically).
Rendered<Timeline> host_program_timeline(const Topology& topology, std::uint16_t physical_tile,
                                         const TileToHostProgram& program);

// The timeline of a compiled phase. With its transfers (one per placement), each transfer's
// sends are labelled as transfer_label() words them; with none, every send gets the default
// label.
Rendered<Timeline> phase_timeline(const Topology& topology, const ExchangePhase& phase,
                                  std::span<const Transfer> transfers = {});

// A phase and the transfers it was compiled from (none: default labels).
struct PhaseRun {
  const ExchangePhase* phase = nullptr;
  std::span<const Transfer> transfers;
};

// The timeline of phases run one after the other, each labelled as phase_timeline() does.
Rendered<Timeline> phases_timeline(const Topology& topology, std::span<const PhaseRun> phases);

// "transfer 3: tile 0 to 1,2,3,4,... (9 tiles), 64 words".
std::string transfer_label(std::size_t index, const Transfer& transfer);

// ---- Pictures -----------------------------------------------------------------------------------

enum class View : std::uint8_t {
  lanes,  // one lane per tile, cycles left to right
  chip,   // every tile of the chip at its place, coloured; critical tiles marked
};

enum class ChipColour : std::uint8_t {
  busy,    // the fraction of the timeline the tile is busy
  finish,  // the cycle its work ends
};

struct PictureOptions {
  std::string title;
  View view = View::lanes;
  // Lanes: the tiles to draw (logical, idle ones too); empty: every lane, or with more than
  // max_lanes (0: no limit) the critical and then the busiest.
  std::vector<std::uint16_t> tiles;
  std::size_t max_lanes = 64;
  ChipColour colour = ChipColour::busy;  // chip view
};

// The picture as an SVG document. Refused: a tile of options.tiles the topology does not have.
Rendered<std::string> render_svg(const Timeline& timeline, const Topology& topology,
                                 const PictureOptions& options);

// ---- Trace --------------------------------------------------------------------------------------
//
// Chrome's trace-event JSON, which Perfetto and chrome://tracing open: one process "tiles" with a
// track (thread) per tile, tid the logical tile; each send and receive is a complete event ("ph":
// "X") with its transfer, words, addresses, sender or receivers and step in "args"; a process
// "steps" holds one slice per step. A cycle is written as a nanosecond (ts and dur count
// microseconds, so 0.001 each) and displayTimeUnit is "ns", so both viewers show cycles as they
// are.

// Writes the trace piece by piece into `sink`.
void write_trace(const Timeline& timeline, std::string_view title,
                 const std::function<void(std::string_view)>& sink);
// The trace as one text.
std::string trace_json(const Timeline& timeline, std::string_view title);

}  // namespace corvex::render
