// Host transfers and host programs find their refusals before they plan. Their answers must be
// those of a plain reference that cuts every chunk first and then makes each test in turn: the
// same error from the same first failing test, or the same chunks and words. Compared over
// seeded random requests gathered around every limit the tests have; a refusal must allocate
// nothing, and running out of memory must raise std::bad_alloc.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>
#include <ostream>
#include <random>
#include <vector>

#include "corvex/host_packets.hpp"
#include "corvex/host_programs.hpp"
#include "corvex/instructions.hpp"
#include "host_test_support.hpp"

// This program's allocations are counted, and can be refused above a size to act out running out
// of memory. The tests run on one thread.
namespace allocations {
std::size_t count = 0;
std::size_t largest_allowed = SIZE_MAX;
}  // namespace allocations

// Kept out of line: GCC takes a free() inlined into a caller of new for a mismatch.
[[gnu::noinline]] void* operator new(std::size_t size) {
  ++allocations::count;
  if (size > allocations::largest_allowed) throw std::bad_alloc();
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t size) {
  return ::operator new(size);
}
// The nothrow forms too (std::stable_sort asks for its buffer so): a sanitizer's own would not
// pair with the deletes here.
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
[[gnu::noinline]] void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return ::operator new(size, std::nothrow);
}
[[gnu::noinline]] void operator delete(void* memory, const std::nothrow_t&) noexcept {
  ::operator delete(memory);
}
[[gnu::noinline]] void operator delete[](void* memory, const std::nothrow_t&) noexcept {
  ::operator delete(memory);
}
[[gnu::noinline]] void operator delete(void* memory) noexcept {
  std::free(memory);
}
[[gnu::noinline]] void operator delete[](void* memory) noexcept {
  std::free(memory);
}
[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}
[[gnu::noinline]] void operator delete[](void* memory, std::size_t) noexcept {
  std::free(memory);
}

