// Host packet headers (golden cases in tests/golden/host_packets.txt), size classes, host routing
// values and the debug text of the host types.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "corvex/host_packets.hpp"
#include "golden.hpp"
#include "host_test_support.hpp"

namespace corvex {
namespace {

using host_test::HOST_PACKET;

// The whole Result is compared, so a case fails if it yields a header instead of the error, or a
// different error.
struct HeaderCase {
  const char* name;
  Result<HostPacketHeader> got;
  Result<HostPacketHeader> want;
};

// A header builder's two words, as data.
template <class... P>
golden::Runner header_of(Result<HostPacketHeader> (*build)(P...)) {
  // golden::invoke reads the case's arguments as the builder's parameter types. A refusal passes
  // through as the case's error. A built header becomes one data section, "header", holding word0
  // then word1.
  return [build](golden::Arguments& a) -> Result<golden::Outputs> {
    const Result<HostPacketHeader> header = golden::invoke(build, a);
    if (!header) return std::unexpected(header.error());
    return golden::Outputs{{"header", true, {header->word0, header->word1}}};
  };
}

// The wire words of each header builder (tests/golden/host_packets.txt).
TEST(HostPacketHeaders, BuildTheWireWords) {
  // Each name here must match the call names written in host_packets.txt, and each runner must be
  // used by some case there.
  golden::check_file("host_packets.txt",
                     {{"tile_to_host_packet", header_of(&tile_to_host_packet)},
                      {"host_to_tile_packet", header_of(&host_to_tile_packet)},
                      {"zero_byte_read_packet", header_of(&zero_byte_read_packet)}});
}

TEST(HostPacketHeaders, RefuseWhatTheWireCannotCarry) {
  // Every input breaks at least one rule and is refused with HOST_PACKET. The tile cases show that
  // all three builders refuse tiles from 2048 up, although validate_host_tile below accepts 2048
  // and 4095.
  const std::vector<HeaderCase> cases{
      {"no bytes", tile_to_host_packet(0, 0, 0), HOST_PACKET},
      {"host offset not a multiple of 4", tile_to_host_packet(0, 2, 4), HOST_PACKET},
      {"bytes not a multiple of 4", tile_to_host_packet(0, 0, 62), HOST_PACKET},
      {"more than a packet holds", tile_to_host_packet(0, 0, 1028), HOST_PACKET},
      {"Long size at an offset not a multiple of 64", tile_to_host_packet(0, 0x20, 64),
       HOST_PACKET},
      {"over 60 bytes, not a multiple of 64", tile_to_host_packet(0, 0, 100), HOST_PACKET},
      {"Short host offset past 31 bits", tile_to_host_packet(0, 0x20000000, 4), HOST_PACKET},
      {"Short host offset past 31 bits, host-to-tile",
       host_to_tile_packet(0, 0x50000, 0x20000000, 4), HOST_PACKET},
      {"tile address below the window", host_to_tile_packet(0, 0x4FFE0, 0x40, 64), HOST_PACKET},
      {"tile address not 32-byte aligned", host_to_tile_packet(0, 0x50124, 0x40, 64), HOST_PACKET},
      {"tile address past the window", host_to_tile_packet(0, 0x54000, 0x40, 64), HOST_PACKET},
      {"host-to-tile without bytes", host_to_tile_packet(0, 0x50000, 0, 0), HOST_PACKET},
      {"zero-byte read below the window", zero_byte_read_packet(0, 0x4FFE0), HOST_PACKET},
      {"zero-byte read at a 16-byte address", zero_byte_read_packet(0, 0x50010), HOST_PACKET},
      {"zero-byte read past the window", zero_byte_read_packet(0, 0x54000), HOST_PACKET},
      {"tile past 4095", tile_to_host_packet(0x1000, 0, 4), HOST_PACKET},
      // Bit 11 of the tile number would land on a stream-end bit.
      {"tile 2048, tile-to-host", tile_to_host_packet(2048, 0, 4), HOST_PACKET},
      {"tile 4095, tile-to-host", tile_to_host_packet(4095, 0, 4), HOST_PACKET},
      {"tile 2048, host-to-tile", host_to_tile_packet(2048, 0x50000, 0, 4), HOST_PACKET},
      {"tile 2048, zero-byte read", zero_byte_read_packet(2048, 0x50000), HOST_PACKET},
  };
  for (const HeaderCase& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(HostPacketHeaders, SizeClassesAndTheirLimits) {
  struct Case {
    std::uint32_t host_offset;
    std::uint32_t bytes;
    Result<HostPacketSize> want;
  };
  // Short covers 4 to 60 bytes in steps of 4 at any offset that is a multiple of 4. Long covers
  // multiples of 64 up to 1024 at offsets that are multiples of 64. So {4, 64} is refused for its
  // offset, {0, 1000} because 1000 is not a multiple of 64, and {0, 1088} because it passes 1024.
  const std::vector<Case> cases{
      {0, 4, HostPacketSize::Short},
      {4, 60, HostPacketSize::Short},
      {0x40, 60, HostPacketSize::Short},
      {0, 64, HostPacketSize::Long},
      {0x40, 1024, HostPacketSize::Long},
      {0, 960, HostPacketSize::Long},
      {0, 0, HOST_PACKET},
      {0, 2, HOST_PACKET},
      {2, 8, HOST_PACKET},
      {4, 64, HOST_PACKET},
      {0, 1000, HOST_PACKET},
      {0, 1088, HOST_PACKET},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host_packet_size(c.host_offset, c.bytes), c.want)
        << "host_offset " << c.host_offset << ", bytes " << c.bytes;
  }
}

TEST(HostPacketHeaders, AddressAndLengthFitThirtyOneBits) {
  struct Case {
    std::uint32_t host_offset;
    std::uint32_t bytes;
    HostPacketSize size;
    Result<std::uint32_t> want;
  };
  // Every row fits (offset / unit) << 4 | (bytes / unit) mod 16, with a unit of 64 for Long and 4
  // for Short. For example, 0x400 and 960 give 16 << 4 | 15 = 0x10F, and 1024 bytes wrap to 0.
  // 0x20000000 in Short gives 0x8000000 << 4 = 0x80000000, which needs 32 bits and is refused.
  const std::vector<Case> cases{
      {0x40, 64, HostPacketSize::Long, 0x11},
      {0x400, 1024, HostPacketSize::Long, 0x100},
      {0x400, 960, HostPacketSize::Long, 0x10F},
      {0xFFFFFFC0, 64, HostPacketSize::Long, 0x3FFFFFF1},
      {0x1FFFFFFC, 60, HostPacketSize::Short, 0x7FFFFFFF},
      {0x20000000, 4, HostPacketSize::Short, HOST_PACKET},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host_address_length(c.host_offset, c.bytes, c.size), c.want)
        << "host_offset " << c.host_offset << ", bytes " << c.bytes;
  }
}

TEST(HostTiles, MuxAndHierarchyDependOnBitsZeroAndTwoToFive) {
  struct Case {
    std::uint16_t tile;
    std::uint32_t mux;
    std::uint16_t xreq;
  };
  // In every row xreq equals tile & 0x3D and mux equals 0x600 | xreq. Tile 0x74 gives 0x34 and
  // 0x634. Tiles 4 and 260 differ only in bit 8 and so share both values.
  const std::vector<Case> cases{
      {0x74, 0x634, 0x34}, {0x246, 0x604, 0x04}, {0x495, 0x615, 0x15}, {4, 0x604, 4},
      {260, 0x604, 4},     {31, 0x61D, 29},      {2048, 0x600, 0},     {4095, 0x63D, 0x3D},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "tile " << c.tile);
    EXPECT_TRUE(validate_host_tile(c.tile).has_value());
    EXPECT_EQ(host_mux_for_tile(c.tile), Result<std::uint32_t>(c.mux));
    EXPECT_EQ(host_hierarchy(c.tile), Result<HostHierarchy>(HostHierarchy{c.xreq, c.tile}));
  }
  // 4096 is the first tile each of these refuses. host_hierarchy also refuses the largest 16-bit
  // value.
  EXPECT_EQ(validate_host_tile(4096), Status(HOST_PACKET));
  EXPECT_EQ(host_mux_for_tile(4096), Result<std::uint32_t>(HOST_PACKET));
  EXPECT_EQ(host_hierarchy(0xFFFF), Result<HostHierarchy>(HOST_PACKET));
}

TEST(HostTypes, DebugText) {
  // The debug text prints words in decimal: 0xEC000209 shows as 3959423497.
  const HostPacketHeader packet{0xEC000209, 0x00000011};
  const std::vector<std::pair<std::string, std::string>> cases{
      {to_string(packet), "HostPacketHeader { word0: 3959423497, word1: 17 }"},
      {testing::PrintToString(packet), "HostPacketHeader { word0: 3959423497, word1: 17 }"},
      {to_string(HostPacketSize::Short), "Short"},
      {to_string(HostPacketSize::Long), "Long"},
      {to_string(HostHierarchy{4, 260}),
       "HostHierarchy { xreq_physical_tile: 4, target_physical_tile: 260 }"},
      {to_string(HostTransferChunk{0x50120, 64, 64, packet}),
       "HostTransferChunk { tile_address: 327968, host_offset: 64, bytes: 64, header: "
       "HostPacketHeader { word0: 3959423497, word1: 17 } }"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace corvex
