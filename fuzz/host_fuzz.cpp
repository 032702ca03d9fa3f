// Host packet headers, transfer plans and host programs with arbitrary operands. A header or a
// plan that is built keeps every rule of its layout and cut; a program that is built holds the
// words its plan gives; a refusal is the error of the first failing test.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "corvex/host_packets.hpp"
#include "corvex/host_programs.hpp"
#include "corvex/instructions.hpp"
#include "fuzz_input.hpp"

namespace corvex::fuzz {
namespace {

using Chunks = std::vector<HostTransferChunk>;

const ExchangeError HOST_PACKET = ExchangeError::host_packet();
const ExchangeError SEND_OPERAND =
    ExchangeError::schedule(ScheduleContext::send_instruction_operand);

// Plans are asked for directly only up to this length, which a host program can send (its last
// chunk starts below 1 MiB): a longer plan that succeeds may hold hundreds of megabytes, a cost
// of the answer rather than of the library. Longer transfers reach the planners through the host
// programs, which refuse them.
constexpr std::uint32_t PLAN_BYTES = 0x100000 + TILE_TO_HOST_MAX_BYTES;

constexpr Word RETURN = 0x43A00000;
constexpr Word HOST_DIRECTION = 3;

std::uint16_t take_tile(Input& in) {
  return in.take_near<std::uint16_t>({0, 1, 2, 1471, 2047, 2048, 4095, 4096});
}
std::uint32_t take_tile_address(Input& in) {
  return in.take_near<std::uint32_t>(
      {0x50000, 0x50020, 0x53FE0, 0x54000, 0x4FFE0, 0xFFF00, 0x100000, 0xFFFFFFC0, 0xFFFFFFFC});
}
std::uint32_t take_host_offset(Input& in) {
  return in.take_near<std::uint32_t>({0, 4, 32, 64, 0xFC0, 0xFFC, 0x1FFFFFC0, 0x1FFFFFFC,
                                      0x20000000, 0xFFFFF000, 0xFFFFFFC0, 0xFFFFFFFC});
}
std::uint32_t take_bytes(Input& in) {
  return in.take_near<std::uint32_t>(
      {0, 4, 60, 64, 100, 1024, 1028, 4096, 0x4000, 0x100000, PLAN_BYTES, 0xFFFFFFC0});
}
std::uint32_t take_packet_address(Input& in) {
  return in.take_near<std::uint32_t>({0, 0x50160, 0x50164, 0xFFFF8, 0x100000, 0xFFFFFFF8});
}
std::uint32_t take_window_address(Input& in) {
  return in.take_near<std::uint32_t>({0x50000, 0x50010, 0x501A0, 0x53FE0, 0x54000, 0x4FFE0});
}

bool window_slot(std::uint32_t address) {
  return address >= 0x50000 && address < 0x54000 && address % 32 == 0;
}

// ---- Headers --------------------------------------------------------------------------------

// A data header is built exactly when the tile fits the routing bits and the packet has a class
// whose address and length fit word1; its words are the layout's fields.
void check_data_header(const Result<HostPacketHeader>& got, std::uint16_t tile,
                       std::uint32_t host_offset, std::uint32_t bytes,
                       std::optional<std::uint32_t> window_address) {
  const Result<HostPacketSize> size = host_packet_size(host_offset, bytes);
  const Result<std::uint32_t> encoded = size ? host_address_length(host_offset, bytes, *size)
                                             : Result<std::uint32_t>(std::unexpected(size.error()));
  const bool window = !window_address || window_slot(*window_address);
  FUZZ_CHECK(got.has_value() == (tile <= 2047 && window && size && encoded));
  if (!got) {
    FUZZ_CHECK(got.error() == HOST_PACKET);
    return;
  }
  const bool is_long = *size == HostPacketSize::Long;
  const Word opcode =
      window_address ? (is_long ? 0xEC000200 : 0xCC000200) : (is_long ? 0xA0000000 : 0x80000000);
  const Word exchange = window_address ? (*window_address - 0x50000) / 32 : 0;
  FUZZ_CHECK(got->word0 == (opcode | host_route_word0(tile) | exchange));
  FUZZ_CHECK(got->word1 == (host_route_word1(tile) | *encoded));
  FUZZ_CHECK((*encoded & 0xF) == (is_long ? bytes / 64 % 16 : bytes / 4));
}

void fuzz_headers(Input& in) {
  const std::uint16_t tile = take_tile(in);
  const std::uint32_t tile_address = take_window_address(in);
  const std::uint32_t host_offset = take_host_offset(in);
  const std::uint32_t bytes = take_bytes(in);
  check_data_header(host_to_tile_packet(tile, tile_address, host_offset, bytes), tile, host_offset,
                    bytes, tile_address);
  check_data_header(tile_to_host_packet(tile, host_offset, bytes), tile, host_offset, bytes,
                    std::nullopt);

  const Result<HostPacketHeader> close = zero_byte_read_packet(tile, tile_address);
  FUZZ_CHECK(close.has_value() == (tile <= 2047 && window_slot(tile_address)));
  if (close) {
    FUZZ_CHECK(close->word0 ==
               (0xCC000200 | host_route_word0(tile) | (tile_address - 0x50000) / 32));
    FUZZ_CHECK(close->word1 == host_route_word1(tile));
  }

  const bool valid = tile <= 4095;
  FUZZ_CHECK(validate_host_tile(tile).has_value() == valid);
  const Result<HostHierarchy> hierarchy = host_hierarchy(tile);
  const Result<std::uint32_t> mux = host_mux_for_tile(tile);
  FUZZ_CHECK(hierarchy.has_value() == valid && mux.has_value() == valid);
  if (valid) {
    FUZZ_CHECK(hierarchy->target_physical_tile == tile);
    FUZZ_CHECK(*mux == 0x600u + hierarchy->xreq_physical_tile);
    FUZZ_CHECK(host_mux_for_tile(hierarchy->xreq_physical_tile) == mux);
  }
}

// ---- Plans ----------------------------------------------------------------------------------

// The length of the chunk cut at host_offset with `left` bytes still to move.
std::uint32_t rule_chunk(std::uint32_t host_offset, std::uint32_t left, std::uint32_t long_max) {
  const std::uint32_t available = std::min(left, 4096 - host_offset % 4096);
  if (host_offset % 64 == 0 && available >= 64) return std::min(available, long_max) / 64 * 64;
  return available <= 60 ? available : 32;
}

// Everything a plan that is built promises: it covers the range in order, contiguous on both
// sides, each chunk as long as the rules cut it, with the header `header` gives for it; and it
// was reserved once, for its exact length.
template <class Header>
void check_chunks(const Chunks& chunks, std::uint32_t tile_address, std::uint32_t host_offset,
                  std::uint32_t bytes, std::uint32_t long_max, Header&& header) {
  FUZZ_CHECK(!chunks.empty() && chunks.capacity() == chunks.size());
  std::uint64_t tile = tile_address;
  std::uint64_t host = host_offset;
  std::uint32_t left = bytes;
  for (const HostTransferChunk& chunk : chunks) {
    FUZZ_CHECK(left != 0 && chunk.tile_address == tile && chunk.host_offset == host);
    FUZZ_CHECK(chunk.bytes == rule_chunk(chunk.host_offset, left, long_max));
    FUZZ_CHECK(header(chunk.tile_address, chunk.host_offset, chunk.bytes) == chunk.header);
    tile += chunk.bytes;
    host += chunk.bytes;
    left -= chunk.bytes;
  }
  FUZZ_CHECK(left == 0 && tile <= UINT32_MAX && host <= UINT32_MAX);
}

void check_plan(const Result<Chunks>& got, bool host_to_tile, std::uint16_t tile,
                std::uint32_t tile_address, std::uint32_t host_offset, std::uint32_t bytes) {
  if (!got) {
    FUZZ_CHECK(got.error() == HOST_PACKET);
    return;
  }
  FUZZ_CHECK(bytes % 4 == 0 && host_offset % 4 == 0 && tile_address % (host_to_tile ? 32 : 4) == 0);
  if (host_to_tile) {
    check_chunks(*got, tile_address, host_offset, bytes, 1024,
                 [tile](std::uint32_t t, std::uint32_t h, std::uint32_t c) {
                   return host_to_tile_packet(tile, t, h, c);
                 });
  } else {
    check_chunks(*got, tile_address, host_offset, bytes, TILE_TO_HOST_MAX_BYTES,
                 [tile](std::uint32_t, std::uint32_t h, std::uint32_t c) {
                   return tile_to_host_packet(tile, h, c);
                 });
  }
}

// The generic loop with a builder of its own that refuses after `accepted` calls: the chunks are
// the calls, in order, and the first refusal is returned as it came.
void fuzz_generic_plan(Input& in) {
  const std::uint32_t tile_address = take_tile_address(in);
  const std::uint32_t host_offset = take_host_offset(in);
  // Up to 64 KiB: 16 pages, and at most 1024 chunks of the smallest Long size.
  const std::uint32_t bytes = take_bytes(in) % 0x10001;
  const std::uint32_t long_max = in.take_near<std::uint32_t>({0, 63, 64, 192, 256, 1024, 8192});
  const std::size_t accepted = in.take<std::uint16_t>();
  Chunks calls;
  const auto builder = [&](std::uint32_t t, std::uint32_t h,
                           std::uint32_t c) -> Result<HostPacketHeader> {
    calls.push_back({t, h, c, {t ^ c, h + c}});
    if (calls.size() > accepted) return std::unexpected(ExchangeError::count(c));
    return calls.back().header;
  };
  const Result<Chunks> got =
      plan_host_transfer(tile_address, host_offset, bytes, long_max, builder);
  if (got) {
    FUZZ_CHECK(*got == calls && long_max >= 64);
    if (bytes == 0) return;
    check_chunks(*got, tile_address, host_offset, bytes, long_max & ~63u,
                 [](std::uint32_t t, std::uint32_t h, std::uint32_t c) {
                   return Result<HostPacketHeader>(HostPacketHeader{t ^ c, h + c});
                 });
  } else if (calls.size() > accepted) {
    FUZZ_CHECK(got.error() == ExchangeError::count(calls.back().bytes));
  } else if (calls.empty()) {
    FUZZ_CHECK(got.error() == HOST_PACKET && long_max < 64);
  } else {
    // Refused by the chunk whose end passes 2^32.
    const HostTransferChunk& last = calls.back();
    FUZZ_CHECK(got.error() == HOST_PACKET);
    FUZZ_CHECK(std::uint64_t{last.tile_address} + last.bytes > UINT32_MAX ||
               std::uint64_t{last.host_offset} + last.bytes > UINT32_MAX);
  }
}

// ---- Programs -------------------------------------------------------------------------------

// The tile-to-host target program its plan gives: the tests after planning in their order, then
// a header send and a payload send per chunk, the close send and the closing words.
Result<TileToHostProgram> program_from_plan(const Chunks& chunks, std::uint16_t tile,
                                            std::uint32_t packet_address,
                                            std::uint32_t command_address) {
  if (packet_address % 8 != 0) return std::unexpected(HOST_PACKET);
  const std::uint64_t close_address = packet_address + 8 * std::uint64_t{chunks.size()};
  if (close_address > UINT32_MAX) return std::unexpected(HOST_PACKET);
  const Result<HostPacketHeader> close = zero_byte_read_packet(tile, command_address);
  if (!close) return std::unexpected(close.error());
  TileToHostProgram program{{setzi_m(8, 1), put_special_from_m8(166)}, {}};
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const Result<Word> header_send =
        encode_send(1, HOST_DIRECTION, static_cast<Word>((packet_address + 8 * i) / 4));
    const Result<Word> payload_send =
        encode_send(chunks[i].bytes / 4 - 1, HOST_DIRECTION, chunks[i].tile_address / 4);
    if (!header_send || !payload_send) return std::unexpected(SEND_OPERAND);
    program.instructions.insert(program.instructions.end(), {*header_send, *payload_send});
    program.packet_words.insert(program.packet_words.end(),
                                {chunks[i].header.word0, chunks[i].header.word1});
  }
  const Result<Word> close_send =
      encode_send(1, HOST_DIRECTION, static_cast<Word>(close_address / 4));
  if (!close_send) return std::unexpected(SEND_OPERAND);
  program.instructions.insert(program.instructions.end(),
                              {delay(1), *close_send, 0x41800000, RETURN});
  program.packet_words.insert(program.packet_words.end(), {close->word0, close->word1});
  return program;
}

void fuzz_transfer(Input& in) {
  const bool host_to_tile = in.take_bool();
  const std::uint16_t tile = take_tile(in);
  const std::uint32_t tile_address = take_tile_address(in);
  const std::uint32_t host_offset = take_host_offset(in);
  const std::uint32_t bytes = take_bytes(in);
  const std::uint32_t packet_address = take_packet_address(in);

  if (host_to_tile) {
    // A plan that is built starts in the 16 KiB window, so a long one is refused.
    const Result<Chunks> plan = plan_host_to_tile(tile, tile_address, host_offset, bytes);
    check_plan(plan, true, tile, tile_address, host_offset, bytes);
    FUZZ_CHECK(!plan || bytes <= 0x4400);
    const Result<TileToHostProgram> program = assemble_host_to_tile_target_program(
        tile, tile_address, host_offset, bytes, packet_address);
    if (!plan) {
      // The length's 20-bit immediate is tested first, but a plan that long is refused too.
      FUZZ_CHECK(refused_with(program, plan.error()));
    } else if (packet_address % 8 != 0) {
      FUZZ_CHECK(refused_with(program, HOST_PACKET));
    } else if (packet_address >= 0x100000) {
      FUZZ_CHECK(refused_with(program, SEND_OPERAND));
    } else {
      const std::size_t n = plan->size();
      FUZZ_CHECK(program && program->instructions.size() == n + 4 &&
                 program->packet_words.size() == 2 * n);
      FUZZ_CHECK(program->instructions[0] == setzi_m(8, bytes / 4));
      for (std::size_t i = 0; i < n; ++i) {
        const Word stream_end = i + 1 == n ? HOST_TO_TILE_STREAM_END_BITS : 0;
        FUZZ_CHECK(program->packet_words[2 * i] ==
                   (((*plan)[i].header.word0 & ~HOST_TO_TILE_STREAM_END_BITS) | stream_end));
        FUZZ_CHECK(program->packet_words[2 * i + 1] == (*plan)[i].header.word1);
      }
    }
    return;
  }

  const std::uint32_t command_address = take_window_address(in);
  const Result<TileToHostProgram> program = assemble_tile_to_host_target_program(
      tile, tile_address, host_offset, bytes, packet_address, command_address);
  if (bytes <= PLAN_BYTES) {
    const Result<Chunks> plan = plan_tile_to_host(tile, tile_address, host_offset, bytes);
    check_plan(plan, false, tile, tile_address, host_offset, bytes);
    const Result<TileToHostProgram> want =
        plan ? program_from_plan(*plan, tile, packet_address, command_address)
             : Result<TileToHostProgram>(std::unexpected(plan.error()));
    FUZZ_CHECK(program == want);
    return;
  }
  // Longer: the last chunk starts past the first MiB, out of a send's reach, so the program is
  // refused, and with the packet area at 0 and a valid close packet, HostPacket comes from the
  // plan alone.
  FUZZ_CHECK(!program && (program.error() == HOST_PACKET || program.error() == SEND_OPERAND));
  if (refused_with(
          assemble_tile_to_host_target_program(tile, tile_address, host_offset, bytes, 0, 0x50000),
          HOST_PACKET)) {
    FUZZ_CHECK(
        refused_with(plan_tile_to_host(tile, tile_address, host_offset, bytes), HOST_PACKET));
  }
}

// The wrappers, the xreq and the command-read programs: each test in its order.
void fuzz_small_programs(Input& in) {
  const std::uint16_t tile = take_tile(in);
  const std::uint32_t packet_address = take_packet_address(in);
  std::vector<Word> operation(in.take<std::uint8_t>() % 8);
  for (Word& word : operation) word = in.take_near<std::uint32_t>({RETURN, 0x41800007});
  const Word entry_sync = in.take<std::uint32_t>();

  const Result<std::vector<Word>> wrapped = wrap_host_operation(tile, operation, entry_sync);
  const bool returns = !operation.empty() && operation.back() == RETURN;
  if (!returns) {
    FUZZ_CHECK(refused_with(
        wrapped, ExchangeError::schedule(ScheduleContext::host_target_operation_return)));
  } else if (tile > 4095) {
    FUZZ_CHECK(refused_with(wrapped, HOST_PACKET));
  } else {
    FUZZ_CHECK(wrapped && wrapped->size() == operation.size() + 6);
    FUZZ_CHECK((*wrapped)[2] == entry_sync && wrapped->back() == RETURN);
    FUZZ_CHECK(std::equal(operation.begin(), operation.end() - 1, wrapped->begin() + 3));
  }

  const Result<std::vector<Word>> combined =
      wrap_combined_host_operation(tile, operation, packet_address);
  if (!returns) {
    FUZZ_CHECK(refused_with(combined,
                            ExchangeError::schedule(ScheduleContext::local_host_operation_return)));
  } else if (operation.size() < 3 || packet_address % 8 != 0) {
    FUZZ_CHECK(refused_with(combined,
                            ExchangeError::schedule(ScheduleContext::local_host_operation_prefix)));
  } else if (tile > 4095) {
    FUZZ_CHECK(refused_with(combined, HOST_PACKET));
  } else if (packet_address >= 0x100000) {
    FUZZ_CHECK(refused_with(combined, SEND_OPERAND));
  } else {
    FUZZ_CHECK(combined && combined->size() == operation.size() + 7);
    FUZZ_CHECK((*combined)[5] == encode_send(1, HOST_DIRECTION, packet_address / 4));
  }

  const Result<TileToHostProgram> xreq = assemble_host_xreq_program(tile, packet_address);
  const std::uint32_t index = 2 * (tile >> 6) + ((tile >> 1) & 1u);
  if (tile > 4095 || index >= 56 || packet_address % 8 != 0) {
    FUZZ_CHECK(refused_with(xreq, HOST_PACKET));
  } else if (packet_address >= 0x100000) {
    FUZZ_CHECK(refused_with(xreq, SEND_OPERAND));
  } else {
    // Exactly one bit: index k in word 0 below 24, in word 1 (bit k - 24) from 24.
    const std::vector<Word> bitmap = index < 24 ? std::vector<Word>{Word{1} << index, 0}
                                                : std::vector<Word>{0, Word{1} << (index - 24)};
    FUZZ_CHECK(xreq && xreq->packet_words == bitmap);
  }

  const std::uint32_t destination = take_window_address(in);
  const std::uint32_t host_offset = take_host_offset(in);
  const Result<TileToHostProgram> read =
      assemble_host_command_read_program(packet_address, destination, host_offset);
  const Result<HostPacketHeader> request = host_to_tile_packet(0, destination, host_offset, 4);
  if (packet_address % 8 != 0) {
    FUZZ_CHECK(refused_with(read, HOST_PACKET));
  } else if (!request) {
    FUZZ_CHECK(refused_with(read, request.error()));
  } else if (packet_address >= 0xFFFF8) {
    FUZZ_CHECK(refused_with(read, SEND_OPERAND));
  } else {
    FUZZ_CHECK(read && read->instructions.size() == 15 && read->packet_words.size() == 4);
    FUZZ_CHECK(read->packet_words[2] == request->word0 && read->packet_words[3] == request->word1);
  }
}

}  // namespace
}  // namespace corvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  corvex::fuzz::Input in(data, size);
  switch (in.take<std::uint8_t>() % 4) {
    case 0:
      corvex::fuzz::fuzz_headers(in);
      break;
    case 1:
      corvex::fuzz::fuzz_transfer(in);
      break;
    case 2:
      corvex::fuzz::fuzz_generic_plan(in);
      break;
    default:
      corvex::fuzz::fuzz_small_programs(in);
      break;
  }
  return 0;
}
