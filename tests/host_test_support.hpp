// Shared by the host tests: the HostPacket refusal and a transfer request of either direction.
#pragma once

#include <cstdint>
#include <expected>
#include <ostream>
#include <vector>

#include "corvex/error.hpp"
#include "corvex/host_packets.hpp"
#include "support.hpp"

namespace corvex::host_test {

inline const std::unexpected<ExchangeError> HOST_PACKET = refused(ExchangeError::host_packet());

enum class Direction { HostToTile, TileToHost };

// The arguments of plan_host_to_tile or plan_tile_to_host.
struct Transfer {
  Direction direction;
  std::uint16_t tile;
  std::uint32_t tile_address;
  std::uint32_t host_offset;
  std::uint32_t bytes;
};

inline std::ostream& operator<<(std::ostream& out, const Transfer& t) {
  return out << (t.direction == Direction::HostToTile ? "plan_host_to_tile(" : "plan_tile_to_host(")
             << t.tile << std::hex << ", 0x" << t.tile_address << ", 0x" << t.host_offset << ", 0x"
             << t.bytes << std::dec << ")";
}

inline Result<std::vector<HostTransferChunk>> plan(const Transfer& t) {
  return t.direction == Direction::HostToTile
             ? plan_host_to_tile(t.tile, t.tile_address, t.host_offset, t.bytes)
             : plan_tile_to_host(t.tile, t.tile_address, t.host_offset, t.bytes);
}

}  // namespace corvex::host_test
