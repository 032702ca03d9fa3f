/// @file
/// Collectives over a list of tiles (broadcast, scatter, gather, all-gather, all-to-all) compiled
/// into programs of exchange phases; the algorithm is chosen by compiling every candidate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvex/exchange.hpp"
#include "corvex/export.hpp"
#include "corvex/phase.hpp"

namespace corvex {

/// What a collective moves. Blocks hold `count` words and are numbered by the tiles' places in
/// the request's list: block i of a buffer starts count * 4 * i bytes after its address.
enum class Collective : std::uint8_t {
  broadcast,   ///< the root's source block reaches every other tile's destination
  scatter,     ///< block i of the root's source reaches tile i's destination
  gather,      ///< tile i's source block reaches block i of the root's destination
  all_gather,  ///< tile i's source block reaches block i of every other tile's destination
  all_to_all,  ///< block j of tile i's source reaches block i of tile j's destination
};

/// How a collective is run. docs/collectives.md describes each and when it wins.
enum class Algorithm : std::uint8_t {
  automatic,  ///< every candidate below that applies, compiled; the fastest is kept
  direct,     ///< one phase: every block straight from the tile that holds it, by multicast
  /// Groups of consecutive tiles within groups: a tile outside each group collects the group's
  /// blocks and passes them on as one piece; one phase, in which each piece is sent as soon as
  /// it has arrived.
  hierarchical,
  /// The groups of `hierarchical`, one phase per level.
  staged,
  /// All-to-all only: the direct transfers in rounds (in round r, tile i sends to tile i + r).
  pairwise,
};

/// A region of tile memory that a collective may use for intermediate data, at the same byte
/// address on every tile.
struct Scratch {
  std::uint32_t address = 0;  ///< byte address, in the receive window
  std::uint32_t bytes = 0;    ///< its size

  /// Equal when both fields are.
  friend bool operator==(const Scratch&, const Scratch&) = default;
};

/// A collective to compile. Buffers lie at the same byte address on every tile. A tile's own
/// block never travels: its slot in its own destination is the caller's to fill.
struct CollectiveRequest {
  Collective kind = Collective::broadcast;  ///< what moves
  std::vector<std::uint16_t> tiles;         ///< logical tiles, in block order, each once
  std::uint32_t count = 0;                  ///< words per block, at least 1
  std::uint32_t source_address = 0;         ///< where each tile's blocks are read from
  std::uint32_t destination_address = 0;    ///< where blocks land, in the receive window
  std::uint16_t root = 0;  ///< broadcast, scatter, gather: the tile (not its place) at the root
  std::optional<Scratch> scratch;              ///< room for intermediate data, if any
  Algorithm algorithm = Algorithm::automatic;  ///< which algorithm, or the fastest
  /// How every phase of every candidate is compiled (compile_phase's options).
  PhaseOptions phase_options{};

  /// Equal when every field is.
  friend bool operator==(const CollectiveRequest&, const CollectiveRequest&) = default;
};

/// A buffer of a collective, as refusals name it.
enum class CollectiveBuffer : std::uint8_t {
  source,       ///< the request's source
  destination,  ///< the request's destination
  scratch,      ///< the request's scratch
};

/// Why a collective was refused.
struct CollectiveError {
  /// What was wrong.
  enum class Kind : std::uint8_t {
    no_tiles,        ///< the tile list is empty
    tile,            ///< `tile`, at `place` in the list, is not on the chip
    duplicate_tile,  ///< `tile` is listed at `place` and, earlier, at `other_place`
    root,            ///< the root `tile` is not in the list
    count,           ///< the count is 0
    alignment,       ///< `buffer` at `address` is not at a multiple of 4
    /// `buffer` at `address` does not fit where it must lie: it needs `bytes` bytes, of which
    /// `available` lie from its address to the end of that region (tile memory for the source,
    /// the receive window for the others; 0 when it starts outside)
    fit,
    overlap,  ///< `buffer` and `other` overlap on a tile that holds both
    /// The algorithm asked for needs `bytes` bytes of scratch per tile; `available` are given.
    scratch,
    /// The algorithm asked for does not apply to this collective, or the list is too short for
    /// its groups (fewer than 4 tiles).
    algorithm,
    /// A phase of the plan was refused by the phase compiler, with `phase_error`: a fault of
    /// this library, not of the request.
    internal,
  };

