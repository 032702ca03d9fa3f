// Host transfer planning: chunk lists of both entry points, their refusals, the generic planning
// loop, and the properties every plan keeps over many random ranges.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <tuple>
#include <vector>

#include "corvex/host_packets.hpp"
#include "host_test_support.hpp"

namespace corvex {
namespace {

using host_test::Direction;
using host_test::HOST_PACKET;
using host_test::plan;
using host_test::Transfer;
using Chunks = std::vector<HostTransferChunk>;

// The Long chunk ceiling for each direction: 1024 bytes host-to-tile, TILE_TO_HOST_MAX_BYTES
// otherwise. well_formed's size check and the chunk-count check both use it.
std::uint32_t long_max(Direction direction) {
  return direction == Direction::HostToTile ? 1024 : TILE_TO_HOST_MAX_BYTES;
}

// Builds the header a chunk should carry with the direction's own packet builder. Only the
// host-to-tile builder takes the chunk's tile address; tile-to-host uses just the host offset and
// length.
Result<HostPacketHeader> header_for(const Transfer& t, const HostTransferChunk& chunk) {
  return t.direction == Direction::HostToTile
             ? host_to_tile_packet(t.tile, chunk.tile_address, chunk.host_offset, chunk.bytes)
             : tile_to_host_packet(t.tile, chunk.host_offset, chunk.bytes);
}

// Everything a successful plan promises: it covers the range in order, contiguous on both sides,
// no chunk crosses a host page, every chunk fits its size class and the entry point's maximum,
// and every header is the one the packet builder gives for that chunk.
testing::AssertionResult well_formed(const Transfer& t, const Chunks& chunks) {
  // Any accepted plan must hold a chunk: a zero-byte request is refused with HostPacket, so an
  // empty success is already wrong.
  if (chunks.empty()) return testing::AssertionFailure() << "no chunks";
  // Kept in 64 bits so that adding a chunk near 2^32 cannot wrap around and hide a gap or an
  // overrun.
  std::uint64_t tile_address = t.tile_address;
  std::uint64_t host_offset = t.host_offset;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const HostTransferChunk& c = chunks[i];
    auto failure = [&] {
      return testing::AssertionFailure() << "chunk " << i << ": " << c << ": ";
    };
    // Each chunk must start exactly where the previous one ended, on both the tile and the host
    // side.
    if (c.tile_address != tile_address || c.host_offset != host_offset) {
      return failure() << "not contiguous with the previous chunk";
    }
    // Compares the page of the first byte with the page of the last, in 64 bits. For example, host
    // 0xFFC with 8 bytes gives page 0 against page 1, so that chunk crosses a page.
    if (c.host_offset / HOST_PAGE_BYTES !=
        (std::uint64_t{c.host_offset} + c.bytes - 1) / HOST_PAGE_BYTES) {
      return failure() << "crosses a host page";
    }
    // Long means 64 bytes or more: a multiple of 64, at a 64-aligned host offset, no larger than
    // the direction's maximum. Short means 4 to 60 bytes in steps of 4, so 32-byte chunks are
    // Short.
    const bool is_long = c.bytes >= 64;
    if (c.bytes < 4 || c.bytes % 4 != 0 ||
        (is_long &&
         (c.bytes % 64 != 0 || c.host_offset % 64 != 0 || c.bytes > long_max(t.direction))) ||
        (!is_long && c.bytes > 60)) {
      return failure() << "fits no size class within the maximum";
    }
    // A builder that refuses the chunk counts as a mismatch too, not only a different header.
    if (const Result<HostPacketHeader> want = header_for(t, c); !want || *want != c.header) {
      return failure() << "header differs from the packet builder's";
    }
    tile_address += c.bytes;
    host_offset += c.bytes;
  }
  // The chunks are contiguous, so the distance travelled equals the sum of their sizes; it must
  // equal the request exactly.
  if (tile_address - t.tile_address != t.bytes) {
    return testing::AssertionFailure() << "chunks add up to " << tile_address - t.tile_address;
  }
  return testing::AssertionSuccess();
}

std::vector<std::uint32_t> sizes_of(const Chunks& chunks) {
  std::vector<std::uint32_t> sizes;
  for (const HostTransferChunk& chunk : chunks) sizes.push_back(chunk.bytes);
  return sizes;
}

// n chunks of `bytes`, then the given tail.
std::vector<std::uint32_t> sizes(std::size_t n, std::uint32_t bytes,
                                 std::initializer_list<std::uint32_t> tail = {}) {
  // For example, sizes(3, 64, {8}) gives {64, 64, 64, 8}.
  std::vector<std::uint32_t> list(n, bytes);
  list.insert(list.end(), tail);
  return list;
}

constexpr Direction H2D = Direction::HostToTile;
constexpr Direction D2H = Direction::TileToHost;

TEST(HostTransferPlan, CutsRangesAtAlignmentPageEndsAndTheLongMaximum) {
  struct Case {
    const char* name;
    Transfer transfer;
    std::vector<std::uint32_t> sizes;
  };
  // Traced for the second case: host offset 0x40 leaves 4032 bytes in its page, which is 15 Long
  // chunks of 256 and 192 more. The next page then takes the last 64 bytes. In the first case the
  // offset stays at 4 modulo 32, so it never reaches 64-alignment: 67 chunks of 32, then 56 bytes,
  // which is 60 or less.
  const std::vector<Case> cases{
      {"unaligned offset: 32-byte chunks, the rest at the end",
       {D2H, 2, 0x60004, 4, 2200},
       sizes(67, 32, {56})},
      {"aligned: tile-to-host maximum, then the page's rest",
       {D2H, 0, 0x60000, 0x40, 0x1000},
       sizes(15, 256, {192, 64})},
      {"2048 bytes from an aligned offset", {D2H, 2, 0x52000, 64, 2048}, sizes(8, 256)},
      {"offset 32 past alignment: one 32-byte chunk, then Long",
       {H2D, 0, 0x50000, 0x20, 100},
       {32, 64, 4}},
      {"unaligned host-to-tile", {H2D, 0x581, 0x50000, 4, 100}, {32, 32, 36}},
      {"host-to-tile maximum, then the page's rest",
       {H2D, 0x3F, 0x50000, 0x40, 0x1000},
       {1024, 1024, 1024, 960, 64}},
      {"unaligned up to the page end", {H2D, 0, 0x50000, 4, 4092}, sizes(126, 32, {60})},
      {"4 bytes before a page boundary", {D2H, 0, 0, 0xFFC, 8}, {4, 4}},
      {"4 bytes before a page boundary, then Long", {D2H, 0, 0, 0xFFC, 68}, {4, 64}},
      {"the whole tile window", {H2D, 0, 0x50000, 0, 0x4000}, sizes(16, 1024)},
      // The last chunk may start in the last slot and run past the window: the largest
      // host-to-tile plan, 0x43E0 bytes.
      {"largest host-to-tile plan",
       {H2D, 0, 0x50000, 0x20, 0x43E0},
       sizes(1, 32,
             {1024, 1024, 1024, 960, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024,
              1024, 1024, 1024})},
      {"last Long host offset", {D2H, 0, 0x60000, 0xFFFFFF00, 0xC0}, {192}},
  };
  for (const Case& c : cases) {
    // Names the case and its request on every failure inside the loop.
    SCOPED_TRACE(testing::Message() << c.name << ": " << c.transfer);
    const Result<Chunks> chunks = plan(c.transfer);
    // A refusal here stops the case, since the size and shape checks below need the chunks.
    ASSERT_TRUE(chunks.has_value()) << testing::PrintToString(chunks);
    EXPECT_EQ(sizes_of(*chunks), c.sizes);
    EXPECT_TRUE(well_formed(c.transfer, *chunks));
  }
}

TEST(HostTransferPlan, RefusesWithHostPacket) {
  struct Case {
    const char* name;
    Transfer transfer;
  };
  const std::vector<Case> cases{
      {"no bytes", {H2D, 0, 0x50000, 0, 0}},
      {"bytes not a multiple of 4", {H2D, 0, 0x50000, 0, 6}},
      {"host-to-tile address not a multiple of 32", {H2D, 0, 0x50004, 0, 4}},
      {"host offset not a multiple of 4", {H2D, 0, 0x50000, 2, 4}},
      {"tile-to-host: no bytes", {D2H, 0, 0x60000, 0, 0}},
      {"tile-to-host: bytes not a multiple of 4", {D2H, 0, 0x60000, 0, 6}},
      {"tile-to-host address not a multiple of 4", {D2H, 0, 0x60002, 0, 4}},
      {"tile-to-host: host offset not a multiple of 4", {D2H, 0, 0x60000, 2, 4}},
      {"next page starts at an unaligned tile address", {H2D, 0, 0x50000, 4, 4096}},
      {"runs past the tile window", {H2D, 0, 0x50000, 0, 0x4020}},
      {"starts below the tile window", {H2D, 0, 0x4FFE0, 0, 64}},
      {"tile address overflows after the first chunk", {D2H, 0, 0xFFFFFFFC, 0, 8}},
      {"Short chunk past the 31-bit host address", {D2H, 0, 0, 0xFFFFFFFC, 4}},
      {"tile past 4095", {D2H, 4096, 0x60000, 0, 4}},
      {"tile past the routing bits", {H2D, 2048, 0x50000, 0, 4}},
  };
  for (const Case& c : cases) {
    // Every refusal must be exactly HostPacket, whatever check failed.
    EXPECT_EQ(plan(c.transfer), Result<Chunks>(HOST_PACKET)) << c.name << ": " << c.transfer;
  }
}

// A builder that accepts every chunk and records it in the header.
Result<HostPacketHeader> echo_builder(std::uint32_t tile, std::uint32_t host, std::uint32_t count) {
  // Accepts every chunk, so only the loop's own limits can refuse. The header records tile XOR
  // count and the host offset.
  return HostPacketHeader{tile ^ count, host};
}

TEST(HostTransferLoop, LongMaximumAndRunningValueLimits) {
  struct Case {
    const char* name;
    std::uint32_t tile_address;
    std::uint32_t host_offset;
    std::uint32_t bytes;
    std::uint32_t long_max_bytes;
    Result<std::vector<std::uint32_t>> sizes;
  };
  // Traced for the rounding case: min(200, 100) rounded down to a multiple of 64 is 64, so there
  // are three Long chunks and 8 bytes are left for a Short one. With host offset 4 and a maximum
  // of 0, the offset never becomes 64-aligned, so no Long chunk would be cut; the maximum is still
  // refused.
  const std::vector<Case> cases{
      {"nothing to move", 0, 0, 0, 1024, std::vector<std::uint32_t>{}},
      {"Long chunks of 64", 0, 0, 256, 64, sizes(4, 64)},
      {"a maximum that is not a multiple of 64 is rounded down", 0, 0, 200, 100, sizes(3, 64, {8})},
      {"a page caps a larger maximum", 0, 0, 8192, 8192, sizes(2, 4096)},
      // No Long chunk could be cut below 64: the loop would never advance.
      {"a maximum below 64", 0, 0, 256, 63, HOST_PACKET},
      {"a maximum of 0", 0, 4, 256, 0, HOST_PACKET},
      {"tile address overflows", 0xFFFFFFE0, 0, 64, 64, HOST_PACKET},
      {"host offset overflows", 0, 0xFFFFFFE0, 64, 64, HOST_PACKET},
  };
  for (const Case& c : cases) {
    const Result<Chunks> chunks =
        plan_host_transfer(c.tile_address, c.host_offset, c.bytes, c.long_max_bytes, echo_builder);
    // Folds both outcomes into one Result of sizes, so a single comparison checks chunks and
    // errors alike.
    const Result<std::vector<std::uint32_t>> got =
        chunks ? Result<std::vector<std::uint32_t>>(sizes_of(*chunks))
               : Result<std::vector<std::uint32_t>>(std::unexpected(chunks.error()));
    EXPECT_EQ(got, c.sizes) << c.name;
  }
}

TEST(HostTransferLoop, StopsAtTheBuildersFirstErrorAndPassesItOn) {
  // Records every builder call, to show that the loop makes no call after the first refusal.
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> calls;
  auto builder = [&calls](std::uint32_t tile, std::uint32_t host,
                          std::uint32_t count) -> Result<HostPacketHeader> {
    calls.emplace_back(tile, host, count);
    // Refuses on the third call, naming that call's tile address.
    if (calls.size() == 3) return std::unexpected(ExchangeError::address(tile));
    return HostPacketHeader{tile, host};
  };
  // Host offset 0x40 is 64-aligned, so each chunk is the 1024-byte maximum. The tile addresses run
  // 0x1000, 0x1400, 0x1800, and the refusal carries 0x1800.
  EXPECT_EQ(plan_host_transfer(0x1000, 0x40, 4096, 1024, builder),
            Result<Chunks>(std::unexpected(ExchangeError::address(0x1800))));
  const std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> want{
      {0x1000, 0x40, 1024}, {0x1400, 0x440, 1024}, {0x1800, 0x840, 1024}};
  EXPECT_EQ(calls, want);
}

// Random ranges biased towards what the planner decides on: alignments, page-boundary
// neighbours, class limits, the ends of the tile window and of the host address range.
class RangeSource {
 public:
  Transfer next(Direction direction) {
    // The tile address is filled in after the struct is built, because it depends on the
    // direction.
    Transfer t{direction, tile(), 0, host_offset(), 0};
    t.tile_address = direction == Direction::HostToTile ? window_address() : tile_memory_address();
    // 0x4400 lies just past the largest host-to-tile plan of 0x43E0, so the window's end is
    // crossed both ways.
    t.bytes = bytes(t.host_offset, direction == Direction::HostToTile ? 0x4400 : 20000);
    return t;
  }

