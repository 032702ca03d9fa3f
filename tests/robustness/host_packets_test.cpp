// Randomized robustness of host packets: the host routing values of a tile, the size classes,
// the header builders, and the planners that cut a host transfer into chunks.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvex/host_packets.hpp"
#include "host_packet_model.hpp"
#include "support.hpp"

namespace corvex::robustness {
namespace {

// ---- Host packet headers --------------------------------------------------------------------

TEST(Robustness, HostPacketHeaders) {
  // Each run draws one tile and checks the routing helpers, the size class and every header
  // builder against the model for it.
  run([](Gen& g) {
    const std::uint16_t tile = g.host_tile();
    // Routing values accept twelve bits of tile number, while header builders accept only eleven,
    // as `routed` below.
    const bool host_tile = tile <= 4095;
    // Header builders hold eleven bits of the tile number.
    const bool routed = tile <= 2047;
    {
      const Call call = call_of("validate_host_tile", tile);
      // HOST_PACKET is expected just for a tile above 4095, and success otherwise.
      expect_outcome(counted(validate_host_tile(tile)), first_refusal({{!host_tile, HOST_PACKET}}),
                     call);
      const Result<HostHierarchy> hierarchy = counted(host_hierarchy(tile));
      if (expect_outcome(hierarchy, first_refusal({{!host_tile, HOST_PACKET}}), call)) {
        // The hierarchy's first value keeps tile bits 0 and 2-5, so tile 70 (0b1000110) gives 4.
        EXPECT_EQ(*hierarchy, (HostHierarchy{static_cast<std::uint16_t>(tile & 0x3D), tile}))
            << call;
        EXPECT_TRUE(to_string(*hierarchy).starts_with("HostHierarchy { xreq_physical_tile: "));
      }
      const Result<std::uint32_t> mux = counted(host_mux_for_tile(tile));
      if (expect_outcome(mux, first_refusal({{!host_tile, HOST_PACKET}}), call)) {
        // The multiplexer is 0x600 plus the same masked bits, so tile 70 gives 0x604.
        EXPECT_EQ(*mux, 0x600u + (tile & 0x3D)) << call;
      }
      // These are checked for every drawn tile and never refuse. Bit 0 lands at bit 15 with the
      // rest above it, so tile 3 gives 0x18000; word1 holds bit 0 at bit 31.
      EXPECT_EQ(counted(host_route_word0(tile)), std::uint32_t{tile} << 15) << call;
      EXPECT_EQ(counted(host_route_word1(tile)), std::uint32_t{tile & 1u} << 31) << call;
    }

    const std::uint32_t host_offset = g.host_offset();
    // The listed sizes are the smallest and largest of both classes, plus 1028, one past the Long
    // maximum.
    const std::uint32_t bytes = g.u32({4, 60, 64, 1024, 1028});
    const std::optional<HostPacketSize> size = size_class(host_offset, bytes);
    {
      const Call call = call_of("host_packet_size", host_offset, bytes);
      const Result<HostPacketSize> got = counted(host_packet_size(host_offset, bytes));
      // The model's size_class alone decides whether success is expected.
      if (expect_outcome(got, first_refusal({{!size, HOST_PACKET}}), call)) {
        EXPECT_EQ(*got, *size) << call;
        EXPECT_EQ(to_string(*got), *size == HostPacketSize::Long ? "Long" : "Short") << call;
      }
    }
    {
      // Trusts its size class to be that of `bytes`; given another, it may only refuse.
      const HostPacketSize claimed =
          size && !g.one_in(4) ? *size : g.pick({HostPacketSize::Short, HostPacketSize::Long});
      const Call call = call_of("host_address_length", host_offset, bytes, claimed);
      const Result<std::uint32_t> got = counted(host_address_length(host_offset, bytes, claimed));
      // The optional compares equal to the claim only when the model has a class and that class is
      // the claimed one.
      if (claimed == size) {
        if (expect_outcome(got, first_refusal({{!encodable(host_offset, bytes), HOST_PACKET}}),
                           call)) {
          // Tile 0 is passed, so tile bit 0, held at bit 31, must read 0.
          expect_header_word1(*got, 0, host_offset, bytes, call);
        }
      } else if (!got) {
        // A mismatched claim may still succeed; only the error, when there is one, is pinned down.
        EXPECT_EQ(got.error(), HOST_PACKET) << call;
      }
    }
    {
      const std::uint32_t tile_address = g.window_address();
      const Call call = call_of("host_to_tile_packet", tile, tile_address, host_offset, bytes);
      const Result<HostPacketHeader> got =
          counted(host_to_tile_packet(tile, tile_address, host_offset, bytes));
      // A host-to-tile header needs a routed tile, a window slot and an encodable transfer. The
      // single header built here must carry the stream-end pattern.
      const bool refused = !routed || !window_slot(tile_address) || !encodable(host_offset, bytes);
      if (expect_outcome(got, first_refusal({{refused, HOST_PACKET}}), call)) {
        expect_host_to_tile_header(*got, tile, tile_address, host_offset, bytes, true, call);
        EXPECT_TRUE(to_string(*got).starts_with("HostPacketHeader { word0: ")) << call;
      }
    }
    {
      const Call call = call_of("tile_to_host_packet", tile, host_offset, bytes);
      const Result<HostPacketHeader> got = counted(tile_to_host_packet(tile, host_offset, bytes));
      // With no tile address, only routing and encodability decide the outcome.
      if (expect_outcome(got,
                         first_refusal({{!routed || !encodable(host_offset, bytes), HOST_PACKET}}),
                         call)) {
        expect_tile_to_host_header(*got, tile, host_offset, bytes, call);
      }
    }
    {
      const std::uint32_t tile_address = g.window_address();
      const Call call = call_of("zero_byte_read_packet", tile, tile_address);
      const Result<HostPacketHeader> got = counted(zero_byte_read_packet(tile, tile_address));
      // A zero-byte read moves no host data, so the size class plays no part.
      if (expect_outcome(got, first_refusal({{!routed || !window_slot(tile_address), HOST_PACKET}}),
                         call)) {
        expect_zero_byte_read_header(*got, tile, tile_address, call);
      }
    }
  });
}

// ---- Host transfer planning -----------------------------------------------------------------

TEST(Robustness, HostTransferPlanning) {
  // Each run plans a host-to-tile transfer, a tile-to-host transfer, and a generic plan with a
  // scripted builder.
  run([](Gen& g) {
    const std::uint16_t tile = g.host_tile();
    const std::uint32_t host_offset = g.host_offset();
    {
      const std::uint32_t tile_address = g.window_address();
      const std::uint32_t bytes = g.transfer_bytes(UINT32_MAX);
      const Call call = call_of("plan_host_to_tile", tile, tile_address, host_offset, bytes);
      const auto got = counted(plan_host_to_tile(tile, tile_address, host_offset, bytes));
      if (!got) {
        EXPECT_EQ(got.error(), HOST_PACKET) << call;
        // Only this set of inputs is pinned as accepted: whole Long packets inside the window.
        // window_slot is checked before the subtraction, so 0x54000 - tile_address cannot wrap.
        // Refusing anything outside this set is allowed.
        EXPECT_FALSE(bytes != 0 && bytes % 4 == 0 && host_offset % 4 == 0 && tile <= 2047 &&
                     window_slot(tile_address) && bytes <= 0x54000 - tile_address &&
                     host_offset % 64 == 0 && bytes % 64 == 0 && host_offset <= UINT32_MAX - bytes)
            << call << ": refused a transfer of whole Long packets within the window";
      } else {
        // Acceptance implies these basic alignments, even where the model does not decide the
        // rest.
        EXPECT_FALSE(bytes == 0 || bytes % 4 != 0 || tile_address % 32 != 0 || host_offset % 4 != 0)
            << call << ": accepted";
        // The plan must cut every byte, with Long chunks of at most 1024 bytes.
        EXPECT_EQ(expect_chunks(*got, tile_address, host_offset, bytes, 1024, call), 0u) << call;
        for (const HostTransferChunk& chunk : *got) {
          // Each chunk's header is built as a stream end on its own.
          expect_host_to_tile_header(chunk.header, tile, chunk.tile_address, chunk.host_offset,
                                     chunk.bytes, true, call);
        }
        EXPECT_TRUE(to_string(got->front()).starts_with("HostTransferChunk { tile_address: "));
      }
    }
    {
      // Tile addresses near the top of the 32-bit range let the running address pass 2^32.
      const std::uint32_t tile_address = g.u32({0xFFFFFFFC, 0xFFFFFFC0});
      const std::uint32_t bytes = g.transfer_bytes(TILE_TO_HOST_TRIED_BYTES);
      const Call call = call_of("plan_tile_to_host", tile, tile_address, host_offset, bytes);
      const auto got = counted(plan_tile_to_host(tile, tile_address, host_offset, bytes));
      // Acceptance must imply `aligned`. A refusal must breach it or one of the limits below,
      // where 0x20000000 is 2^29, the first offset whose Short units no longer fit 27 bits.
      const bool aligned =
          bytes != 0 && bytes % 4 == 0 && tile_address % 4 == 0 && host_offset % 4 == 0;
      if (!got) {
        EXPECT_EQ(got.error(), HOST_PACKET) << call;
        // Refused only for its arguments, its tile, a running address past 2^32 or a Short
        // packet at a host offset its header cannot hold.
        EXPECT_FALSE(aligned && tile <= 2047 && tile_address <= UINT32_MAX - bytes &&
                     host_offset <= UINT32_MAX - bytes &&
                     std::uint64_t{host_offset} + bytes <= 0x20000000)
            << call << ": refused";
      } else {
        EXPECT_TRUE(aligned) << call << ": accepted";
        // Long chunks here may reach TILE_TO_HOST_MAX_BYTES rather than 1024.
        EXPECT_EQ(
            expect_chunks(*got, tile_address, host_offset, bytes, TILE_TO_HOST_MAX_BYTES, call), 0u)
            << call;
        for (const HostTransferChunk& chunk : *got) {
          expect_tile_to_host_header(chunk.header, tile, chunk.host_offset, chunk.bytes, call);
        }
      }
    }
    {
      // The generic planner with a header builder that records its calls and refuses, with an
      // error of its own, after a random number of them.
      const std::uint32_t tile_address = g.u32();
      const std::uint32_t bytes = g.u32({4, 60, 64, 1024, 4096});
      // Values below 64 leave no Long size and must be refused, and 127 rounds down to 64.
      const std::uint32_t long_max = g.u32({0, 63, 64, 127, 256, 1024, 4096});
      // This is the number of builder calls accepted before the first refusal. It is usually below
      // 20, so refusals mid-plan are common; one run in eight allows up to 1000.
      const std::uint64_t accepted = g.below(g.one_in(8) ? 1000 : 20);
      const ExchangeError refusal = ExchangeError::count(static_cast<std::uint32_t>(g.bits()));
      std::vector<HostTransferChunk> calls;
      const auto builder = [&](std::uint32_t t, std::uint32_t o,
                               std::uint32_t c) -> Result<HostPacketHeader> {
        // The header is derived from the arguments, so comparing chunks also compares headers.
        const HostPacketHeader header{t ^ c, o + c};
        // Every call is recorded, including the refused one.
        calls.push_back({t, o, c, header});
        // Call number accepted + 1 is the first to refuse, so with accepted 0 the very first call
        // refuses.
        if (calls.size() > accepted) return std::unexpected(refusal);
        return header;
      };
      const Call call = call_of("plan_host_transfer", tile_address, host_offset, bytes, long_max);
      const auto got =
          counted(plan_host_transfer(tile_address, host_offset, bytes, long_max, builder));
      if (long_max < 64) {
        // Such a long_max is refused before the builder is ever called.
        expect_outcome(got, HOST_PACKET, call);
        EXPECT_TRUE(calls.empty()) << call;
      } else if (!got) {
        if (got.error() == refusal) {
          // The builder's error must pass through unchanged, right after its first refusal.
          EXPECT_EQ(calls.size(), accepted + 1) << call << ": not the builder's refusal";
        } else {
          // A running address or offset past 2^32 after the last chunk.
          EXPECT_EQ(got.error(), HOST_PACKET) << call;
          ASSERT_FALSE(calls.empty()) << call;
          const HostTransferChunk& last = calls.back();
          // The planner's own refusal must come from the last chunk's address or offset passing
          // 2^32.
          EXPECT_TRUE(std::uint64_t{last.tile_address} + last.bytes > UINT32_MAX ||
                      std::uint64_t{last.host_offset} + last.bytes > UINT32_MAX)
              << call << ": refused after " << last;
        }
        // Every chunk the builder was asked for, the last included, is cut by the rules.
        expect_chunks(calls, tile_address, host_offset, bytes, long_max, call);
      } else {
        // Success returns exactly the chunks and headers that the builder produced, in order.
        EXPECT_TRUE(*got == calls) << call << ": the chunks are not the builder's";
        EXPECT_EQ(expect_chunks(*got, tile_address, host_offset, bytes, long_max, call), 0u)
            << call;
      }
    }
  });
}

}  // namespace
}  // namespace corvex::robustness
