/// @file
/// Running exchange programs on tile memories: which words each send reads and where each
/// receive writes them, step after step, and what goes wrong with the data on the way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvex/error.hpp"
#include "corvex/exchange.hpp"
#include "corvex/export.hpp"
#include "corvex/instructions.hpp"
#include "corvex/phase.hpp"

namespace corvex {

/// The size of a tile's memory in bytes: a send's 18-bit word address reaches 0xFFFFC.
inline constexpr std::uint32_t TILE_MEMORY_BYTES = 0x100000;

/// Words at consecutive addresses of one tile's memory.
struct MemoryBlock {
  std::uint16_t tile = 0;     ///< logical
  std::uint32_t address = 0;  ///< the byte address of the first word, a multiple of 4
  std::vector<Word> words;    ///< the words, one every 4 bytes

  /// Equal when every field is.
  friend bool operator==(const MemoryBlock&, const MemoryBlock&) = default;
};

namespace detail {
struct TileMemoryAccess;
}

/// The memories of any number of tiles, kept sparsely: only words that were written are stored
/// (in pages of 256 words), and a word that was never written reads as nothing.
class CORVEX_EXPORT TileMemory {
 public:
  /// Memories with nothing written.
  TileMemory();
  /// Frees the memories.
  ~TileMemory();
  /// Copies every written word.
  TileMemory(const TileMemory& other);
  /// Copies every written word.
  TileMemory& operator=(const TileMemory& other);
  /// Moves the memories; the source is left with nothing written.
  TileMemory(TileMemory&& other) noexcept;
  /// Moves the memories; the source is left with nothing written.
  TileMemory& operator=(TileMemory&& other) noexcept;

  /// Writes words at a byte address of a tile's memory. Refused with Address(address), writing
  /// nothing, when the address is not a multiple of 4, lies outside the tile's memory
  /// (TILE_MEMORY_BYTES), or the words would pass its end.
  Status write(std::uint16_t tile, std::uint32_t address, std::span<const Word> words);
  /// Writes a block, as write() above.
  Status write(const MemoryBlock& block);

  /// The word at a byte address: nothing when it was never written, or when the address is not
  /// that of a word of tile memory.
  std::optional<Word> read(std::uint16_t tile, std::uint32_t address) const noexcept;
  /// Every run of consecutive written words as a block, by tile and then address.
  std::vector<MemoryBlock> blocks() const;
  /// The runs of one tile, by address.
  std::vector<MemoryBlock> blocks(std::uint16_t tile) const;
  /// The tiles with a written word, ascending.
  std::vector<std::uint16_t> tiles() const;
  /// The number of written words.
  std::size_t word_count() const noexcept;

  /// Equal when the same words are written at the same places.
  friend CORVEX_EXPORT bool operator==(const TileMemory& a, const TileMemory& b);

 private:
  friend struct detail::TileMemoryAccess;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// What a finding of the emulator is about.
enum class EmulationIssue : std::uint8_t {
  /// A word that fits no event or a program of the wrong shape, as the timeline reader reports
  /// it (timeline.hpp).
  program,
  /// A receive that picks up no send: the tile it selects issues none at the cycle the receive
  /// needs.
  missed_receive,
  /// A send that no receive picks up.
  unreceived_send,
  /// A receive whose PIC delay does not enable the receive window: its words are not written.
  no_destination,
  /// A send that reads words which a receive of the same tile writes in the same step and has
  /// not finished writing when the send is issued (its row ends after that cycle).
  read_before_write,
  /// Two receives of one tile writing the same word in one step.
  overlapping_writes,
  /// A send reading, or a receive writing, past the end of tile memory.
  outside_memory,
  /// A send reading words that were never written (they read as 0).
  unwritten_read,
};

/// The name of an issue as it is spelt above, for example "read_before_write"; empty for a value
/// that is not an enumerator.
CORVEX_EXPORT std::string_view issue_name(EmulationIssue issue) noexcept;

/// One thing wrong with the programs run, where it is and what.
struct EmulationFinding {
  std::size_t phase = 0;   ///< index of the phase among those run; 0 when steps are run alone
  std::size_t step = 0;    ///< index of the step in its phase
  std::uint16_t tile = 0;  ///< logical
  std::size_t word = 0;    ///< index of the word in the tile's program in that step
  EmulationIssue issue = EmulationIssue::program;  ///< what kind of finding it is
  std::string message;                             ///< what is wrong there

  /// Equal when every field is.
  friend bool operator==(const EmulationFinding&, const EmulationFinding&) = default;
};

/// Writes `step 2, tile 17, word 4: ` and the message, with `phase 1, ` in front for a phase
/// other than the first.
CORVEX_EXPORT std::ostream& operator<<(std::ostream& out, const EmulationFinding& finding);
/// The text operator<< writes.
CORVEX_EXPORT std::string to_string(const EmulationFinding& finding);

/// The outcome of a run: every tile's memory at the end, and the findings, sorted by phase, step,
/// tile and word.
struct Emulation {
  TileMemory memory;                       ///< the initial memory with every receive's words
  std::vector<EmulationFinding> findings;  ///< empty when the data flowed as the words say
};

/// Runs the steps one after the other on `initial`, the memory of the tiles before the first
/// step. In each step every tile of the chip runs the first program the step has for it (as the
/// timeline reader reads it): a send reads its words from its tile's memory at the cycle it is
/// issued; each receive that picks it up writes them at its destination once its receive row has
/// ended. So a send sees the words of a receive of the same step only if that receive's row ended
/// at or before the send's cycle, and otherwise reads what was there before (a read_before_write
/// finding). Words written by two receives of a tile in one step keep those of the receive whose
/// row ends last.
CORVEX_EXPORT Emulation emulate(const Topology& topology, std::span<const PhaseStep> steps,
                                TileMemory initial);
/// Runs the phases one after the other, each step by step, as emulate() above.
CORVEX_EXPORT Emulation emulate(const Topology& topology, std::span<const ExchangePhase> phases,
                                TileMemory initial);

}  // namespace corvex