 private:
  std::uint32_t below(std::uint32_t n) {
    // Inclusive bounds, so n must be at least 1. The mapping of a distribution is left to each
    // standard library, so the drawn ranges may differ between libraries.
    return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng_);
  }
  bool chance(std::uint32_t percent) { return below(100) < percent; }
  template <std::size_t N>
  std::uint32_t one_of(const std::array<std::uint32_t, N>& values) {
    return values[below(N)];
  }

  std::uint16_t tile() {
    // 85% of tiles are below 1472; the rest are split over 1472 to 2047, 2048 to 4095, and 4096
    // and above.
    if (chance(85)) return static_cast<std::uint16_t>(below(1472));
    if (chance(50)) return static_cast<std::uint16_t>(1472 + below(2048 - 1472));
    if (chance(50)) return static_cast<std::uint16_t>(2048 + below(2048));
    return static_cast<std::uint16_t>(4096 + below(65536 - 4096));
  }

  std::uint32_t host_offset() {
    static constexpr std::array<std::uint32_t, 13> in_page{0,    4,    28,   32,   36,   60,  64,
                                                           3072, 4000, 4032, 4064, 4088, 4092};
    std::uint32_t page = 0;
    switch (below(10)) {
      case 0:
        page = 0x1FFFE + below(4);
        break;  // around the end of Short host addresses
      case 1:
        page = 0xFFFFC + below(4);
        break;  // the end of the host address range
      case 2:
      case 3:
      case 4:
      case 5:
        page = below(4);
        break;
      default:
        page = below(0x1FFFE);
        break;
    }
    // Half the time a chosen offset near a class or page edge; otherwise a random 64-aligned or
    // 4-aligned offset.
    std::uint32_t offset =
        chance(50) ? one_of(in_page) : (chance(50) ? below(64) * 64 : below(1024) * 4);
    // Adding 2 in 3% of draws makes the offset unaligned, which must be refused.
    if (chance(3)) offset += 2;
    return page * HOST_PAGE_BYTES + offset;
  }