namespace corvex {
namespace {

using host_test::Direction;
using host_test::HOST_PACKET;
using host_test::plan;
using host_test::Transfer;

// Calls `call`, and when its answer is a refusal requires that it allocated nothing.
template <class Call>
auto refusing_without_allocation(Call&& call) {
  const std::size_t before = allocations::count;
  auto result = call();
  if (!result) {
    EXPECT_EQ(allocations::count, before) << "the refusal " << result.error() << " allocated";
  }
  return result;
}
using Chunks = std::vector<HostTransferChunk>;

// ---- The reference --------------------------------------------------------------------------

// Cuts a transfer chunk by chunk as the planning rules say, asks `header` for each chunk's header
// and hands each chunk to on_chunk, which returns false to stop the cut early. Returns the
// refusal: the header's error, or HostPacket for a running value past 2^32.
template <class Header, class OnChunk>
std::optional<ExchangeError> reference_cut(std::uint32_t tile, std::uint32_t host,
                                           std::uint32_t bytes, std::uint32_t long_max,
                                           Header&& header, OnChunk&& on_chunk) {
  while (bytes != 0) {
    const std::uint32_t page_bytes = 4096 - host % 4096;
    const std::uint32_t available = std::min(bytes, page_bytes);
    std::uint32_t count = 32;
    if (host % 64 == 0 && available >= 64) {
      count = std::min(available, long_max) / 64 * 64;
    } else if (available <= 60) {
      count = available;
    }
    const Result<HostPacketHeader> built = header(tile, host, count);
    if (!built) return built.error();
    if (!on_chunk(HostTransferChunk{tile, host, count, *built})) return std::nullopt;
    if (std::uint64_t{tile} + count > UINT32_MAX || std::uint64_t{host} + count > UINT32_MAX) {
      return ExchangeError::host_packet();
    }
    tile += count;
    host += count;
    bytes -= count;
  }
  return std::nullopt;
}

// The entry point's tests, then the cut with its header builder.
template <class OnChunk>
std::optional<ExchangeError> reference_plan(const Transfer& t, OnChunk&& on_chunk) {
  const bool host_to_tile = t.direction == Direction::HostToTile;
  if (t.bytes == 0 || t.bytes % 4 != 0 || t.tile_address % (host_to_tile ? 32 : 4) != 0 ||
      t.host_offset % 4 != 0) {
    return ExchangeError::host_packet();
  }
  const auto header = [&](std::uint32_t tile, std::uint32_t host, std::uint32_t count) {
    return host_to_tile ? host_to_tile_packet(t.tile, tile, host, count)
                        : tile_to_host_packet(t.tile, host, count);
  };
  return reference_cut(t.tile_address, t.host_offset, t.bytes,
                       host_to_tile ? 1024 : TILE_TO_HOST_MAX_BYTES, header, on_chunk);
}

Result<Chunks> reference_chunks(const Transfer& t) {
  Chunks chunks;
  const auto refusal = reference_plan(t, [&](const HostTransferChunk& chunk) {
    chunks.push_back(chunk);
    return true;
  });
  if (refusal) return std::unexpected(*refusal);
  return chunks;
}

constexpr Word HEADER_SEND_COUNT = 1;
constexpr Word HOST_DIRECTION = 3;

// The tile-to-host target program: plan, packet address, close address, close packet, then each
// send in instruction order. The plan is cut twice (once to count it) so that a long one need
// not be held.
Result<TileToHostProgram> reference_tile_to_host_program(const Transfer& t,
                                                         std::uint32_t packet_address,
                                                         std::uint32_t command_address) {
  std::uint64_t count = 0;
  if (const auto refusal =
          reference_plan(t, [&](const HostTransferChunk&) { return ++count != 0; })) {
    return std::unexpected(*refusal);
  }
  if (packet_address % 8 != 0) return HOST_PACKET;
  const std::uint64_t close_address = packet_address + 8 * count;
  if (close_address > UINT32_MAX) return HOST_PACKET;
  const Result<HostPacketHeader> close = zero_byte_read_packet(t.tile, command_address);
  if (!close) return std::unexpected(close.error());

  TileToHostProgram program{{0x19800001, 0x438080A6}, {}};
  std::optional<ExchangeError> refused_send;
  std::uint64_t header_address = packet_address;
  reference_plan(t, [&](const HostTransferChunk& chunk) {
    const Result<Word> header_send =
        encode_send(HEADER_SEND_COUNT, HOST_DIRECTION, static_cast<Word>(header_address / 4));
    const Result<Word> payload_send =
        encode_send(chunk.bytes / 4 - 1, HOST_DIRECTION, chunk.tile_address / 4);
    if (!header_send || !payload_send) {
      refused_send = header_send ? payload_send.error() : header_send.error();
      return false;
    }
    program.instructions.insert(program.instructions.end(), {*header_send, *payload_send});
    program.packet_words.insert(program.packet_words.end(),
                                {chunk.header.word0, chunk.header.word1});
    header_address += 8;
    return true;
  });
  if (refused_send) return std::unexpected(*refused_send);
  const Result<Word> close_send =
      encode_send(HEADER_SEND_COUNT, HOST_DIRECTION, static_cast<Word>(close_address / 4));
  if (!close_send) return std::unexpected(close_send.error());
  program.instructions.insert(program.instructions.end(),
                              {delay(1), *close_send, 0x41800000, 0x43A00000});
  program.packet_words.insert(program.packet_words.end(), {close->word0, close->word1});
  return program;
}

// The host-to-tile target program: the length's 20-bit immediate, plan, packet address, first
// send; every header but the last leaves the stream open.
Result<TileToHostProgram> reference_host_to_tile_program(const Transfer& t,
                                                         std::uint32_t packet_address) {
  if (t.bytes / 4 > 0xFFFFF) return HOST_PACKET;
  const Result<Chunks> chunks = reference_chunks(t);
  if (!chunks) return std::unexpected(chunks.error());
  if (packet_address % 8 != 0) return HOST_PACKET;
  const Result<Word> first_send =
      encode_send(HEADER_SEND_COUNT, HOST_DIRECTION, packet_address / 4);
  if (!first_send) return std::unexpected(first_send.error());

  TileToHostProgram program{{setzi_m(8, t.bytes / 4), put_special_from_m8(166), *first_send}, {}};
  for (std::size_t i = 0; i < chunks->size(); ++i) {
    const HostPacketHeader& header = (*chunks)[i].header;
    if (i != 0) program.instructions.push_back(send_off(HEADER_SEND_COUNT, HOST_DIRECTION, 0));
    const bool last = i + 1 == chunks->size();
    program.packet_words.push_back(last ? header.word0
                                        : header.word0 & ~HOST_TO_TILE_STREAM_END_BITS);
    program.packet_words.push_back(header.word1);
  }
  program.instructions.insert(program.instructions.end(), {0x41800000, 0x43A00000});
  return program;
}

// ---- Requests -------------------------------------------------------------------------------

// Requests gathered around each limit: the first chunks' header tests, Short headers at host
// offsets from 0x20000000, running values reaching 2^32, the host-to-tile window and its 32-byte
// slots, the 0x100000 reach of a send, and the packet area's end. Lengths stay below a few MiB,
// enough to span many whole pages, so that the reference stays quick.
class RequestSource {
 public:
  // The same numbers from every standard library: the engine is fully specified, and a plain
  // remainder is near enough to uniform here.
  std::uint32_t below(std::uint64_t bound) { return static_cast<std::uint32_t>(rng_() % bound); }
  template <std::size_t N>
  std::uint32_t one_of(const std::array<std::uint32_t, N>& values) {
    return values[below(N)];
  }
  // Mostly a multiple of 4, sometimes of 64 or 32 more than one, now and then off by 2.
  std::uint32_t aligned(std::uint32_t value) {
    switch (below(8)) {
      case 0:
        return value & ~63u;
      case 1:
        return (value & ~63u) | 32;
      case 2:
        return value | 2;
      default:
        return value & ~3u;
    }
  }
  // A value near `limit`, within `span` bytes either side.
  std::uint32_t near(std::uint64_t limit, std::uint32_t span) {
    const std::uint64_t value = limit + below(2 * std::uint64_t{span}) - span;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, UINT32_MAX));
  }

