// The exchange timeline of a set of tile programs, read from their words, and its SVG picture.
//
// Each step's programs are read with the library's timeline reader (corvex/timeline.hpp): a send
// (with the send_off word that continues it) is a send bar from the cycle it is issued for as
// many cycles as it sends words; a receive is a bar from its receive cycle for as long as the
// send it picks up lasts (the send of the tile it selects issued the route time earlier in the
// same step). So the picture shows what the words make the tiles do, not what the planner meant
// them to do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "corvex/exchange.hpp"
#include "corvex/instructions.hpp"

namespace corvex::tool {

// One tile's program; tiles are logical.
struct TimelineProgram {
  std::uint16_t tile = 0;
  std::span<const Word> words;
};

// Programs that start together; the next step starts horizon cycles later.
struct TimelineStep {
  std::uint64_t horizon = 0;
  std::vector<TimelineProgram> programs;
};

// A transfer the caller can name: the send of `sender` issued at `start_cycle` (counted from the
// start of the first step) gets this legend text.
struct KnownTransfer {
  std::uint16_t sender = 0;
  std::uint64_t start_cycle = 0;
  std::string label;
};

inline constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();

struct Timeline {
  struct Lane {
    std::uint16_t tile = 0;  // logical
    std::uint16_t physical = 0;
    std::uint64_t busy_cycles = 0;  // cycles under its send and receive bars
  };
  struct Bar {
    std::size_t lane = 0;
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    bool send = false;
    std::size_t transfer = NONE;     // NONE: a receive whose send is not among the programs
    std::size_t sender_lane = NONE;  // a receive's sender
    std::uint64_t send_start = 0;    // when that sender issued the send
  };
  std::vector<Lane> lanes;  // in the order the tiles first appear
  std::vector<Bar> bars;
  std::vector<std::uint64_t> step_starts;
  std::uint64_t total_cycles = 0;
  std::vector<std::string> transfer_labels;  // one per transfer: the known ones first
};

// Reads the programs' words. Tiles are mapped to physical numbers through the topology;
// a tile it does not know is refused with InputError.
Timeline build_timeline(const Topology& topology, std::span<const TimelineStep> steps,
                        std::span<const KnownTransfer> known);

struct SvgOptions {
  std::string title;
  std::vector<std::uint16_t> tiles;  // the lanes to draw; empty: every lane, or the busiest
  std::size_t max_lanes = 64;
};

// The picture: one lane per tile, cycles on the x axis, send and receive bars in their
// transfer's colour with a line from each receive to its send, step boundaries and a legend.
std::string render_svg(const Timeline& timeline, const Topology& topology,
                       const SvgOptions& options);

}  // namespace corvex::tool