  std::uint32_t window_address() {
    // Mostly whole 32-byte slots of the 0x50000 window. Some draws are only 4-aligned and some
    // start below the window, so both refusals occur.
    if (chance(85)) return 0x50000 + 32 * (chance(50) ? below(512) : below(16));
    if (chance(50)) return 0x50000 + 4 * below(0x1000);
    return 0x4FF00 + 32 * below(8);
  }

  std::uint32_t tile_memory_address() {
    if (chance(90)) return 4 * below(0x40000);
    // Addresses just below 2^32, so that adding the chunks overflows the tile address.
    if (chance(50)) return 0xFFFFFFFC - 4 * below(8192);
    return below(0x100000);
  }

  // Up to about `largest` bytes: a host-to-tile plan ends within some 17 KiB of the window.
  std::uint32_t bytes(std::uint32_t host_offset, std::uint32_t largest) {
    static constexpr std::array<std::uint32_t, 16> sizes{
        4, 8, 28, 32, 36, 60, 64, 68, 96, 1020, 1024, 1028, 4092, 4096, 4100, 8192};
    // The bytes left in the host offset's page, from 1 to the page size.
    const std::uint32_t page_left = HOST_PAGE_BYTES - host_offset % HOST_PAGE_BYTES;
    switch (below(20)) {
      case 0:
        return below(largest);  // anything, mostly not a multiple of 4
      case 1:
      case 2:
      case 3:
        return one_of(sizes);
      case 4:
      case 5:
        // The page's rest exactly, 4 more, or 4 fewer: adding 0xFFFFFFFC wraps around, so a rest
        // of 4032 becomes 4028.
        return page_left + one_of(std::array<std::uint32_t, 3>{0, 4, 0xFFFFFFFC});
      default:
        // A multiple of 4 from 4 up to about `largest`; largest / 4 must be nonzero for below().
        return 4 + 4 * below(largest / 4);
    }
  }

