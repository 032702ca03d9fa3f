// Host packet headers and their size classes, host routing values of a tile, and the two entry
// points of host transfer planning.
#include "corvex/host_packets.hpp"

#include <ostream>

#include "debug_text.hpp"
#include "fail.hpp"
#include "host_transfer.hpp"

namespace corvex {

using detail::fail;

namespace {

// ---- Header layout --------------------------------------------------------------------------

// Fixed bits of word0. Host-to-tile: 1, 1, size class, 0, both stream-end bits, and bit 9.
// Tile-to-host: 1, 0, size class. The size class is bit 29.
constexpr std::uint32_t HOST_TO_TILE_SHORT_OPCODE = 0xCC000200;
constexpr std::uint32_t HOST_TO_TILE_LONG_OPCODE = 0xEC000200;
constexpr std::uint32_t TILE_TO_HOST_SHORT_OPCODE = 0x80000000;
constexpr std::uint32_t TILE_TO_HOST_LONG_OPCODE = 0xA0000000;

// Tile bit 0 goes to bit 15 of word0 and bit 31 of word1; tile bits 1 and up from bit 16.
constexpr unsigned ROUTE_LOW_BIT_WORD0 = 15;
constexpr unsigned ROUTE_HIGH_BITS_WORD0 = 16;
constexpr unsigned ROUTE_LOW_BIT_WORD1 = 31;

// word1: host address in bits 30-4, length in bits 3-0; the pair must fit 31 bits.
constexpr unsigned LENGTH_BITS = 4;
constexpr std::uint64_t ADDRESS_LENGTH_MAX = 0x7FFFFFFF;

// The exchange address names a 32-byte slot of the tile window: 512 slots, nine bits.
constexpr std::uint32_t TILE_WINDOW_BASE = 0x50000;
constexpr std::uint32_t TILE_WINDOW_END = 0x54000;
constexpr std::uint32_t TILE_SLOT_BYTES = 32;

constexpr std::uint16_t MAX_HOST_TILE = 0xFFF;
// The routing bits hold tile bits 0 to 10; bit 11 would land on a stream-end bit.
constexpr std::uint16_t MAX_ROUTED_TILE = 0x7FF;

// Host multiplexer numbers: 0x600 plus the tile's bits 0 and 2 to 5. The xreq tile keeps the
// same bits.
constexpr std::uint32_t HOST_MUX_BASE = 0x600;
constexpr std::uint16_t HOST_GROUP_BITS = 0x3D;

// Size classes.
constexpr std::uint32_t SHORT_UNIT_BYTES = 4;
constexpr std::uint32_t SHORT_MIN_BYTES = 4;
using detail::SHORT_MAX_BYTES;
constexpr unsigned SHORT_UNIT_SHIFT = 2;
using detail::LONG_UNIT_BYTES;
constexpr std::uint32_t LONG_MIN_BYTES = 64;
constexpr std::uint32_t LONG_MAX_BYTES = 1024;
constexpr unsigned LONG_UNIT_SHIFT = 6;

constexpr std::uint32_t HOST_TO_TILE_MAX_BYTES = LONG_MAX_BYTES;

constexpr bool in_class(std::uint32_t host_offset, std::uint32_t bytes, std::uint32_t unit,
                        std::uint32_t min_bytes, std::uint32_t max_bytes) noexcept {
  return bytes >= min_bytes && bytes <= max_bytes && host_offset % unit == 0 && bytes % unit == 0;
}

// The builders work on plain integers and test everything at once (every refusal is the same
// HostPacket), so that a plan's loop keeps them in registers.

enum class DataClass : std::uint8_t { none, short_packet, long_packet };

constexpr DataClass data_class(std::uint32_t host_offset, std::uint32_t bytes) noexcept {
  if (in_class(host_offset, bytes, SHORT_UNIT_BYTES, SHORT_MIN_BYTES, SHORT_MAX_BYTES)) {
    return DataClass::short_packet;
  }
  if (in_class(host_offset, bytes, LONG_UNIT_BYTES, LONG_MIN_BYTES, LONG_MAX_BYTES)) {
    return DataClass::long_packet;
  }
  return DataClass::none;
}

// Host address and length before the 31-bit test. The length field has four bits: a full
// 1024-byte Long packet is written as 0.
constexpr std::uint64_t address_length(std::uint32_t host_offset, std::uint32_t bytes,
                                       bool is_long) noexcept {
  const unsigned shift = is_long ? LONG_UNIT_SHIFT : SHORT_UNIT_SHIFT;
  const std::uint32_t length = is_long && bytes == LONG_MAX_BYTES ? 0 : bytes >> shift;
  return (std::uint64_t{host_offset >> shift} << LENGTH_BITS) | length;
}

constexpr std::uint32_t route_word0(std::uint16_t physical_tile) noexcept {
  const std::uint32_t tile = physical_tile;
  return ((tile >> 1) << ROUTE_HIGH_BITS_WORD0) | ((tile & 1) << ROUTE_LOW_BIT_WORD0);
}

constexpr std::uint32_t route_word1(std::uint16_t physical_tile) noexcept {
  return std::uint32_t{physical_tile & 1u} << ROUTE_LOW_BIT_WORD1;
}

// A tile whose number fits the routing bits of a header; such a tile is a valid host tile.
constexpr bool routed_tile(std::uint16_t physical_tile) noexcept {
  static_assert(MAX_ROUTED_TILE <= MAX_HOST_TILE);
  return physical_tile <= MAX_ROUTED_TILE;
}

// A 32-byte slot of the tile window, which the exchange address names.
constexpr bool window_slot(std::uint32_t tile_address) noexcept {
  return tile_address >= TILE_WINDOW_BASE && tile_address % TILE_SLOT_BYTES == 0 &&
         tile_address < TILE_WINDOW_END;
}

constexpr std::uint32_t exchange_address(std::uint32_t tile_address) noexcept {
  return (tile_address - TILE_WINDOW_BASE) / TILE_SLOT_BYTES;
}

// Kept out of line so that the builders' success path keeps the header words in registers.
[[gnu::cold, gnu::noinline]] Result<HostPacketHeader> refused_header() noexcept {
  return fail(ExchangeError::host_packet());
}

// The header of a packet that moves data, given its kind's Short and Long opcodes and, for
// host-to-tile, the exchange address.
inline Result<HostPacketHeader> data_packet(std::uint16_t physical_tile, std::uint32_t host_offset,
                                            std::uint32_t bytes, std::uint32_t short_opcode,
                                            std::uint32_t long_opcode,
                                            std::uint32_t exchange) noexcept {
  const DataClass size = data_class(host_offset, bytes);
  const bool is_long = size == DataClass::long_packet;
  const std::uint64_t encoded = address_length(host_offset, bytes, is_long);
  if (!routed_tile(physical_tile) || size == DataClass::none || encoded > ADDRESS_LENGTH_MAX) {
    return refused_header();
  }
  return HostPacketHeader{
      (is_long ? long_opcode : short_opcode) | route_word0(physical_tile) | exchange,
      route_word1(physical_tile) | static_cast<std::uint32_t>(encoded)};
}

inline Result<HostPacketHeader> host_to_tile_header(std::uint16_t physical_tile,
                                                    std::uint32_t tile_address,
                                                    std::uint32_t host_offset,
                                                    std::uint32_t bytes) noexcept {
  if (!window_slot(tile_address)) return refused_header();
  return data_packet(physical_tile, host_offset, bytes, HOST_TO_TILE_SHORT_OPCODE,
                     HOST_TO_TILE_LONG_OPCODE, exchange_address(tile_address));
}

inline Result<HostPacketHeader> tile_to_host_header(std::uint16_t physical_tile,
                                                    std::uint32_t host_offset,
                                                    std::uint32_t bytes) noexcept {
  return data_packet(physical_tile, host_offset, bytes, TILE_TO_HOST_SHORT_OPCODE,
                     TILE_TO_HOST_LONG_OPCODE, 0);
}

}  // namespace

// ---- Debug text -----------------------------------------------------------------------------

std::ostream& operator<<(std::ostream& out, const HostPacketHeader& header) {
  return out << "HostPacketHeader { word0: " << header.word0 << ", word1: " << header.word1 << " }";
}

std::ostream& operator<<(std::ostream& out, HostPacketSize size) {
  return out << (size == HostPacketSize::Long ? "Long" : "Short");
}

std::ostream& operator<<(std::ostream& out, const HostHierarchy& hierarchy) {
  return out << "HostHierarchy { xreq_physical_tile: " << hierarchy.xreq_physical_tile
             << ", target_physical_tile: " << hierarchy.target_physical_tile << " }";
}

std::ostream& operator<<(std::ostream& out, const HostTransferChunk& chunk) {
  return out << "HostTransferChunk { tile_address: " << chunk.tile_address
             << ", host_offset: " << chunk.host_offset << ", bytes: " << chunk.bytes
             << ", header: " << chunk.header << " }";
}

std::string to_string(const HostPacketHeader& header) {
  return detail::debug_text(header);
}
std::string to_string(HostPacketSize size) {
  return detail::debug_text(size);
}
std::string to_string(const HostHierarchy& hierarchy) {
  return detail::debug_text(hierarchy);
}
std::string to_string(const HostTransferChunk& chunk) {
  return detail::debug_text(chunk);
}

// ---- Tiles ----------------------------------------------------------------------------------

Status validate_host_tile(std::uint16_t physical_tile) {
  if (physical_tile > MAX_HOST_TILE) return fail(ExchangeError::host_packet());
  return {};
}

Result<HostHierarchy> host_hierarchy(std::uint16_t target_physical_tile) {
  if (const Status valid = validate_host_tile(target_physical_tile); !valid) {
    return fail(valid.error());
  }
  return HostHierarchy{static_cast<std::uint16_t>(target_physical_tile & HOST_GROUP_BITS),
                       target_physical_tile};
}

Result<std::uint32_t> host_mux_for_tile(std::uint16_t physical_tile) {
  if (const Status valid = validate_host_tile(physical_tile); !valid) return fail(valid.error());
  return HOST_MUX_BASE + (physical_tile & HOST_GROUP_BITS);
}

std::uint32_t host_route_word0(std::uint16_t physical_tile) {
  return route_word0(physical_tile);
}

std::uint32_t host_route_word1(std::uint16_t physical_tile) {
  return route_word1(physical_tile);
}

// ---- Size classes ---------------------------------------------------------------------------

Result<HostPacketSize> host_packet_size(std::uint32_t host_offset, std::uint32_t bytes) {
  switch (data_class(host_offset, bytes)) {
    case DataClass::short_packet:
      return HostPacketSize::Short;
    case DataClass::long_packet:
      return HostPacketSize::Long;
    case DataClass::none:
      break;
  }
  return fail(ExchangeError::host_packet());
}

Result<std::uint32_t> host_address_length(std::uint32_t host_offset, std::uint32_t bytes,
                                          HostPacketSize size) {
  const std::uint64_t encoded = address_length(host_offset, bytes, size == HostPacketSize::Long);
  if (encoded > ADDRESS_LENGTH_MAX) return fail(ExchangeError::host_packet());
  return static_cast<std::uint32_t>(encoded);
}

// ---- Headers --------------------------------------------------------------------------------

Result<HostPacketHeader> host_to_tile_packet(std::uint16_t physical_tile,
                                             std::uint32_t tile_address, std::uint32_t host_offset,
                                             std::uint32_t bytes) {
  return host_to_tile_header(physical_tile, tile_address, host_offset, bytes);
}

Result<HostPacketHeader> tile_to_host_packet(std::uint16_t physical_tile, std::uint32_t host_offset,
                                             std::uint32_t bytes) {
  return tile_to_host_header(physical_tile, host_offset, bytes);
}

Result<HostPacketHeader> zero_byte_read_packet(std::uint16_t physical_tile,
                                               std::uint32_t dummy_tile_address) {
  if (!routed_tile(physical_tile) || !window_slot(dummy_tile_address)) {
    return fail(ExchangeError::host_packet());
  }
  // A Short header with no host address and no length.
  return HostPacketHeader{
      HOST_TO_TILE_SHORT_OPCODE | route_word0(physical_tile) | exchange_address(dummy_tile_address),
      route_word1(physical_tile)};
}

// ---- Transfer planning ----------------------------------------------------------------------

namespace {

// The outcome of an entry point, found without cutting the plan: first its own tests (a byte
// count and host offset in 4-byte units, a tile address that is a multiple of tile_alignment),
// then what plan_host_transfer would find with the header builder `header` (one of the two
// below). Every refusal is HostPacket, so what matters is whether one comes, not which chunk
// brings it. A running address or offset passes 2^32 exactly when the transfer's end does. The
// chunks of the first and the last page are asked for their headers. The whole pages between
// hold Long chunks at 64-byte aligned host offsets, which a header refuses only for the tile, as
// it refuses the first chunk, or, host-to-tile, for a tile address that is not a slot of the
// window: such an address lies between the first chunk's and that of the last page's first
// chunk, a multiple of 64 below it, which is then refused as well.
template <class Header>
Result<detail::HostTransferShape> planned_shape(std::uint32_t tile_address,
                                                std::uint32_t host_offset, std::uint32_t bytes,
                                                std::uint32_t tile_alignment,
                                                std::uint32_t long_chunk_bytes, Header header) {
  if (bytes == 0 || bytes % SHORT_UNIT_BYTES != 0 || tile_address % tile_alignment != 0 ||
      host_offset % SHORT_UNIT_BYTES != 0) {
    return fail(ExchangeError::host_packet());
  }
  if (bytes > UINT32_MAX - tile_address || bytes > UINT32_MAX - host_offset) {
    return fail(ExchangeError::host_packet());
  }
  detail::HostTransferShape shape;
  const bool accepted = detail::walk_host_transfer(
      host_offset, bytes, long_chunk_bytes, shape, [&](std::uint32_t start, std::uint32_t count) {
        return header(tile_address + start, host_offset + start, count).has_value();
      });
  if (!accepted) return fail(ExchangeError::host_packet());
  return shape;
}

// The builders that plan_host_to_tile and plan_tile_to_host pass to plan_host_transfer.
auto host_to_tile_builder(std::uint16_t physical_tile) noexcept {
  return [physical_tile](std::uint32_t tile, std::uint32_t host, std::uint32_t count) {
    return host_to_tile_header(physical_tile, tile, host, count);
  };
}

// The header names no tile address: the tile sends the payload itself behind it.
auto tile_to_host_builder(std::uint16_t physical_tile) noexcept {
  return [physical_tile](std::uint32_t, std::uint32_t host, std::uint32_t count) {
    return tile_to_host_header(physical_tile, host, count);
  };
}

}  // namespace

Result<detail::HostTransferShape> detail::host_to_tile_shape(std::uint16_t physical_tile,
                                                             std::uint32_t tile_address,
                                                             std::uint32_t host_offset,
                                                             std::uint32_t bytes) {
  return planned_shape(tile_address, host_offset, bytes, TILE_SLOT_BYTES, HOST_TO_TILE_MAX_BYTES,
                       host_to_tile_builder(physical_tile));
}

Result<detail::HostTransferShape> detail::tile_to_host_shape(std::uint16_t physical_tile,
                                                             std::uint32_t tile_address,
                                                             std::uint32_t host_offset,
                                                             std::uint32_t bytes) {
  return planned_shape(tile_address, host_offset, bytes, SHORT_UNIT_BYTES, TILE_TO_HOST_MAX_BYTES,
                       tile_to_host_builder(physical_tile));
}

namespace {

// A refusal is found before planning, so that a long transfer refused late costs no more than
// a short one.
template <class Header>
Result<std::vector<HostTransferChunk>> checked_plan(std::uint32_t tile_address,
                                                    std::uint32_t host_offset, std::uint32_t bytes,
                                                    std::uint32_t tile_alignment,
                                                    std::uint32_t long_chunk_bytes, Header header) {
  if (const auto shape =
          planned_shape(tile_address, host_offset, bytes, tile_alignment, long_chunk_bytes, header);
      !shape) {
    return fail(shape.error());
  }
  return plan_host_transfer(tile_address, host_offset, bytes, long_chunk_bytes, header);
}

}  // namespace

Result<std::vector<HostTransferChunk>> plan_host_to_tile(std::uint16_t physical_tile,
                                                         std::uint32_t tile_address,
                                                         std::uint32_t host_offset,
                                                         std::uint32_t bytes) {
  return checked_plan(tile_address, host_offset, bytes, TILE_SLOT_BYTES, HOST_TO_TILE_MAX_BYTES,
                      host_to_tile_builder(physical_tile));
}

Result<std::vector<HostTransferChunk>> plan_tile_to_host(std::uint16_t physical_tile,
                                                         std::uint32_t tile_address,
                                                         std::uint32_t host_offset,
                                                         std::uint32_t bytes) {
  return checked_plan(tile_address, host_offset, bytes, SHORT_UNIT_BYTES, TILE_TO_HOST_MAX_BYTES,
                      tile_to_host_builder(physical_tile));
}

}  // namespace corvex
