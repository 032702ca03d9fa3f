// The exchange phase verifier's view of a phase: every step read with the timeline reader into
// sends and receives, each receive linked to the send it picks up (phase_reader.cpp), which
// phase_verifier.cpp then matches against the transfers. It shares nothing with the compiler: it
// knows only the words, the tile numbering and route timing. Internal to the library.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "corvex/phase.hpp"

namespace corvex::phase_check {

inline constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

// A 64-bit mix of a tile number, summed over a receiver set into an order-free fingerprint.
constexpr std::uint64_t mix(std::uint64_t x) noexcept {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// A send as a program holds it.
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

// What a transfer and the send that delivers it have in common. Only `receivers` is a
// fingerprint; the verifier makes the match exact by checking every receive's tile.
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
inline constexpr std::uint32_t MIXED = NONE;

// A program that is read: its step, its place among the step's programs, and its tile.
struct ProgramRef {
  std::uint32_t step;
  std::uint32_t index;
  std::uint16_t tile;
};

// What the programs of a phase hold, and what is wrong with their shape.
struct Reading {
  std::vector<ProgramRef> programs;     // the programs read, step by step, in tile order
  std::vector<Send> sends;              // by step, tile and cycle
  std::vector<Signature> signatures;    // per send, with its receives' tiles and destination
  std::vector<Link> links;              // receives, program by program
  std::vector<std::size_t> first_link;  // per program read, and one past the last
  std::vector<PhaseFinding> findings;

  // The receives of the kth program read.
  std::span<const Link> links_of(std::size_t k) const {
    return std::span(links).subspan(first_link[k], first_link[k + 1] - first_link[k]);
  }
};

// Reads every program of the phase: which tiles have programs, each program's frame, words and
// horizon, its sends and its receives, each linked to the send it picks up.
Reading read_phase(const Topology& topology, std::span<const Transfer> transfers,
                   const ExchangePhase& phase);

}  // namespace corvex::phase_check
