// The outcome of planning a host transfer with this library's header builders, found without
// cutting the plan: the host programs use it to refuse a transfer before planning it.
#pragma once

#include <cstdint>

#include "corvex/host_packets.hpp"

namespace corvex::detail {

// The refusal of plan_host_to_tile, or the shape of the plan it returns.
Result<HostTransferShape> host_to_tile_shape(std::uint16_t physical_tile,
                                             std::uint32_t tile_address, std::uint32_t host_offset,
                                             std::uint32_t bytes);

// The refusal of plan_tile_to_host, or the shape of the plan it returns.
Result<HostTransferShape> tile_to_host_shape(std::uint16_t physical_tile,
                                             std::uint32_t tile_address, std::uint32_t host_offset,
                                             std::uint32_t bytes);

}  // namespace corvex::detail