  std::mt19937 rng_{0xC0DE5EED};
};

TEST(HostTransferPlan, KeepsItsPropertiesOverRandomRanges) {
  constexpr int RANGES = 10000;
  RangeSource source;
  for (const Direction direction : {Direction::HostToTile, Direction::TileToHost}) {
    int planned = 0;
    int refused = 0;
    for (int i = 0; i < RANGES; ++i) {
      const Transfer t = source.next(direction);
      const Result<Chunks> chunks = plan(t);
      if (chunks) {
        ++planned;
        // Every success keeps all the plan properties and has exactly as many chunks as
        // detail::host_transfer_chunk_count predicts for its length.
        ASSERT_TRUE(well_formed(t, *chunks)) << t;
        // The plan reserves exactly this many chunks up front.
        ASSERT_EQ(chunks->size(),
                  detail::host_transfer_chunk_count(t.host_offset, t.bytes, long_max(t.direction)))
            << t;
      } else {
        ++refused;
        // The entry points refuse only with HostPacket.
        ASSERT_EQ(chunks.error(), ExchangeError::host_packet()) << t;
      }
    }
    // The ranges must exercise both outcomes, or the properties above prove little.
    EXPECT_GT(planned, RANGES / 10);
    EXPECT_GT(refused, RANGES / 20);
  }
}

}  // namespace
}  // namespace corvex