  std::uint16_t tile() {
    constexpr std::array<std::uint32_t, 5> EDGES{0, 2047, 2048, 4095, 4096};
    return static_cast<std::uint16_t>(below(8) == 0 ? one_of(EDGES) : below(1472));
  }

  std::uint32_t host_offset() {
    switch (below(6)) {
      case 0:
        return aligned(static_cast<std::uint32_t>(rng_()));
      case 1:
        return aligned(near(0x20000000, 0x3000));
      case 2:
        return aligned(near(std::uint64_t{UINT32_MAX} + 1, 0x3000));
      case 3:
        return aligned(near(std::uint64_t{below(1 << 19)} * 4096, 128));
      default:
        return aligned(below(0x10000));
    }
  }

  // A length from host_offset: short, a few pages, or reaching one of the host limits; below
  // `longest` (a power of 2) but for a few bytes.
  std::uint32_t bytes(std::uint32_t host_offset, std::uint32_t longest = 1u << 22) {
    std::uint32_t length = 0;
    switch (below(8)) {
      case 0:
        length = 4 + below(64);
        break;
      case 1:
        length = 64 + below(1024);
        break;
      case 2:
      case 3:
        length = below(6 * 4096);
        break;
      case 4:
        length = below(longest);
        break;
      default: {
        // Up to 0x20000000 or 2^32, give or take a Short chunk.
        const std::uint64_t limit = below(2) == 0 ? 0x20000000 : std::uint64_t{UINT32_MAX} + 1;
        const std::uint64_t to_limit = limit > host_offset ? limit - host_offset : 0;
        const std::uint64_t around = to_limit + below(128);
        length = around < 64 || around > longest ? below(longest)
                                                 : static_cast<std::uint32_t>(around - 64);
      }
    }
    return below(16) == 0 ? length : length & ~3u;
  }

  std::uint32_t tile_address(Direction direction, std::uint32_t bytes) {
    const std::uint64_t to_top = std::uint64_t{UINT32_MAX} + 1 - bytes;
    if (direction == Direction::HostToTile) {
      switch (below(6)) {
        case 0:
          return near(0x54000 - std::uint64_t{bytes}, 0x400) & ~31u;
        case 1:
          return one_of(std::array<std::uint32_t, 4>{0x4FFE0, 0x50000, 0x53FE0, 0x54000});
        case 2:
          return aligned(near(to_top, 64));
        default:
          return 0x50000 + 32 * below(512) + (below(16) == 0 ? 4 : 0);
      }
    }
    switch (below(5)) {
      case 0:
        return aligned(static_cast<std::uint32_t>(rng_()));
      case 1:
        return aligned(near(0x100000 - std::uint64_t{std::min(bytes, 0x100000u)}, 0x400));
      case 2:
        return aligned(near(to_top, 64));
      default:
        return aligned(below(0x100000));
    }
  }

