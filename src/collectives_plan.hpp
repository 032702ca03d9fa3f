// What the collectives' algorithms share: a checked request with its buffers, and the builder
// that turns sends of word ranges into the transfers of a program's phases. Internal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "corvex/collectives.hpp"
#include "corvex/phase.hpp"

namespace corvex::collective_detail {

inline constexpr std::uint32_t WORD_BYTES = 4;
// The most words one transfer carries; longer sends are split.
inline constexpr std::uint32_t MAX_TRANSFER_WORDS = 4148;
// A receive keeps its tile busy for RECEIVE_OVERHEAD + phase + words cycles, phase being twice
// the tile's row; a send keeps its tile busy for words + SEND_OVERHEAD.
inline constexpr std::uint64_t RECEIVE_OVERHEAD = 58;
inline constexpr std::uint64_t SEND_OVERHEAD = 1;
// A tile's column: the low bits of its physical number, all but its row. Sends from tiles of one
// column reach every tile after the same time but for twice the difference of their rows.
inline constexpr std::uint32_t COLUMNS = 64;

// The number of transfers a send of `words` words is split into.
constexpr std::uint64_t pieces(std::uint64_t words) {
  return (words + MAX_TRANSFER_WORDS - 1) / MAX_TRANSFER_WORDS;
}

// A request that passed every check, with what the algorithms read from it.
struct Request {
  Collective kind = Collective::broadcast;
  std::span<const std::uint16_t> tiles;
  std::uint32_t count = 0;
  std::uint32_t source = 0;
  std::uint32_t destination = 0;
  std::size_t root = 0;  // the root's place in the list
  std::uint32_t scratch = 0;
  std::uint32_t scratch_bytes = 0;
  std::vector<std::uint8_t> phase;   // per place: twice the tile's row
  std::vector<std::uint8_t> column;  // per place: its physical number's low 6 bits (below)

  std::size_t size() const noexcept { return tiles.size(); }
  // Byte offset of block `place` in a buffer of blocks.
  std::uint32_t block_offset(std::size_t place) const noexcept {
    return static_cast<std::uint32_t>(place * count * WORD_BYTES);
  }
};

// One send of a plan: the transfers [first, end) of phase `phase`.
struct Send {
  std::size_t phase = 0;
  std::uint32_t first = 0;
  std::uint32_t end = 0;
};

// Collects the phases of a plan. A send of any number of words becomes transfers of at most
// 4148 words each; a send that forwards what earlier sends of its phase delivered names them,
// and each of its transfers depends on theirs that wrote words it reads on its sender.
class PlanBuilder {
 public:
  explicit PlanBuilder(std::span<const std::uint16_t> tiles) : tiles_(tiles) {}

  // A send in phase `phase` (phases run in order, each once the one before has ended
  // everywhere). Places are indices into the tiles; addresses are byte addresses on the sender
  // (source) and on every receiver (destination). Sends of `after` in other phases are ignored:
  // an earlier phase has ended before this one starts. No receivers, no transfers.
  Send send(std::size_t phase, std::size_t sender, std::span<const std::uint32_t> receivers,
            std::uint64_t words, std::uint32_t source, std::uint32_t destination,
            std::span<const Send> after = {});

  // The phases, each non-empty one in order.
  std::vector<std::vector<Transfer>> finish() &&;

 private:
  std::span<const std::uint16_t> tiles_;
  std::vector<std::vector<Transfer>> phases_;
};

// The scratch bytes in use on each tile, handed out from the start of the region.
class ScratchSpace {
 public:
  explicit ScratchSpace(const Request& request)
      : base_(request.scratch), used_(request.size(), 0) {}

  // `bytes` more bytes on the tile at `place`; returns their address.
  std::uint32_t take(std::size_t place, std::uint64_t bytes) {
    const std::uint64_t at = used_[place];
    used_[place] += bytes;
    return static_cast<std::uint32_t>(base_ + at);
  }
  // The most bytes any tile uses.
  std::uint64_t peak() const noexcept;

 private:
  std::uint32_t base_;
  std::vector<std::uint64_t> used_;
};

// A plan of one algorithm before it is labelled: phases and the scratch they use.
struct Built {
  std::vector<std::vector<Transfer>> phases;
  std::uint64_t scratch_bytes = 0;
};

// Group sizes, from the whole list down: a unit of the list splits into the next level's number
// of consecutive parts of near equal size; the last level splits into single tiles.
using Fanouts = std::vector<std::uint32_t>;

// How the levels of a tree of groups are laid out in phases: all in one, with dependencies, or
// the top level in a phase of its own.
enum class Levels : std::uint8_t { together, top_apart };

// The algorithms.
Built broadcast_direct(const Request& request);
Built broadcast_grouped(const Request& request, std::uint32_t groups, Levels levels);
Built tree(const Request& request, const Fanouts& fanouts, Levels levels);
Built all_to_all(const Request& request, bool rounds);

}  // namespace corvex::collective_detail
