/// @file
/// Host packet headers (host-to-tile, tile-to-host, zero-byte read), their size classes, the host
/// routing values of a tile, and the splitting of a host transfer into packet-sized chunks.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <type_traits>
#include <vector>

#include "corvex/error.hpp"
#include "corvex/export.hpp"

namespace corvex {

/// @name Headers
/// Every refusal in this group is ExchangeError::HostPacket. Tile numbers are physical.
/// @{

/// The two words that announce a packet to the host. The tile sends them itself.
struct HostPacketHeader {
  std::uint32_t word0;  ///< kind, size class, stream-end bits, routing bits, exchange address
  std::uint32_t word1;  ///< routing bit, host address and length

  /// Equal when both words are.
  friend bool operator==(const HostPacketHeader&, const HostPacketHeader&) = default;
};

/// Writes the debug text: `HostPacketHeader { word0: 3959423497, word1: 17 }`
CORVEX_EXPORT std::ostream& operator<<(std::ostream& out, const HostPacketHeader& header);
/// The debug text, as operator<< writes it.
CORVEX_EXPORT std::string to_string(const HostPacketHeader& header);

/// The two size classes of a host packet.
enum class HostPacketSize : std::uint8_t {
  Short = 0,  ///< 4 to 60 bytes in 4-byte units
  Long = 1,   ///< 64 to 1024 bytes in 64-byte units
};

/// Writes `Short` or `Long`.
CORVEX_EXPORT std::ostream& operator<<(std::ostream& out, HostPacketSize size);
/// `Short` or `Long`.
CORVEX_EXPORT std::string to_string(HostPacketSize size);

/// The two tiles of a host operation: the xreq tile that names the target, and the target whose
/// memory is read or written.
struct HostHierarchy {
  std::uint16_t xreq_physical_tile;    ///< the tile that sends the xreq packet
  std::uint16_t target_physical_tile;  ///< the tile whose memory the host reads or writes

  /// Equal when both tiles are.
  friend bool operator==(const HostHierarchy&, const HostHierarchy&) = default;
};

/// Writes the debug text: `HostHierarchy { xreq_physical_tile: 4, target_physical_tile: 260 }`
CORVEX_EXPORT std::ostream& operator<<(std::ostream& out, const HostHierarchy& hierarchy);
/// The debug text, as operator<< writes it.
CORVEX_EXPORT std::string to_string(const HostHierarchy& hierarchy);

/// Bits 26 and 27 of a host-to-tile word0. Set in every header built here; a multi-packet stream
/// clears them in every header but its last.
inline constexpr std::uint32_t HOST_TO_TILE_STREAM_END_BITS = 0x0C000000;

/// Accepts tiles 0 to 4095.
CORVEX_EXPORT Status validate_host_tile(std::uint16_t physical_tile);

/// The xreq tile is the target with bit 1 and every bit above bit 5 cleared.
CORVEX_EXPORT Result<HostHierarchy> host_hierarchy(std::uint16_t target_physical_tile);

/// 0x600 + (tile & 0x3D): shared by an xreq tile and every target of its group.
CORVEX_EXPORT Result<std::uint32_t> host_mux_for_tile(std::uint16_t physical_tile);

/// The size class that carries `bytes` from `host_offset`, if either does.
CORVEX_EXPORT Result<HostPacketSize> host_packet_size(std::uint32_t host_offset,
                                                      std::uint32_t bytes);

/// Bits 30-0 of word1: the host address in the class's units and the length (a 1024-byte Long
/// packet carries length 0). Trusts `size` to be the class of `bytes`.
CORVEX_EXPORT Result<std::uint32_t> host_address_length(std::uint32_t host_offset,
                                                        std::uint32_t bytes, HostPacketSize size);

/// Routing bits of word0: tile bit 0 in bit 15, tile bits 1 and up from bit 16.
CORVEX_EXPORT std::uint32_t host_route_word0(std::uint16_t physical_tile);
/// Routing bit of word1: tile bit 0 in bit 31.
CORVEX_EXPORT std::uint32_t host_route_word1(std::uint16_t physical_tile);

/// The header of a packet from host memory to a 32-byte slot of the tile window
/// 0x50000..0x53FFF. Like every header builder, it holds eleven bits of the tile number, so it
/// refuses tiles 2048 and up.
CORVEX_EXPORT Result<HostPacketHeader> host_to_tile_packet(std::uint16_t physical_tile,
                                                           std::uint32_t tile_address,
                                                           std::uint32_t host_offset,
                                                           std::uint32_t bytes);
/// The header of a packet from the tile to host memory; tiles 2048 and up are refused.
CORVEX_EXPORT Result<HostPacketHeader> tile_to_host_packet(std::uint16_t physical_tile,
                                                           std::uint32_t host_offset,
                                                           std::uint32_t bytes);
/// A Short host-to-tile header that moves no data: host address 0, length 0. It names a 32-byte
/// slot of the window 0x50000..0x53FFF; tiles 2048 and up are refused.
CORVEX_EXPORT Result<HostPacketHeader> zero_byte_read_packet(std::uint16_t physical_tile,
                                                             std::uint32_t dummy_tile_address);

/// @}

/// @name Transfer planning
/// Refusals are ExchangeError::HostPacket, but for the errors of a caller's header builder, which
/// pass unchanged. Tile numbers are physical.
/// @{

/// One packet of a host transfer.
struct HostTransferChunk {
  std::uint32_t tile_address;  ///< tile-memory byte address of the chunk's first byte
  std::uint32_t host_offset;   ///< host-memory byte offset of the chunk's first byte
  std::uint32_t bytes;         ///< the chunk's length
  HostPacketHeader header;     ///< the header that announces the chunk