  Transfer transfer(Direction direction) {
    const std::uint16_t physical_tile = tile();
    const std::uint32_t offset = host_offset();
    const std::uint32_t length = bytes(offset);
    return {direction, physical_tile, tile_address(direction, length), offset, length};
  }

  // Aligned below 0x100000, near the end of reach for a plan of this length, or anything.
  std::uint32_t packet_address(std::uint32_t bytes) {
    switch (below(5)) {
      case 0:
        return static_cast<std::uint32_t>(rng_()) & ~(below(4) == 0 ? 3u : 7u);
      case 1:
        return one_of(std::array<std::uint32_t, 3>{0xFFFF8, 0x100000, 0xFFFFFFF8});
      case 2:
        return near(0x100000 - std::uint64_t{std::min(bytes / 32, 0x10000u)} * 8, 0x100) & ~7u;
      default:
        return below(0x100000) & ~7u;
    }
  }

  std::uint32_t command_address() {
    return below(8) == 0 ? one_of(std::array<std::uint32_t, 4>{0x50010, 0x4FFE0, 0x54000, 0})
                         : 0x50000 + 32 * below(512);
  }

 private:
  std::mt19937_64 rng_{0x5EED0F13};
};

constexpr int REQUESTS = 4000;

// ---- The comparisons ------------------------------------------------------------------------

TEST(HostRefusal, PlansMatchTheReference) {
  RequestSource source;
  for (const Direction direction : {Direction::HostToTile, Direction::TileToHost}) {
    int planned = 0;
    for (int i = 0; i < REQUESTS; ++i) {
      const Transfer t = source.transfer(direction);
      const Result<Chunks> got = refusing_without_allocation([&] { return plan(t); });
      ASSERT_EQ(got, reference_chunks(t)) << t;
      if (got) {
        ++planned;
        // Reserved once, for the exact length.
        EXPECT_EQ(got->capacity(), got->size()) << t;
      }
    }
    EXPECT_GT(planned, REQUESTS / 20);
    EXPECT_LT(planned, REQUESTS * 19 / 20);
  }
}

TEST(HostRefusal, TileToHostProgramsMatchTheReference) {
  RequestSource source;
  std::array<int, 3> outcomes{};  // programs, HostPacket, Schedule
  for (int i = 0; i < REQUESTS; ++i) {
    const Transfer t = source.transfer(Direction::TileToHost);
    const std::uint32_t packet_address = source.packet_address(t.bytes);
    const std::uint32_t command_address = source.command_address();
    const Result<TileToHostProgram> got = refusing_without_allocation([&] {
      return assemble_tile_to_host_target_program(t.tile, t.tile_address, t.host_offset, t.bytes,
                                                  packet_address, command_address);
    });
    ASSERT_EQ(got, reference_tile_to_host_program(t, packet_address, command_address))
        << t << std::hex << ", packet address 0x" << packet_address << ", command address 0x"
        << command_address;
    ++outcomes[got ? 0 : got.error() == ExchangeError::host_packet() ? 1 : 2];
  }
  for (const int outcome : outcomes) EXPECT_GT(outcome, REQUESTS / 80);
}

TEST(HostRefusal, HostToTileProgramsMatchTheReference) {
  RequestSource source;
  std::array<int, 3> outcomes{};
  for (int i = 0; i < REQUESTS; ++i) {
    const Transfer t = source.transfer(Direction::HostToTile);
    const std::uint32_t packet_address = source.packet_address(t.bytes);
    const Result<TileToHostProgram> got = refusing_without_allocation([&] {
      return assemble_host_to_tile_target_program(t.tile, t.tile_address, t.host_offset, t.bytes,
                                                  packet_address);
    });
    ASSERT_EQ(got, reference_host_to_tile_program(t, packet_address))
        << t << std::hex << ", packet address 0x" << packet_address;
    ++outcomes[got ? 0 : got.error() == ExchangeError::host_packet() ? 1 : 2];
  }
  for (const int outcome : outcomes) EXPECT_GT(outcome, REQUESTS / 80);
}

