// Checks of the host packet headers, the host multiplexer numbers and the host transfer planner.
#include <array>
#include <cstdint>
#include <numeric>
#include <vector>

#include "checks/checks.hpp"
#include "checks/support.hpp"
#include "corvex/host_packets.hpp"
#include "runner/check.hpp"

namespace corvex::tests {

namespace {

// Checks the host packet headers against fixed words and their rejection of bad offsets, sizes,
// alignments and tile numbers. It then checks that the host transfer planners split ranges into
// contiguous chunks of at most 1024 bytes, none of which crosses a host page, and that
// host_mux_for_tile maps physical tiles to fixed numbers. total_bytes and within_one_page reduce a
// chunk list to those properties.
std::uint32_t total_bytes(const std::vector<HostTransferChunk>& chunks) {
  return std::accumulate(
      chunks.begin(), chunks.end(), std::uint32_t{0},
      [](std::uint32_t sum, const HostTransferChunk& chunk) { return sum + chunk.bytes; });
}

// Compares the page of the first byte with the page of the last byte, offset + bytes - 1, so a
// chunk that ends exactly at a page boundary still passes.
bool within_one_page(const HostTransferChunk& chunk) {
  return chunk.host_offset / HOST_PAGE_BYTES ==
         (chunk.host_offset + chunk.bytes - 1) / HOST_PAGE_BYTES;
}

}  // namespace

void host_packets_match_recovered_sdk_vectors() {
  REQUIRE_EQ(REQUIRE_OK(tile_to_host_packet(0, 64, 64)), (HostPacketHeader{0xA0000000, 0x11}));
  REQUIRE_EQ(REQUIRE_OK(host_to_tile_packet(0, 0x50120, 64, 64)),
             (HostPacketHeader{0xEC000209, 0x11}));
  REQUIRE_EQ(REQUIRE_OK(zero_byte_read_packet(2, 0x50180)), (HostPacketHeader{0xCC01020C, 0}));
  REQUIRE_EQ(REQUIRE_OK(tile_to_host_packet(0x581, 64, 64)),
             (HostPacketHeader{0xA2C08000, 0x80000011}));
}

void host_packets_validate_both_size_classes() {
  // 4 and 1024 bytes are accepted, bracketing the rejected 0 and 1028 below.
  REQUIRE_OK(tile_to_host_packet(0, 4, 4));
  REQUIRE_OK(tile_to_host_packet(0, 0x400, 1024));
  REQUIRE_FAILS(tile_to_host_packet(0, 2, 4));               // host offset not a multiple of 4
  REQUIRE_FAILS(tile_to_host_packet(0, 0, 0));               // no bytes
  REQUIRE_FAILS(tile_to_host_packet(0, 0, 1028));            // more than a packet holds
  REQUIRE_FAILS(host_to_tile_packet(0, 0x50124, 0x40, 64));  // tile address not 32-byte aligned
  REQUIRE_FAILS(host_to_tile_packet(0, 0x54000, 0x40, 64));  // past the tile window
  REQUIRE_FAILS(tile_to_host_packet(0x1000, 0, 4));          // tile number too large
}

void host_transfer_planner_covers_unaligned_and_large_ranges() {
  // 0x898 is 2200 bytes, starting at host offset 4, so the chunks are not page-aligned.
  const std::vector<HostTransferChunk> d2h = REQUIRE_OK(plan_tile_to_host(2, 0x60004, 4, 0x898));
  REQUIRE(!d2h.empty());
  REQUIRE_EQ(d2h.front().host_offset, 4u);
  REQUIRE_EQ(total_bytes(d2h), 2200u);
  for (const HostTransferChunk& chunk : d2h) REQUIRE(chunk.bytes <= 1024);
  for (std::size_t i = 1; i < d2h.size(); ++i) {
    REQUIRE_EQ(d2h[i - 1].tile_address + d2h[i - 1].bytes, d2h[i].tile_address);
  }
  for (const HostTransferChunk& chunk : d2h) REQUIRE(within_one_page(chunk));

  // 0x1000 bytes starting 0x40 into the host range must cross a page.
  const std::vector<HostTransferChunk> paged =
      REQUIRE_OK(plan_tile_to_host(0, 0x60000, 0x40, 0x1000));
  REQUIRE_EQ(total_bytes(paged), 4096u);
  for (const HostTransferChunk& chunk : paged) REQUIRE(within_one_page(chunk));

  const std::vector<HostTransferChunk> h2d = REQUIRE_OK(plan_host_to_tile(0x581, 0x50000, 4, 100));
  std::vector<std::uint32_t> sizes;
  for (const HostTransferChunk& chunk : h2d) sizes.push_back(chunk.bytes);
  // 100 bytes split into two 32-byte chunks and a final 36, which ends at 0x50000 + 100 = 0x50064.
  REQUIRE_EQ(sizes, (std::vector<std::uint32_t>{32, 32, 36}));
  REQUIRE(!h2d.empty());
  REQUIRE_EQ(h2d.back().tile_address + 36, 0x50064u);

  REQUIRE_FAILS(plan_host_to_tile(0, 0x50004, 0, 4));
}

void host_mux_uses_the_physical_tile_row_endpoint() {
  struct Case {
    std::uint16_t physical_tile;
    std::uint32_t mux;
  };
  constexpr std::array cases{Case{0x74, 0x634}, Case{0x246, 0x604}, Case{0x495, 0x615}};
  for (const Case& c : cases) REQUIRE_EQ(REQUIRE_OK(host_mux_for_tile(c.physical_tile)), c.mux);
}

}  // namespace corvex::tests
