/// @file
/// Exchange phases: a whole list of transfers compiled into one program per tile and step, and an
/// independent verifier that reads those programs back.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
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
///
/// A transfer may depend on others of the same phase: it sends what they wrote on its sender,
/// so each of them must deliver to its sender, and its send is issued only after their receive
/// rows on the sender have ended, later in the same step or in a later step.
struct Transfer {
  std::uint16_t sender = 0;                 ///< the sending tile
  std::vector<std::uint16_t> receivers;     ///< the receiving tiles
  std::uint32_t count = 0;                  ///< words sent, 1 to 4148
  std::uint32_t source_address = 0;         ///< the sender's byte address of the first word
  std::uint32_t destination_address = 0;    ///< each receiver's byte address of the first word
  std::vector<std::uint32_t> depends_on{};  ///< indices of the transfers whose data it sends

  /// Equal when every field is.
  friend bool operator==(const Transfer&, const Transfer&) = default;
};

/// One tile's program in a step: its tile and a view of its words, which live in the step.
struct TileProgram {
  std::uint16_t tile = 0;       ///< logical
  std::span<const Word> words;  ///< the program the tile runs in the step

  /// Equal when the tiles and the words are.
  friend bool operator==(const TileProgram& a, const TileProgram& b) noexcept {
    return a.tile == b.tile &&
           std::equal(a.words.begin(), a.words.end(), b.words.begin(), b.words.end());
  }
};

/// One step: every participating tile's program, sorted by logical tile, all finished at horizon.
/// The programs lie back to back in one word buffer: program i is the words from
/// program_ends[i - 1] (0 for the first) up to program_ends[i].
struct CORVEX_EXPORT PhaseStep {
  std::uint32_t horizon = 0;                ///< the cycle at which every program of the step ends
  std::vector<std::uint16_t> tiles;         ///< each program's logical tile, ascending
  std::vector<std::uint32_t> program_ends;  ///< each program's end in `words`, one per program
  std::vector<Word> words;                  ///< every program's words, back to back

  /// The number of programs.
  std::size_t program_count() const noexcept { return tiles.size(); }
  /// Program `index`. A step whose ends do not fit its words (a hand-made one; see well_formed)
  /// gives the part of the program that lies within the buffer, or no words.
  TileProgram program(std::size_t index) const noexcept;
  /// The program of `tile`, found by binary search among the tiles; nothing when the tile has no
  /// program in the step.
  std::optional<TileProgram> find(std::uint16_t tile) const noexcept;
  /// Appends a program after the others.
  void add_program(std::uint16_t tile, std::span<const Word> program);
  /// True when every program has an end, the ends ascend and the last one ends the buffer.
  bool well_formed() const noexcept;

  /// Equal when the horizons, the tiles, the ends and the words are.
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
  /// What was wrong.
  enum class Reason : std::uint8_t {
    transfer,           ///< the transfer itself, refused with `error` as planning it would be
    dependency_range,   ///< it depends on `prerequisite`, which is not in the list
    dependency_sender,  ///< it depends on `prerequisite`, which does not deliver to its sender
    dependency_cycle,   ///< its dependencies lead back to it, first through `prerequisite`
    /// Writing the programs failed after every transfer was accepted, with `error`: a fault of
    /// the compiler, not of the input.
    internal,
  };

  std::size_t transfer = 0;            ///< the index of the refused transfer in the input
  std::optional<ExchangeError> error;  ///< why it was refused; empty for a dependency fault
  Reason reason = Reason::transfer;    ///< what was wrong
  std::size_t prerequisite = 0;        ///< for a dependency fault, the transfer it names

  /// Equal when every field is.
  friend bool operator==(const PhaseError&, const PhaseError&) = default;
};

/// Writes `transfer 3: Count(0)`; a dependency fault as `transfer 3: depends on transfer 9,
/// which is not in the phase`, `..., which does not deliver to its sender` or `..., which leads
/// back to it`; an internal fault as `internal fault at transfer 3: ` and the error.
CORVEX_EXPORT std::ostream& operator<<(std::ostream& out, const PhaseError& error);
/// The text operator<< writes.
CORVEX_EXPORT std::string to_string(const PhaseError& error);

/// How hard compile_phase searches for a short schedule. Every effort is deterministic: its work
/// is bounded by the input alone, never by time, so the same input gives the same phase on
/// every machine.
enum class PhaseEffort : std::uint8_t {
  /// A few orders and a short improvement: about as long as planning the transfers a few times.
  fast,
  /// A local search over orders besides, for shorter phases: up to about a hundred times as
  /// long as planning the transfers.
  thorough,
};

/// What compile_phase may spend.
struct PhaseOptions {
  PhaseEffort effort = PhaseEffort::fast;  ///< how hard to search for a short schedule

  /// Equal when every field is.
  friend bool operator==(const PhaseOptions&, const PhaseOptions&) = default;
};

/// An error of one transfer in words that name what is at fault: "the receiver (tile 5) is the
/// sender itself", "receiver 3 (tile 1472) is not on the chip, whose logical tiles are 0 to
/// 1471", "source address 0x60002 is not 4-byte aligned". Takes the errors that compile_phase,
/// Topology::multicast, Topology::point_to_point (as a transfer of one receiver) and the address
/// patches report for the transfer; for a ReceiverSet error it names the first receiver that is
/// off the chip, the sender itself or a repeat. Other errors, and errors the transfer does not
/// explain, read as explain(error).
CORVEX_EXPORT std::string explain(const ExchangeError& error, const Transfer& transfer);
/// "transfer 3: " and the explanation of the refused transfer's error, taken from `transfers`
/// (the list that was compiled); explain(*error.error) when the index lies outside it. A
/// dependency fault says which dependency and why; an internal fault says it is one.
CORVEX_EXPORT std::string explain(const PhaseError& error, std::span<const Transfer> transfers);

/// Compiles a phase. Every transfer is validated before anything is scheduled; a refusal returns
/// nothing partial. The same input and options always give the same phase.
CORVEX_EXPORT std::expected<ExchangePhase, PhaseError> compile_phase(
    const Topology& topology, std::span<const Transfer> transfers,
    const PhaseOptions& options = {});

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