// The generic loop with a builder of its own, which refuses with an error of its own after some
// calls: the same chunks, the same calls in the same order, the same error. A plan that will pass
// 2^32 still asks for every header up to the chunk that does; any other reserves exactly once.
TEST(HostRefusal, GenericPlansMatchTheReference) {
  RequestSource source;
  for (int i = 0; i < REQUESTS; ++i) {
    const std::uint32_t host_offset = source.host_offset();
    const std::uint32_t bytes = source.bytes(host_offset, 1u << 16);
    const std::uint32_t tile_address = source.tile_address(Direction::TileToHost, bytes);
    const std::uint32_t long_max =
        source.one_of(std::array<std::uint32_t, 7>{64, 100, 192, 256, 1024, 0x10000, 0xFFFFFFFF});
    const std::size_t accepted = source.below(4) == 0 ? source.below(8) : SIZE_MAX;
    std::vector<HostTransferChunk> calls;
    const auto builder = [&](std::uint32_t tile, std::uint32_t host,
                             std::uint32_t count) -> Result<HostPacketHeader> {
      calls.push_back({tile, host, count, {tile ^ count, host + count}});
      if (calls.size() > accepted) return std::unexpected(ExchangeError::count(count));
      return calls.back().header;
    };
    const Result<Chunks> got =
        plan_host_transfer(tile_address, host_offset, bytes, long_max, builder);
    const std::vector<HostTransferChunk> got_calls = std::move(calls);
    calls.clear();
    Chunks chunks;
    const auto refusal = reference_cut(tile_address, host_offset, bytes, long_max, builder,
                                       [&](const HostTransferChunk& chunk) {
                                         chunks.push_back(chunk);
                                         return true;
                                       });
    const Result<Chunks> want = refusal ? Result<Chunks>(std::unexpected(*refusal)) : chunks;
    ASSERT_EQ(got, want) << std::hex << tile_address << ' ' << host_offset << ' ' << bytes << ' '
                         << long_max;
    ASSERT_EQ(got_calls, calls);
    if (got) {
      ASSERT_EQ(got->capacity(), got->size());
    }
  }
}

// The two requests that used to cut every chunk before refusing, with the answers they gave.
TEST(HostRefusal, LongTransfersRefusedLate) {
  EXPECT_EQ(refusing_without_allocation(
                [] { return plan_tile_to_host(20, 0x40000, 0x10000000, 0xFFFFFFC0); }),
            HOST_PACKET);
  EXPECT_EQ(refusing_without_allocation([] {
              return assemble_tile_to_host_target_program(20, 0, 0, 0xFFFFFFC0, 0x60000, 0x50000);
            }),
            refused(ScheduleContext::send_instruction_operand));
}

// A plan too large for the memory there is raises std::bad_alloc, the one exception the library
// lets through, from its one reservation; the next request is served as usual.
TEST(HostRefusal, RunningOutOfMemoryRaisesBadAlloc) {
  const auto echo = [](std::uint32_t tile, std::uint32_t host, std::uint32_t count) {
    return Result<HostPacketHeader>(HostPacketHeader{tile, host + count});
  };
  allocations::largest_allowed = 64 << 20;
  const std::size_t before = allocations::count;
  // 16.8 million chunks of 256 bytes, and 67 million of 64.
  EXPECT_THROW(static_cast<void>(plan_tile_to_host(0, 0, 0, 0xFFFFFFC0)), std::bad_alloc);
  EXPECT_THROW(static_cast<void>(plan_host_transfer(0, 0, 0xFFFFFFC0, 64, echo)), std::bad_alloc);
  EXPECT_EQ(allocations::count, before + 2);
  EXPECT_TRUE(plan_tile_to_host(0, 0, 0, 64 << 10));
  allocations::largest_allowed = SIZE_MAX;
}

}  // namespace
}  // namespace corvex