  Kind kind = Kind::no_tiles;                          ///< what was wrong
  std::uint16_t tile = 0;                              ///< the tile at fault
  std::size_t place = 0;                               ///< its place in the list
  std::size_t other_place = 0;                         ///< a duplicate's earlier place
  CollectiveBuffer buffer = CollectiveBuffer::source;  ///< the buffer at fault
  CollectiveBuffer other = CollectiveBuffer::source;   ///< the buffer it overlaps
  std::uint32_t address = 0;                           ///< the buffer's address
  std::uint64_t bytes = 0;                             ///< bytes needed
  std::uint64_t available = 0;                         ///< bytes available
  std::optional<PhaseError> phase_error;               ///< for an internal fault

  /// Equal when every field is.
  friend bool operator==(const CollectiveError&, const CollectiveError&) = default;
};

/// Writes what was refused and why, for example `tile 7 is listed twice, at 3 and at 5` or
/// `destination at 0x50000 needs 47104 bytes, the receive window has 32768 from there`.
CORVEX_EXPORT std::ostream& operator<<(std::ostream& out, const CollectiveError& error);
/// The text operator<< writes.
CORVEX_EXPORT std::string to_string(const CollectiveError& error);

/// Writes the collective's name: `broadcast`, `scatter`, `gather`, `all_gather`, `all_to_all`.
CORVEX_EXPORT std::ostream& operator<<(std::ostream& out, Collective kind);
/// The name operator<< writes.
CORVEX_EXPORT std::string to_string(Collective kind);
/// Writes the algorithm's name: `automatic`, `direct`, `hierarchical`, `staged`, `pairwise`.
CORVEX_EXPORT std::ostream& operator<<(std::ostream& out, Algorithm algorithm);
/// The name operator<< writes.
CORVEX_EXPORT std::string to_string(Algorithm algorithm);
/// The collective named `name` (as operator<< writes it), if any.
CORVEX_EXPORT std::optional<Collective> collective_named(std::string_view name);
/// The algorithm named `name` (as operator<< writes it), if any.
CORVEX_EXPORT std::optional<Algorithm> algorithm_named(std::string_view name);

/// One way to run a collective, before compiling: its algorithm, the shape of its groups, and
/// the transfers of each of its phases.
struct CollectivePlan {
  Algorithm algorithm = Algorithm::direct;    ///< never automatic
  std::string shape;                          ///< the groups, e.g. `16 x 92` ("" for none)
  std::vector<std::vector<Transfer>> phases;  ///< each phase's transfers, run in order
  std::uint64_t scratch_bytes = 0;            ///< scratch it uses on the busiest tile
  /// A lower bound on the cycles of its compiled phases, from each phase's busiest tile; the
  /// automatic choice skips a plan whose bound exceeds the fastest compiled so far.
  std::uint64_t cycles_at_least = 0;

  /// Equal when every field is.
  friend bool operator==(const CollectivePlan&, const CollectivePlan&) = default;
};

/// What became of one candidate in a choice.
struct CollectiveCandidate {
  /// Whether it was compiled.
  enum class Outcome : std::uint8_t {
    compiled,  ///< compiled: total_cycles and program_words are its own
    /// Not compiled: its cycles_at_least (in total_cycles) exceeds a compiled candidate's cycles.
    skipped,
    /// Not a candidate: it needs more scratch (scratch_bytes) than the request gives.
    no_scratch,
  };

