// Refusals in words for people: what an ExchangeError means with the limit that was broken, and,
// given the transfer it refused, which tile or address of the transfer is at fault.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "corvex/error.hpp"
#include "corvex/exchange.hpp"
#include "corvex/phase.hpp"
#include "encoding.hpp"
#include "route_timing.hpp"

namespace corvex {

namespace {

using encoding::RECEIVE_WINDOW_BASE;
using encoding::RECEIVE_WINDOW_WORD;
using encoding::SEND_BASE_WORD;

// The last byte addresses a send reads from and a receive window holds.
constexpr std::uint32_t LAST_SOURCE_ADDRESS = SEND_BASE_WORD.max() * 4;
// This is the byte address of the window's last word. outside_window adds 3 to it, so every byte
// of that word counts as inside.
constexpr std::uint32_t LAST_WINDOW_ADDRESS = RECEIVE_WINDOW_BASE + RECEIVE_WINDOW_WORD.max() * 4;

std::string hex(std::uint64_t value) {
  char text[24];
  // Twenty-four bytes hold "0x", up to 16 hex digits and the terminator, so no 64-bit value is cut
  // short.
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

std::size_t chip_tiles() {
  // The count is taken once, on the first call. Every tile limit in these texts is that of the
  // c600 topology.
  static const std::size_t tiles = Topology::c600().tile_count();
  return tiles;
}

std::string off_chip(std::string subject) {
  return subject + " is not on the chip, whose logical tiles are 0 to " +
         std::to_string(chip_tiles() - 1);
}

// Joins clauses as "a", "a and b", "a, b and c".
std::string joined(const std::vector<std::string>& clauses) {
  std::string text;
  for (std::size_t i = 0; i < clauses.size(); ++i) {
    // For three clauses, i = 1 adds ", " and i = 2 adds " and ", giving "a, b and c". A single
    // clause gets no separator.
    if (i > 0) text += i + 1 == clauses.size() ? " and " : ", ";
    text += clauses[i];
  }
  return text;
}

// What patch_sender_address and patch_receiver_address refuse in an address, by role.
void add_misalignment(std::vector<std::string>& clauses, std::uint32_t address) {
  // Each test adds its own clause, so one address can collect several faults; the callers join
  // them.
  if (address % 4 != 0) clauses.emplace_back("is not 4-byte aligned");
}
bool beyond_sends(std::uint32_t address) {
  // The comparison is made in words, so LAST_SOURCE_ADDRESS + 2 passes this test. Only the
  // alignment clause then flags it.
  return address / 4 > SEND_BASE_WORD.max();
}
bool outside_window(std::uint32_t address) {
  return address < RECEIVE_WINDOW_BASE || address > LAST_WINDOW_ADDRESS + 3;
}
std::string beyond_sends_clause() {
  return "lies beyond " + hex(LAST_SOURCE_ADDRESS) + ", the last address a send reads from";
}
std::string outside_window_clause() {
  return "lies outside the receive window " + hex(RECEIVE_WINDOW_BASE) + " to " +
         hex(LAST_WINDOW_ADDRESS);
}

std::vector<std::string> source_faults(std::uint32_t address) {
  std::vector<std::string> clauses;
  add_misalignment(clauses, address);
  if (beyond_sends(address)) clauses.push_back(beyond_sends_clause());
  return clauses;
}
std::vector<std::string> destination_faults(std::uint32_t address) {
  std::vector<std::string> clauses;
  add_misalignment(clauses, address);
  if (outside_window(address)) clauses.push_back(outside_window_clause());
  return clauses;
}

// Without its role, every reason that applies to the address.
std::string address_text(std::uint32_t address) {
  std::vector<std::string> clauses;
  add_misalignment(clauses, address);
  if (beyond_sends(address)) clauses.push_back(beyond_sends_clause() + " (as a source)");
  if (outside_window(address)) {
    clauses.push_back(outside_window_clause() + ", where a destination must lie");
  }
  // No clause means the address passes both the source and the destination tests. The refusal must
  // then come from a row lacking the instruction that takes the address.
  if (clauses.empty()) {
    return "address " + hex(address) +
           " has no instruction to take it: the row has no send (for a source address) or no "
           "PIC delay (for a destination)";
  }
  return "address " + hex(address) + " " + joined(clauses);
}

// "the receiver (tile 5)" for a transfer with one receiver, "receiver 2 (tile 5)" otherwise.
std::string receiver_name(const Transfer& transfer, std::size_t index) {
  const std::string tile = "(tile " + std::to_string(transfer.receivers[index]) + ")";
  // A single receiver has no index worth naming, so only its tile is given.
  if (transfer.receivers.size() == 1) return "the receiver " + tile;
  return "receiver " + std::to_string(index) + " " + tile;
}

std::string sends_to_itself(const Transfer& transfer, std::size_t index) {
  return receiver_name(transfer, index) + " is the sender itself: a tile cannot send to itself";
}

// The first receiver that is off the chip, the sender or a repeat, as the planners test them.
std::string receiver_fault(const Transfer& transfer) {
  if (transfer.receivers.empty()) return "the transfer has no receivers";
  const std::size_t tiles = chip_tiles();
  // first_named[t] is the index of the first receiver naming tile t. Its starting value, size(),
  // lies above every index, so first_named[receiver] < i holds only for a repeat.
  std::vector<std::size_t> first_named(tiles, transfer.receivers.size());
  for (std::size_t i = 0; i < transfer.receivers.size(); ++i) {
    const std::uint16_t receiver = transfer.receivers[i];
    // The range test comes first, so the first_named lookup below stays in bounds. The order
    // off-chip, then sender, then repeat decides which fault is reported when one entry has
    // several.
    if (receiver >= tiles) return off_chip(receiver_name(transfer, i));
    if (receiver == transfer.sender) return sends_to_itself(transfer, i);
    if (first_named[receiver] < i) {
      return receiver_name(transfer, i) + " repeats receiver " +
             std::to_string(first_named[receiver]);
    }
    first_named[receiver] = i;
  }
  // The list shows none of the three faults, so the general text is given.
  return explain(ExchangeError::receiver_set());
}

std::size_t index_of(const std::vector<std::uint16_t>& tiles, std::uint32_t tile) {
  // This returns tiles.size() when the tile is absent; callers compare against that.
  return static_cast<std::size_t>(std::find(tiles.begin(), tiles.end(), tile) - tiles.begin());
}

std::string transfer_address_text(const Transfer& transfer, std::uint32_t address) {
  // An address equal to both the source and the destination is tried as a source first. When a
  // role finds no fault, the next role is tried, and last the role-free text.
  if (address == transfer.source_address) {
    const std::vector<std::string> faults = source_faults(address);
    if (!faults.empty()) return "source address " + hex(address) + " " + joined(faults);
  }
  if (address == transfer.destination_address) {
    const std::vector<std::string> faults = destination_faults(address);
    if (!faults.empty()) return "destination address " + hex(address) + " " + joined(faults);
  }
  return address_text(address);
}

}  // namespace

std::string explain(const ExchangeError& error) {
  // n is meaningful only for Tile, Count and Address.
  const std::uint32_t n = error.number();
  switch (error.kind()) {
    case ExchangeError::Kind::Tile:
      return off_chip("tile " + std::to_string(n));
    case ExchangeError::Kind::DuplicateTile:
      return "the sender and the receiver are the same tile: a tile cannot send to itself";
    case ExchangeError::Kind::Count:
      return "count " + std::to_string(n) + " is outside 1 to " + std::to_string(route::MAX_COUNT);
    case ExchangeError::Kind::ReceiverSet:
      return "the receiver list is empty, repeats a tile, names the sender or names a tile that "
             "is not on the chip";
    case ExchangeError::Kind::Schedule:
      return std::string{context_explanation(error.context())};
    case ExchangeError::Kind::Address:
      return address_text(n);
    case ExchangeError::Kind::HostPacket:
      return "the tile cannot reach the host, or a size, offset or address does not fit the host "
             "packet encoding";
  }
  // A Kind value matching no case falls back to its debug text.
  return to_string(error);
}

std::string explain(const ExchangeError& error, const Transfer& transfer) {
  switch (error.kind()) {
    case ExchangeError::Kind::Tile: {
      // The sender is tested before the receivers. If one number names both, the sender is blamed.
      if (error.number() == transfer.sender) {
        return off_chip("the sender (tile " + std::to_string(error.number()) + ")");
      }
      const std::size_t index = index_of(transfer.receivers, error.number());
      if (index < transfer.receivers.size()) return off_chip(receiver_name(transfer, index));
      // The number matches neither role, so control falls through to the explanation without the
      // transfer.
      break;
    }
    case ExchangeError::Kind::DuplicateTile: {
      // A DuplicateTile in a transfer means the sender appears among its own receivers. The first
      // such position is the one named.
      const std::size_t index = index_of(transfer.receivers, transfer.sender);
      if (index < transfer.receivers.size()) return sends_to_itself(transfer, index);
      break;
    }
    case ExchangeError::Kind::ReceiverSet:
      return receiver_fault(transfer);
    case ExchangeError::Kind::Address:
      return transfer_address_text(transfer, error.number());
    default:
      break;
  }
  return explain(error);
}

std::string explain(const PhaseError& error, std::span<const Transfer> transfers) {
  using Reason = PhaseError::Reason;
  const std::string place = "transfer " + std::to_string(error.transfer) + ": ";
  const std::string prerequisite = "transfer " + std::to_string(error.prerequisite);
  switch (error.reason) {
    case Reason::dependency_range:
      return place + "it depends on " + prerequisite + ", but the phase has only " +
             std::to_string(transfers.size()) + " transfers (0 to " +
             std::to_string(transfers.empty() ? 0 : transfers.size() - 1) + ")";
    case Reason::dependency_sender: {
      std::string text = place + "it depends on " + prerequisite;
      // error.transfer may itself be out of range, so the sender's tile is named only when the
      // index reaches a transfer.
      if (error.transfer < transfers.size()) {
        text += ", which does not deliver to its sender, tile " +
                std::to_string(transfers[error.transfer].sender) +
                ": a transfer can forward only what its sender received";
      } else {
        text += ", which does not deliver to its sender";
      }
      return text;
    }
    case Reason::dependency_cycle:
      // A transfer listing itself as its prerequisite gets its own wording, since "neither can go
      // first" needs two transfers.
      return place + (error.prerequisite == error.transfer
                          ? std::string{"it depends on itself"}
                          : "it depends on " + prerequisite +
                                ", whose dependencies lead back to it, so neither can go first");
    case Reason::internal:
      return "internal fault of the phase compiler at " + place +
             (error.error ? to_string(*error.error) : std::string{}) +
             " (every transfer was accepted; please report this)";
    case Reason::transfer:
      break;
  }
  // A transfer refusal without an ExchangeError prints the PhaseError's debug text after the
  // place.
  if (!error.error) return place + to_string(error);
  // An index beyond the span leaves no Transfer to consult, so the explanation without the
  // transfer is used.
  if (error.transfer >= transfers.size()) return place + explain(*error.error);
  return place + explain(*error.error, transfers[error.transfer]);
}

}  // namespace corvex