  /// Equal when every field is.
  friend bool operator==(const HostTransferChunk&, const HostTransferChunk&) = default;
};

/// Writes the debug text: `HostTransferChunk { tile_address: 327680, host_offset: 4, bytes: 32,
/// header: HostPacketHeader { word0: ..., word1: ... } }`
CORVEX_EXPORT std::ostream& operator<<(std::ostream& out, const HostTransferChunk& chunk);
/// The debug text, as operator<< writes it.
CORVEX_EXPORT std::string to_string(const HostTransferChunk& chunk);

/// No chunk crosses a host page.
inline constexpr std::uint32_t HOST_PAGE_BYTES = 4096;
/// The largest Long chunk of a tile-to-host transfer.
inline constexpr std::uint32_t TILE_TO_HOST_MAX_BYTES = 256;

/// Builds the header of one chunk from (tile address, host offset, byte count).
template <class F>
concept HostPacketBuilder = std::invocable<F&, std::uint32_t, std::uint32_t, std::uint32_t> &&
    std::convertible_to<std::invoke_result_t<F&, std::uint32_t, std::uint32_t, std::uint32_t>,
                        Result<HostPacketHeader>>;

namespace detail {

inline constexpr std::uint32_t LONG_UNIT_BYTES = 64;
inline constexpr std::uint32_t SHORT_MAX_BYTES = 60;
inline constexpr std::uint32_t UNALIGNED_CHUNK_BYTES = 32;

// The length of the chunk cut at host_offset with `bytes` still to move: Long chunks (a multiple
// of 64, at most long_chunk_bytes, itself a multiple of 64) from a 64-byte aligned offset, else
// 32 bytes, or the 4 to 60 bytes left before the page end or the end of the transfer. Only the
// low twelve bits of host_offset matter.
constexpr std::uint32_t host_chunk_bytes(std::uint32_t host_offset, std::uint32_t bytes,
                                         std::uint32_t long_chunk_bytes) noexcept {
  const std::uint32_t page_bytes = HOST_PAGE_BYTES - host_offset % HOST_PAGE_BYTES;
  const std::uint32_t available = std::min(bytes, page_bytes);
  if (host_offset % LONG_UNIT_BYTES == 0 && available >= LONG_UNIT_BYTES) {
    return std::min(available, long_chunk_bytes) & ~(LONG_UNIT_BYTES - 1);
  }
  return available <= SHORT_MAX_BYTES ? available : UNALIGNED_CHUNK_BYTES;
}

// How many chunks a transfer is cut into, and where its last chunk starts (its distance from
// the transfer's first byte) and how long it is.
struct HostTransferShape {
  std::size_t chunks = 0;
  std::uint32_t last_start = 0;
  std::uint32_t last_bytes = 0;
};

// Cuts a transfer of `bytes` from host_offset without building it. visit(start, count) is called
// for every chunk of the first and of the last host page the transfer touches, start being the
// chunk's distance from the transfer's first byte; a visit that returns false ends the walk,
// and the walk then returns false. The whole pages between are only counted: each starts page
// aligned, so each is cut alike into Long chunks at 64-byte aligned offsets. At most about 200
// chunks are visited, however long the transfer.
template <class Visit>
constexpr bool walk_host_transfer(std::uint32_t host_offset, std::uint32_t bytes,
                                  std::uint32_t long_chunk_bytes, HostTransferShape& shape,
                                  Visit&& visit) {
  // The chunks of one page's part of the transfer, from `start`.
  const auto cut_page = [&](std::uint32_t start, std::uint32_t offset, std::uint32_t page_part) {
    while (page_part != 0) {
      const std::uint32_t count = host_chunk_bytes(offset, page_part, long_chunk_bytes);
      if (!visit(start, count)) return false;
      ++shape.chunks;
      shape.last_start = start;
      shape.last_bytes = count;
      start += count;
      offset += count;
      page_part -= count;
    }
    return true;
  };
  const std::uint32_t first = std::min(bytes, HOST_PAGE_BYTES - host_offset % HOST_PAGE_BYTES);
  if (!cut_page(0, host_offset, first)) return false;
  const std::uint32_t rest = bytes - first;
  if (rest == 0) return true;
  const std::uint32_t whole_pages = (rest - 1) / HOST_PAGE_BYTES;  // all but the last page
  // In std::size_t: long_chunk_bytes may be close to 2^32.
  const std::size_t chunks_per_page =
      (std::size_t{HOST_PAGE_BYTES} + long_chunk_bytes - 1) / long_chunk_bytes;
  shape.chunks += std::size_t{whole_pages} * chunks_per_page;
  const std::uint32_t last_page = whole_pages * HOST_PAGE_BYTES;
  return cut_page(first + last_page, 0, rest - last_page);
}

// The number of chunks plan_host_transfer cuts.
constexpr std::size_t host_transfer_chunk_count(std::uint32_t host_offset, std::uint32_t bytes,
                                                std::uint32_t long_chunk_bytes) noexcept {
  HostTransferShape shape;
  walk_host_transfer(host_offset, bytes, long_chunk_bytes, shape,
                     [](std::uint32_t, std::uint32_t) { return true; });
  return shape.chunks;
}

}  // namespace detail

/// Cuts `bytes` from tile_address / host_offset into packet chunks in transfer order, and asks
/// `packet` for each chunk's header. A chunk never crosses a host page; from a 64-byte aligned
/// host offset it is Long (a multiple of 64, at most long_max_bytes), otherwise 32 bytes, or the
/// 4 to 60 bytes left before a page end or the end of the transfer. The first error of `packet`
/// is returned and the chunks gathered so far are dropped; a running address or offset that
/// passes 2^32 is refused. long_max_bytes below 64 is refused: no Long chunk could be cut.
/// A plan that will pass 2^32 keeps none of its chunks; any other plan reserves its exact length
/// once, up front. Running out of memory throws std::bad_alloc.
template <HostPacketBuilder PacketBuilder>
Result<std::vector<HostTransferChunk>> plan_host_transfer(std::uint32_t tile_address,
                                                          std::uint32_t host_offset,
                                                          std::uint32_t bytes,
                                                          std::uint32_t long_max_bytes,
                                                          PacketBuilder&& packet) {
  using detail::LONG_UNIT_BYTES;
  if (long_max_bytes < LONG_UNIT_BYTES) return std::unexpected(ExchangeError::host_packet());
  const std::uint32_t long_chunk_bytes = long_max_bytes & ~(LONG_UNIT_BYTES - 1);
  // The loop, handing each chunk and its header to `keep`.
  const auto cut = [&](auto&& keep) -> Status {
    while (bytes != 0) {
      const std::uint32_t count = detail::host_chunk_bytes(host_offset, bytes, long_chunk_bytes);
      Result<HostPacketHeader> header = std::invoke(packet, tile_address, host_offset, count);
      if (!header) return std::unexpected(header.error());
      // Copying the two words rather than the result's storage keeps them in registers.
      keep(HostTransferChunk{tile_address, host_offset, count, {header->word0, header->word1}});
      if (count > UINT32_MAX - tile_address || count > UINT32_MAX - host_offset) {
        return std::unexpected(ExchangeError::host_packet());
      }
      tile_address += count;
      host_offset += count;
      bytes -= count;
    }
    return {};
  };

  std::vector<HostTransferChunk> chunks;
  Status status;
  if (bytes > UINT32_MAX - tile_address || bytes > UINT32_MAX - host_offset) {
    // Refused at the latest by the chunk that passes 2^32: only the headers up to it are asked.
    status = cut([](const HostTransferChunk&) {});
  } else {
    chunks.reserve(detail::host_transfer_chunk_count(host_offset, bytes, long_chunk_bytes));
    status = cut([&chunks](const HostTransferChunk& chunk) { chunks.push_back(chunk); });
  }
  if (!status) return std::unexpected(status.error());
  return chunks;
}

/// Host-to-tile: Long chunks of up to 1024 bytes, headers from host_to_tile_packet. Refused when
/// bytes is 0 or not a multiple of 4, tile_address is not a multiple of 32 or host_offset not a
/// multiple of 4; the tile and the tile window are checked by the header builder.
CORVEX_EXPORT Result<std::vector<HostTransferChunk>> plan_host_to_tile(std::uint16_t physical_tile,
                                                                       std::uint32_t tile_address,
                                                                       std::uint32_t host_offset,
                                                                       std::uint32_t bytes);

/// Tile-to-host: Long chunks of up to TILE_TO_HOST_MAX_BYTES, headers from tile_to_host_packet.
/// Refused when bytes is 0 or not a multiple of 4, or tile_address or host_offset is not a
/// multiple of 4.
CORVEX_EXPORT Result<std::vector<HostTransferChunk>> plan_tile_to_host(std::uint16_t physical_tile,
                                                                       std::uint32_t tile_address,
                                                                       std::uint32_t host_offset,
                                                                       std::uint32_t bytes);

/// @}

}  // namespace corvex