  Algorithm algorithm = Algorithm::direct;  ///< its algorithm
  std::string shape;                        ///< its groups
  Outcome outcome = Outcome::compiled;      ///< whether it was compiled
  std::size_t phase_count = 0;              ///< its phases
  std::uint64_t total_cycles = 0;           ///< its cycles (a lower bound when skipped)
  std::uint64_t program_words = 0;          ///< the words of all its programs, when compiled
  std::uint64_t scratch_bytes = 0;          ///< the scratch it uses (or would use) per tile

  /// Equal when every field is.
  friend bool operator==(const CollectiveCandidate&, const CollectiveCandidate&) = default;
};

/// One compiled phase of a collective: its transfers and the compiled phase.
struct CollectivePhase {
  std::vector<Transfer> transfers;  ///< as compile_phase took them
  ExchangePhase phase;              ///< compiled; a runtime runs its steps in order

  /// Equal when both fields are.
  friend bool operator==(const CollectivePhase&, const CollectivePhase&) = default;
};

/// A compiled collective: its phases, run one after the other with a barrier between them, how
/// long they take against a lower bound, and every candidate considered.
struct CORVEX_EXPORT CollectiveProgram {
  Collective kind = Collective::broadcast;  ///< what it does
  Algorithm algorithm = Algorithm::direct;  ///< the algorithm kept
  std::string shape;                        ///< its groups
  std::vector<CollectivePhase> phases;      ///< in order
  std::uint64_t total_cycles = 0;           ///< the sum of the phases' cycles
  /// Cycles no program of this collective can beat (docs/collectives.md gives the argument).
  std::uint64_t lower_bound_cycles = 0;
  std::vector<CollectiveCandidate> candidates;  ///< every candidate, the kept one included

  /// The words of all programs of all phases.
  std::uint64_t program_words() const noexcept;

  /// Equal when every field is.
  friend bool operator==(const CollectiveProgram&, const CollectiveProgram&) = default;
};

/// Told about each candidate as compile_collective goes through them (for a caller that times
/// them; the library reads no clock).
class CORVEX_EXPORT CollectiveObserver {
 public:
  /// Nothing to release.
  virtual ~CollectiveObserver() = default;
  /// Before `plan` is compiled.
  virtual void compiling(const CollectivePlan& plan) = 0;
  /// After it was compiled (or skipped), with what became of it.
  virtual void compiled(const CollectiveCandidate& candidate) = 0;
};

/// Checks a request and lays out its candidates: the plans of its algorithm (of every algorithm
/// that applies, for automatic), each with the groups that suit the tiles and the count. A plan
/// whose scratch_bytes exceed the request's scratch is listed but cannot run.
CORVEX_EXPORT std::expected<std::vector<CollectivePlan>, CollectiveError> plan_collective(
    const Topology& topology, const CollectiveRequest& request);

/// Compiles one plan of the request (from plan_collective) into a program whose only candidate
/// is that plan.
CORVEX_EXPORT std::expected<CollectiveProgram, CollectiveError> compile_collective_plan(
    const Topology& topology, const CollectiveRequest& request, const CollectivePlan& plan);

/// Compiles the request: every plan that can run, keeping the one with the fewest total cycles
/// (ties: the fewest program words, then the earlier plan), and lists every plan among the
/// candidates. A plan whose cycles_at_least exceeds the fastest compiled so far is skipped. The
/// same request always gives the same program.
CORVEX_EXPORT std::expected<CollectiveProgram, CollectiveError> compile_collective(
    const Topology& topology, const CollectiveRequest& request,
    CollectiveObserver* observer = nullptr);

/// The least number of cycles in which any program can run the request (already checked by
/// plan_collective; 0 for a request it refuses).
CORVEX_EXPORT std::uint64_t collective_lower_bound(const Topology& topology,
                                                   const CollectiveRequest& request);

}  // namespace corvex
