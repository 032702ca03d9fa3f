/// @file
/// Host programs: the wrappers that frame a host operation for the tile that runs it, the
/// host-to-tile, command-read, tile-to-host and xreq programs, and their result type.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "corvex/error.hpp"
#include "corvex/export.hpp"
#include "corvex/host_packets.hpp"
#include "corvex/instructions.hpp"

namespace corvex {

/// Entry sync of the xreq and combined wrappers and of the command-read program.
inline constexpr Word SYNC_HOST_INSTRUCTION = 0x4180000F;
/// Entry sync of the target wrapper; first word of every wrapper's epilogue and of the local
/// completion.
inline constexpr Word SYNC_ALL_INSTRUCTION = 0x41800007;

/// A tile program and the packet words that the caller stores at its packet address (an 8-byte
/// aligned tile-memory byte address) before it runs.
struct TileToHostProgram {
  std::vector<Word> instructions;  ///< the program's words, closed by RETURN_WORD
  std::vector<Word> packet_words;  ///< the words its sends read from the packet address on

  /// Equal when both word lists are.
  friend bool operator==(const TileToHostProgram&, const TileToHostProgram&) = default;
};

/// Writes the debug text: `TileToHostProgram { instructions: [425721857, ...], packet_words:
/// [...] }`
CORVEX_EXPORT std::ostream& operator<<(std::ostream& out, const TileToHostProgram& program);
/// The debug text, as operator<< writes it.
CORVEX_EXPORT std::string to_string(const TileToHostProgram& program);

/// @name Wrappers
/// An operation ends with RETURN_WORD; everything before it is its body, copied unread. The
/// result is: setzi_m(8, host mux of physical_tile), put_special_from_m8(160), entry sync, the
/// body, then SYNC_ALL_INSTRUCTION, setzi_m(8, 1600), put_special_from_m8(160), RETURN_WORD.
/// @{

/// Frames an operation with the given entry sync. Refused with
/// Schedule("host target operation return") when the operation is empty or does not end with
/// RETURN_WORD, then with HostPacket for a tile above 4095. entry_sync is not checked.
CORVEX_EXPORT Result<std::vector<Word>> wrap_host_operation(std::uint16_t physical_tile,
                                                            std::span<const Word> operation,
                                                            Word entry_sync);
/// The xreq tile's framing: entry sync SYNC_HOST_INSTRUCTION. Refused as wrap_host_operation.
CORVEX_EXPORT Result<std::vector<Word>> wrap_host_xreq_operation(std::uint16_t physical_tile,
                                                                 std::span<const Word> operation);
/// The target tile's framing: entry sync SYNC_ALL_INSTRUCTION. Refused as wrap_host_operation.
CORVEX_EXPORT Result<std::vector<Word>> wrap_host_target_operation(std::uint16_t physical_tile,
                                                                   std::span<const Word> operation);
/// A tile that is its own xreq tile: SYNC_HOST_INSTRUCTION framing, with the send of the two-word
/// xreq packet at xreq_packet_address placed after the body's first two words. Refused with
/// Schedule("local host operation return"), then Schedule("local host operation prefix") for a
/// body under two words or an address not a multiple of 8, then HostPacket for the tile, then
/// Schedule("send instruction operand") for an address of 0x100000 or more.
CORVEX_EXPORT Result<std::vector<Word>> wrap_combined_host_operation(
    std::uint16_t physical_tile, std::span<const Word> operation,
    std::uint32_t xreq_packet_address);

/// @}

/// @name Host-to-tile and command-read programs
/// @{

/// Appends the local completion: SYNC_ALL_INSTRUCTION, setzi_m(8, 1600) and
/// put_special_from_m8(160).
CORVEX_EXPORT void append_local_host_completion(std::vector<Word>& instructions);

/// The target tile's program that pulls a byte range from host memory into its own memory as one
/// packet stream: one header send from packet_address, a send_off for each further header, then
/// 0x41800000 and RETURN_WORD. packet_words holds the chunk headers of plan_host_to_tile, with the
/// stream-end bits cleared in all but the last. Refused with HostPacket for a transfer of 4 MiB or
/// more (its length in words would not fit the first word), for any refusal of the plan, and for
/// a packet_address not a multiple of 8; then with Schedule("send instruction operand") for a
/// packet_address of 0x100000 or more.
CORVEX_EXPORT Result<TileToHostProgram> assemble_host_to_tile_target_program(
    std::uint16_t physical_tile, std::uint32_t tile_address, std::uint32_t host_offset,
    std::uint32_t bytes, std::uint32_t packet_address);

/// A complete program for physical tile 0 that reads the 32-bit word at host_offset into
/// destination_address (a 32-byte slot of 0x50000..0x53FFF) and then sends it. Refused with
/// HostPacket for a packet_address not a multiple of 8 or a request header that cannot be built;
/// then with Schedule("send instruction operand") when packet_address + 8 cannot be sent from.
CORVEX_EXPORT Result<TileToHostProgram> assemble_host_command_read_program(
    std::uint32_t packet_address, std::uint32_t destination_address, std::uint32_t host_offset);

/// @}

/// @name Tile-to-host and xreq programs
/// @{

/// The xreq tile's program: one send of the two-word bitmap packet that names the target tile
/// (bit 2 * (tile >> 6) + tile bit 1), then RETURN_WORD. Refused with HostPacket for a tile above
/// 4095 or one whose bit would lie past the 56 bits of the packet (tiles 1792 and up), then for a
/// packet_address not a multiple of 8; then with Schedule("send instruction operand") for a
/// packet_address of 0x100000 or more.
CORVEX_EXPORT Result<TileToHostProgram> assemble_host_xreq_program(
    std::uint16_t target_physical_tile, std::uint32_t packet_address);

/// The target tile's program that sends a byte range of its memory to the host: a header send
/// and a payload send per chunk of plan_tile_to_host, a delay, and the send of a close packet
/// (zero_byte_read_packet for command_address) that follows the headers in the packet area.
/// Refused with HostPacket for any refusal of the plan, a packet_address not a multiple of 8, a
/// packet area past 2^32 or a close packet that cannot be built; then with Schedule("send
/// instruction operand") for a send from 0x100000 or above.
CORVEX_EXPORT Result<TileToHostProgram> assemble_tile_to_host_target_program(
    std::uint16_t physical_tile, std::uint32_t tile_address, std::uint32_t host_offset,
    std::uint32_t bytes, std::uint32_t packet_address, std::uint32_t command_address);

/// The instructions of assemble_tile_to_host_target_program: chunk i's header lies at
/// packet_address + 8 i and the close packet at close_address. Refused with HostPacket when
/// chunks is empty or packet_address is not a multiple of 8, then with
/// Schedule("send instruction operand") for a send that cannot be encoded.
CORVEX_EXPORT Result<std::vector<Word>> tile_to_host_target_instructions(
    std::span<const HostTransferChunk> chunks, std::uint32_t packet_address,
    std::uint32_t close_address);

/// @}

}  // namespace corvex
