// The tests' own model of host packets: header fields read through the field model, and the
// chunks a transfer must be cut into.
#include "host_packet_model.hpp"

#include <algorithm>

#include "field_model.hpp"

namespace corvex::robustness {

bool window_slot(std::uint32_t tile_address) {
  // The window holds 0x4000 bytes, so its 512 slots fit the nine-bit exchange address. 0x50040 is
  // slot 2, and 0x50044 is no slot at all.
  return tile_address >= 0x50000 && tile_address < 0x54000 && tile_address % 32 == 0;
}

void expect_header_word1(Word word1, std::uint16_t tile, std::uint32_t host_offset,
                         std::uint32_t bytes, const Call& call) {
  // Long counts the host address and the length in 64-byte units, and Short counts them in 4-byte
  // units.
  const bool is_long = bytes >= 64;
  const unsigned shift = is_long ? 6 : 2;
  // 1024 bytes is 16 Long units, one more than the four-bit field holds, so it is written as 0. 60
  // bytes give 15, and 64 bytes give 1.
  const std::uint32_t length = is_long && bytes == 1024 ? 0 : bytes >> shift;
  expect_fields(
      word1, 0,
      {{WORD1_TILE_LOW, tile & 1}, {HOST_ADDRESS, host_offset >> shift}, {LENGTH, length}}, call,
      "word1");
}

void expect_host_to_tile_header(const HostPacketHeader& header, std::uint16_t tile,
                                std::uint32_t tile_address, std::uint32_t host_offset,
                                std::uint32_t bytes, bool stream_end, const Call& call) {
  // stream_end chooses between the two fixed patterns. The tile splits into bits 1-10 and bit 0,
  // so tile 1001 reads 500 and 1. The slot index is the offset into the window divided by 32.
  expect_fields(header.word0, stream_end ? 0xCC000200 : 0xC0000200,
                {{SIZE_CLASS, bytes >= 64},
                 {TILE_HIGH, tile >> 1},
                 {TILE_LOW, tile & 1},
                 {EXCHANGE_ADDRESS, (tile_address - 0x50000) / 32}},
                call, "host-to-tile word0");
  expect_header_word1(header.word1, tile, host_offset, bytes, call);
}

void expect_tile_to_host_header(const HostPacketHeader& header, std::uint16_t tile,
                                std::uint32_t host_offset, std::uint32_t bytes, const Call& call) {
  // Tile-to-host headers carry no exchange address, so those bits must match the fixed pattern as
  // well.
  expect_fields(header.word0, 0x80000000,
                {{SIZE_CLASS, bytes >= 64}, {TILE_HIGH, tile >> 1}, {TILE_LOW, tile & 1}}, call,
                "tile-to-host word0");
  expect_header_word1(header.word1, tile, host_offset, bytes, call);
}

void expect_zero_byte_read_header(const HostPacketHeader& header, std::uint16_t tile,
                                  std::uint32_t tile_address, const Call& call) {
  // No size class is listed, so that bit must read as in the fixed pattern, which is the same as a
  // stream-end host-to-tile header.
  expect_fields(header.word0, 0xCC000200,
                {{TILE_HIGH, tile >> 1},
                 {TILE_LOW, tile & 1},
                 {EXCHANGE_ADDRESS, (tile_address - 0x50000) / 32}},
                call, "zero-byte read word0");
  // Only tile bit 0 is listed, so the host address and the length must both read 0.
  expect_fields(header.word1, 0, {{WORD1_TILE_LOW, tile & 1}}, call, "zero-byte read word1");
}

std::optional<HostPacketSize> size_class(std::uint32_t host_offset, std::uint32_t bytes) {
  // Zero, 1028, and unaligned sizes or offsets fit neither class. 64 bytes at offset 32 get
  // nothing, rather than being sent as Short.
  if (bytes >= 4 && bytes <= 60 && bytes % 4 == 0 && host_offset % 4 == 0) {
    return HostPacketSize::Short;
  }
  if (bytes >= 64 && bytes <= 1024 && bytes % 64 == 0 && host_offset % 64 == 0) {
    return HostPacketSize::Long;
  }
  return std::nullopt;
}

bool encodable(std::uint32_t host_offset, std::uint32_t bytes) {
  const std::optional<HostPacketSize> size = size_class(host_offset, bytes);
  if (!size) return false;
  // The 27-bit limit can only fail for Short. A 32-bit offset divided by 64 is always below 2^26,
  // while Short needs an offset below 2^29.
  return (host_offset >> (*size == HostPacketSize::Long ? 6 : 2)) < (1u << 27);
}

std::uint64_t expect_chunks(std::span<const HostTransferChunk> chunks, std::uint32_t tile_address,
                            std::uint32_t host_offset, std::uint32_t bytes,
                            std::uint32_t long_max_bytes, const Call& call) {
  // The running values are 64-bit, so a transfer reaching past 2^32 is compared without wrapping.
  std::uint64_t tile = tile_address;
  std::uint64_t host = host_offset;
  std::uint64_t left = bytes;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const HostTransferChunk& chunk = chunks[i];
    // No chunk may cross a 4096-byte host page.
    const std::uint64_t available = std::min<std::uint64_t>(left, 4096 - host % 4096);
    std::uint64_t want = 0;
    if (host % 64 == 0 && available >= 64) {
      // Example: 200 bytes from host offset 4064 must be cut into 32 (unaligned, so Short), then
      // 128 (aligned at 4096, rounded down to a multiple of 64), then 40.
      want = std::min<std::uint64_t>(available, long_max_bytes) & ~std::uint64_t{63};
    } else {
      // Unaligned or short runs take everything left when that is 60 bytes or less, and otherwise
      // a 32-byte chunk.
      want = available <= 60 ? available : 32;
    }
    if (chunk.tile_address != tile || chunk.host_offset != host || chunk.bytes != want) {
      ADD_FAILURE() << call << ": chunk " << i << " is " << chunk << "; want tile address " << tile
                    << ", host offset " << host << ", " << want << " bytes";
      // Stops at the first wrong chunk and returns the bytes that were left before it.
      return left;
    }
    tile += want;
    host += want;
    left -= want;
  }
  // Zero means the chunks covered every byte; too few chunks leave the remainder.
  return left;
}

}  // namespace corvex::robustness
