/// @file
/// Tile exchange planning: the chip's logical-to-physical tile numbering, route timing between
/// tiles, the point-to-point and multicast planners, and the operations that patch plan rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "corvex/error.hpp"
#include "corvex/export.hpp"
#include "corvex/instructions.hpp"

namespace corvex {

/// @name Plans
/// @{

/// A point-to-point exchange: the sender's executable row and the receiver's relocatable row
/// (word 0 is the index of the word that takes the sending tile's number; see
/// finalize_point_receiver).
struct Plan {
  PlanRow sender;    ///< executable as it is, once patch_sender_address has set its address
  PlanRow receiver;  ///< relocatable; finalize_point_receiver makes it executable

  /// Equal when both rows are.
  friend bool operator==(const Plan&, const Plan&) = default;
};

/// A multicast exchange: the sender's executable row and one executable row per receiver, in the
/// order the receivers were given.
struct MulticastPlan {
  PlanRow sender;                  ///< the one send that every receiver picks up
  std::vector<PlanRow> receivers;  ///< one executable row per receiver, in the order given

  /// Equal when the sender rows and every receiver row are.
  friend bool operator==(const MulticastPlan&, const MulticastPlan&) = default;
};

/// Writes the debug text, rows as lists of decimal words:
/// `Plan { sender: [1098907651, ...], receiver: [...] }`
CORVEX_EXPORT std::ostream& operator<<(std::ostream& out, const Plan& plan);
/// Writes the debug text, rows as lists of decimal words:
/// `MulticastPlan { sender: [...], receivers: [[...], [...]] }`
CORVEX_EXPORT std::ostream& operator<<(std::ostream& out, const MulticastPlan& plan);
/// The debug text, as operator<< writes it.
CORVEX_EXPORT std::string to_string(const Plan& plan);
/// The debug text, as operator<< writes it.
CORVEX_EXPORT std::string to_string(const MulticastPlan& plan);

/// @}

/// @name Tile numbering
/// @{

/// The physical number of a logical tile of the 1472-tile chip. Physical numbers read
/// row * 64 + column group * 4 + position. Inputs of 1472 and above give numbers that are not on
/// the chip.
CORVEX_EXPORT std::uint16_t c600_logical_to_physical(std::uint16_t logical);

/// The table from logical to physical tile numbers, and the planners that use it. Built once,
/// then only read, so one value may be shared by any number of threads.
class CORVEX_EXPORT Topology {
 public:
  /// The table of the 1472-tile chip.
  static Topology c600();

  /// The number of logical tiles: 1472 for the chip.
  std::size_t tile_count() const noexcept { return logical_to_physical_.size(); }

  /// The physical number of a logical tile, or Tile(logical) when the table has no such entry.
  Result<std::uint16_t> physical(std::uint16_t logical) const noexcept {
    if (logical >= logical_to_physical_.size()) {
      return std::unexpected(ExchangeError::tile(logical));
    }
    return logical_to_physical_[logical];
  }

  /// Plans a transfer of count words (1 to 4148) from one tile to another. Errors, first test
  /// first: Count, DuplicateTile, Tile (sender, then receiver), Schedule("sender delay").
  Result<Plan> point_to_point(std::uint16_t sender_logical, std::uint16_t receiver_logical,
                              std::uint32_t count) const;

  /// Plans one send of count words that every listed receiver picks up, starting schedule_offset
  /// cycles after the earliest possible start. Errors, first test first: Count, Tile (sender),
  /// ReceiverSet, Schedule("multicast start cycle"), Schedule("multicast receive cycle").
  Result<MulticastPlan> multicast(std::uint16_t sender_logical,
                                  std::span<const std::uint16_t> receiver_logical,
                                  std::uint32_t count, std::uint32_t schedule_offset) const;

  /// Plans as the multicast above does, into a plan the caller owns: its receiver rows are
  /// replaced, reusing their storage, so that planning again into the same plan allocates
  /// nothing once it has held as many rows. A refusal, with the same error, leaves it as it was.
  Status multicast(std::uint16_t sender_logical, std::span<const std::uint16_t> receiver_logical,
                   std::uint32_t count, std::uint32_t schedule_offset, MulticastPlan& plan) const;

 private:
  explicit Topology(std::vector<std::uint16_t> logical_to_physical)
      : logical_to_physical_{std::move(logical_to_physical)} {}

  // Entry i is the physical number of logical tile i.
  std::vector<std::uint16_t> logical_to_physical_;
};

/// @}

/// @name Route timing
/// Functions of two physical tile numbers; only bits 0-10 of each are read.
/// @{

/// Signed distance from the source's multiplexer to the destination's slot; -47..47 on the chip.
CORVEX_EXPORT std::int32_t route_displacement(std::uint32_t source, std::uint32_t destination);
/// The send direction: 1 when the displacement is positive, else 2.
CORVEX_EXPORT std::uint32_t direction(std::uint32_t source, std::uint32_t destination);
/// Cycles from the sender issuing a send to the data reaching the destination's multiplexer;
/// -78..112 on the chip.
CORVEX_EXPORT std::int32_t time_to_mux(std::uint32_t source, std::uint32_t destination);

/// Succeeds for 1 <= count <= 4148; otherwise Count(count). At 4148 the receiver's second XPIC
/// stage, which carries count - 53, fills its 12-bit field.
CORVEX_EXPORT Status validate_count(std::uint32_t count);

/// @}

/// @name Row patching
/// A failed operation leaves the row as it was.
/// @{

/// Writes the word address of byte_address into the first send word of the row. Address errors:
/// not a multiple of 4, above 0xFFFFC, or no send word.
CORVEX_EXPORT Status patch_sender_address(PlanRow& row, std::uint32_t byte_address);

/// Clears the address field of the first send word and returns its index and previous value;
/// nothing (and no change) when the sequence holds no send word.
CORVEX_EXPORT std::optional<std::pair<std::size_t, Word>> normalize_sender_instruction(
    std::span<Word> row);

/// Points the first PIC delay of the row at byte_address in the receive window 0x50000-0x57FFC.
/// Address errors: outside the window, not a multiple of 4, or no PIC delay word.
CORVEX_EXPORT Status patch_receiver_address(PlanRow& row, std::uint32_t byte_address);

/// Delays every event of the row by cycles (0 to 524288) with a plain delay inserted after the
/// row entry word. Errors, first test first, for any cycles but 0 (which changes nothing):
/// Schedule("plan offset entry"), Schedule("plan offset return"), Schedule("plan offset range")
/// when no word follows the return word or cycles is above 524288.
CORVEX_EXPORT Status offset_plan(PlanRow& row, std::uint32_t cycles);

/// The executable form of a relocatable receiver row, with the sending tile's physical number
/// (at most 0x1FFF) in the word that word 0 names. Refused with
/// Schedule("point receiver patch index") when word 0 is above 7 or the tile above 0x1FFF.
CORVEX_EXPORT Result<PlanRow> finalize_point_receiver(const PlanRow& row,
                                                      std::uint16_t source_physical);

/// @}

}  // namespace corvex
