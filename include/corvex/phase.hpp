/// @file
/// Exchange phases: a whole list of transfers compiled into one program per tile and step, and an
/// independent verifier that reads those programs back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "corvex/error.hpp"
#include "corvex/exchange.hpp"
#include "corvex/export.hpp"
#include "corvex/instructions.hpp"

namespace corvex {

/// One transfer of a phase: count words (1 to 4148) that the sender reads from source_address
/// and that every receiver writes to destination_address in its receive window. Tiles are
/// logical.
struct Transfer {
  std::uint16_t sender = 0;               ///< the sending tile
  std::vector<std::uint16_t> receivers;   ///< the receiving tiles
  std::uint32_t count = 0;                ///< words sent, 1 to 4148
  std::uint32_t source_address = 0;       ///< the sender's byte address of the first word
  std::uint32_t destination_address = 0;  ///< each receiver's byte address of the first word

  /// Equal when every field is.
  friend bool operator==(const Transfer&, const Transfer&) = default;
};

/// One tile's program for one step.
struct TileProgram {
  std::uint16_t tile = 0;   ///< logical
  std::vector<Word> words;  ///< the program the tile runs in the step

  /// Equal when the tiles and the words are.
  friend bool operator==(const TileProgram&, const TileProgram&) = default;
};

/// One step: every participating tile's program, sorted by logical tile, all finished at horizon.
struct PhaseStep {
  std::uint32_t horizon = 0;          ///< the cycle at which every program of the step ends
  std::vector<TileProgram> programs;  ///< sorted by logical tile

  /// Equal when the horizons and the programs are.
  friend bool operator==(const PhaseStep&, const PhaseStep&) = default;
};

/// Where a transfer landed: its step, the cycle its send is issued, and each receiver's receive
/// cycle, in the order of the transfer's receivers.
struct Placement {
  std::size_t step = 0;                       ///< index into ExchangePhase::steps
  std::uint32_t start_cycle = 0;              ///< the cycle its send is issued
  std::vector<std::uint32_t> receive_cycles;  ///< one per receiver, in the transfer's order

  /// Equal when every field is.
  friend bool operator==(const Placement&, const Placement&) = default;
};

/// A compiled phase: its steps, where each transfer landed, and how long it takes against two
/// lower bounds.
struct ExchangePhase {
  std::vector<PhaseStep> steps;          ///< run one after the other
  std::vector<Placement> placements;     ///< one per transfer, in input order
  std::uint64_t total_cycles = 0;        ///< the sum of the step horizons
  std::uint64_t lower_bound_cycles = 0;  ///< the busiest tile's least busy time
  /// A bound at least lower_bound_cycles that also counts what the transfers' structure forces:
  /// each tile's least wait before its first role and after its last, and odd cycles of
  /// point-to-point transfers. Both bounds hold for every phase that issues no send at cycle 0
  /// of a step, as compiled phases do (docs/phase.md).
  std::uint64_t structural_bound_cycles = 0;

  /// Equal when every field is.
  friend bool operator==(const ExchangePhase&, const ExchangePhase&) = default;
};

/// The first refused transfer, by its index in the input, and why.
struct PhaseError {
  std::size_t transfer = 0;  ///< the index of the refused transfer in the input
  ExchangeError error;       ///< why it was refused

  /// Equal when the indices and the errors are.
  friend bool operator==(const PhaseError&, const PhaseError&) = default;
};

/// Writes `transfer 3: Count(0)`.
CORVEX_EXPORT std::ostream& operator<<(std::ostream& out, const PhaseError& error);
/// The text operator<< writes.
CORVEX_EXPORT std::string to_string(const PhaseError& error);

/// Compiles a phase. Every transfer is validated before anything is scheduled; a refusal returns
/// nothing partial. The same input always gives the same phase.
CORVEX_EXPORT std::expected<ExchangePhase, PhaseError> compile_phase(
    const Topology& topology, std::span<const Transfer> transfers);

/// One thing wrong with a phase: where (step, logical tile, word index in that tile's program)
/// and what.
struct PhaseFinding {
  std::size_t step = 0;    ///< index into ExchangePhase::steps
  std::uint16_t tile = 0;  ///< logical
  std::size_t word = 0;    ///< index into that tile's program
  std::string message;     ///< what is wrong there

  /// Equal when every field is.
  friend bool operator==(const PhaseFinding&, const PhaseFinding&) = default;
};

/// Writes `step 2, tile 17, word 4: ` and the message.
CORVEX_EXPORT std::ostream& operator<<(std::ostream& out, const PhaseFinding& finding);
/// The text operator<< writes.
CORVEX_EXPORT std::string to_string(const PhaseFinding& finding);

/// Checks a phase against its transfers by reading only the programs' words (not the
/// placements). An empty list means the phase is verified.
CORVEX_EXPORT std::vector<PhaseFinding> verify_phase(const Topology& topology,
                                                     std::span<const Transfer> transfers,
                                                     const ExchangePhase& phase);

}  // namespace corvex
