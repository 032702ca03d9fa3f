// The tests' own model of host packets: the window slots a header can name, the size class that
// carries a packet, the fields every header must hold, and the cutting of a transfer into chunks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "corvex/host_packets.hpp"
#include "support.hpp"

namespace corvex::robustness {

// The largest tile-to-host transfer tried: tile-to-host headers name no tile address, so any
// length is planned to its end.
inline constexpr std::uint32_t TILE_TO_HOST_TRIED_BYTES = 1 << 18;

// Whether a tile address is a 32-byte slot of the host window 0x50000..0x53FFF.
bool window_slot(std::uint32_t tile_address);

// Word1 of every header: tile bit 0, the host address in the class's units and the length.
void expect_header_word1(Word word1, std::uint16_t tile, std::uint32_t host_offset,
                         std::uint32_t bytes, const Call& call);

void expect_host_to_tile_header(const HostPacketHeader& header, std::uint16_t tile,
                                std::uint32_t tile_address, std::uint32_t host_offset,
                                std::uint32_t bytes, bool stream_end, const Call& call);

void expect_tile_to_host_header(const HostPacketHeader& header, std::uint16_t tile,
                                std::uint32_t host_offset, std::uint32_t bytes, const Call& call);

void expect_zero_byte_read_header(const HostPacketHeader& header, std::uint16_t tile,
                                  std::uint32_t tile_address, const Call& call);

// The class that carries `bytes` from `host_offset`, if either does.
std::optional<HostPacketSize> size_class(std::uint32_t host_offset, std::uint32_t bytes);

// Whether a data header can carry `bytes` from `host_offset`: a size class and a host address
// within the 27 bits of word1.
bool encodable(std::uint32_t host_offset, std::uint32_t bytes);

// Requires the chunks to cut `bytes` from the two addresses in transfer order: contiguous, none
// crossing a host page, Long (a multiple of 64, at most long_max_bytes rounded down to 64) from a
// 64-byte aligned offset, otherwise 32 bytes or the 1 to 60 left before a page end or the end.
// Returns the bytes the chunks leave out.
std::uint64_t expect_chunks(std::span<const HostTransferChunk> chunks, std::uint32_t tile_address,
                            std::uint32_t host_offset, std::uint32_t bytes,
                            std::uint32_t long_max_bytes, const Call& call);

}  // namespace corvex::robustness
