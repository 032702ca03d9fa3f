// Host programs: the wrappers that frame a host operation, the host-to-tile, command-read,
// tile-to-host and xreq programs.
#include "corvex/host_programs.hpp"

#include <array>
#include <ostream>

#include "debug_text.hpp"
#include "encoding.hpp"
#include "fail.hpp"
#include "host_transfer.hpp"

namespace corvex {

using detail::fail;

namespace {

// Special register 160 selects the host multiplexer: a tile's mux number during a host
// operation, 1600 (the first value past the 64 mux numbers from 0x600) outside one.
constexpr std::uint8_t HOST_MUX_SPECIAL = 160;
constexpr std::uint32_t HOST_MUX_IDLE = 1600;
// Special register 166 receives the value each target program sets up: the transfer's length in
// words for host-to-tile, 1 for tile-to-host and the command read.
constexpr std::uint8_t TRANSFER_SPECIAL = 166;

// Closes a target program before its return word.
constexpr Word TARGET_PROGRAM_SYNC = encoding::SYNC_END_WORD;

// Every send of a host program goes to the host: direction code 3.
constexpr std::uint32_t HOST_DIRECTION = 3;
constexpr std::uint32_t HEADER_WORDS = 2;
constexpr std::uint32_t PACKET_ALIGNMENT = 8;
constexpr std::uint32_t HEADER_BYTES = HEADER_WORDS * 4;

// Words a wrapper adds around an operation's body: a 3-word prologue and a 4-word epilogue.
constexpr std::size_t WRAPPER_WORDS = 3 + 4;

// The command-read program runs on tile 0, which is its own xreq tile, and waits 73 cycles for
// the word from the host before sending it on.
constexpr std::uint16_t COMMAND_TILE = 0;
constexpr std::uint32_t COMMAND_READ_BYTES = 4;
constexpr Word COMMAND_READ_WAIT = encoding::delay(0x48);
constexpr std::size_t COMMAND_READ_WORDS = 15;

// The xreq packet: bit k of word 0 for target index k below 24, bit k - 24 of word 1 for 24 to 55.
constexpr std::uint32_t XREQ_WORD0_INDICES = 24;
constexpr std::uint32_t XREQ_INDICES = XREQ_WORD0_INDICES + 32;

constexpr Word load_scratch(std::uint32_t value) noexcept {
  return encoding::setzi_m(encoding::SCRATCH_REGISTER, value);
}

// Whether a send can read from this tile-memory byte address: its word address must fit the
// send's field, so everything a send reads lies below 0x100000.
constexpr bool sendable(std::uint64_t byte_address) noexcept {
  return byte_address / 4 <= encoding::SEND_BASE_WORD.max();
}

// A send of `words` words from a tile-memory byte address, to the host. Addresses past what the
// send's word-address field holds are refused like any other send operand.
Result<Word> host_send(std::uint32_t words, std::uint64_t byte_address) {
  if (!sendable(byte_address)) return fail(ScheduleContext::send_instruction_operand);
  return encode_send(words - 1, HOST_DIRECTION, static_cast<std::uint32_t>(byte_address / 4));
}

bool ends_with_return(std::span<const Word> operation) {
  return !operation.empty() && operation.back() == RETURN_WORD;
}

void append_prologue(std::vector<Word>& words, std::uint32_t mux, Word entry_sync) {
  words.push_back(load_scratch(mux));
  words.push_back(encoding::put_special_from_m8(HOST_MUX_SPECIAL));
  words.push_back(entry_sync);
}

void append_epilogue(std::vector<Word>& words) {
  append_local_host_completion(words);
  words.push_back(RETURN_WORD);
}

// The bit of the xreq packet that names a target tile: two per row of 64 tile numbers, told
// apart by tile bit 1.
constexpr std::uint32_t xreq_bitmap_index(std::uint16_t target_physical_tile) noexcept {
  return 2 * (std::uint32_t{target_physical_tile} >> 6) + ((target_physical_tile >> 1) & 1u);
}

std::array<Word, 2> xreq_bitmap(std::uint32_t index) {
  std::array<Word, 2> bitmap{0, 0};
  if (index < XREQ_WORD0_INDICES) {
    bitmap[0] = Word{1} << index;
  } else {
    bitmap[1] = Word{1} << (index - XREQ_WORD0_INDICES);
  }
  return bitmap;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const TileToHostProgram& program) {
  out << "TileToHostProgram { instructions: ";
  detail::write_list(out, program.instructions) << ", packet_words: ";
  return detail::write_list(out, program.packet_words) << " }";
}

std::string to_string(const TileToHostProgram& program) {
  return detail::debug_text(program);
}

// ---- Wrappers -------------------------------------------------------------------------------

Result<std::vector<Word>> wrap_host_operation(std::uint16_t physical_tile,
                                              std::span<const Word> operation, Word entry_sync) {
  if (!ends_with_return(operation)) return fail(ScheduleContext::host_target_operation_return);
  const Result<std::uint32_t> mux = host_mux_for_tile(physical_tile);
  if (!mux) return fail(mux.error());

  const std::span<const Word> body = operation.first(operation.size() - 1);
  std::vector<Word> words;
  words.reserve(body.size() + WRAPPER_WORDS);
  append_prologue(words, *mux, entry_sync);
  words.insert(words.end(), body.begin(), body.end());
  append_epilogue(words);
  return words;
}

Result<std::vector<Word>> wrap_host_xreq_operation(std::uint16_t physical_tile,
                                                   std::span<const Word> operation) {
  return wrap_host_operation(physical_tile, operation, SYNC_HOST_INSTRUCTION);
}

Result<std::vector<Word>> wrap_host_target_operation(std::uint16_t physical_tile,
                                                     std::span<const Word> operation) {
  return wrap_host_operation(physical_tile, operation, SYNC_ALL_INSTRUCTION);
}

Result<std::vector<Word>> wrap_combined_host_operation(std::uint16_t physical_tile,
                                                       std::span<const Word> operation,
                                                       std::uint32_t xreq_packet_address) {
  // The body's first two words set up special register 166; the xreq packet goes out after them
  // and before the program's own sends.
  constexpr std::size_t PREFIX_WORDS = 2;
  if (!ends_with_return(operation)) return fail(ScheduleContext::local_host_operation_return);
  const std::span<const Word> body = operation.first(operation.size() - 1);
  if (body.size() < PREFIX_WORDS || xreq_packet_address % PACKET_ALIGNMENT != 0) {
    return fail(ScheduleContext::local_host_operation_prefix);
  }
  const Result<std::uint32_t> mux = host_mux_for_tile(physical_tile);
  if (!mux) return fail(mux.error());
  const Result<Word> xreq_send = host_send(HEADER_WORDS, xreq_packet_address);
  if (!xreq_send) return fail(xreq_send.error());

  std::vector<Word> words;
  words.reserve(body.size() + 1 + WRAPPER_WORDS);
  append_prologue(words, *mux, SYNC_HOST_INSTRUCTION);
  words.insert(words.end(), body.begin(), body.begin() + PREFIX_WORDS);
  words.push_back(*xreq_send);
  words.insert(words.end(), body.begin() + PREFIX_WORDS, body.end());
  append_epilogue(words);
  return words;
}

// ---- Host-to-tile and command-read programs -------------------------------------------------

void append_local_host_completion(std::vector<Word>& instructions) {
  instructions.push_back(SYNC_ALL_INSTRUCTION);
  instructions.push_back(load_scratch(HOST_MUX_IDLE));
  instructions.push_back(encoding::put_special_from_m8(HOST_MUX_SPECIAL));
}

Result<TileToHostProgram> assemble_host_to_tile_target_program(std::uint16_t physical_tile,
                                                               std::uint32_t tile_address,
                                                               std::uint32_t host_offset,
                                                               std::uint32_t bytes,
                                                               std::uint32_t packet_address) {
  // The first word carries the length in words in a 20-bit immediate. A plan that succeeds never
  // comes near it (its chunks start inside a 16 KiB window), so this is tested before planning.
  if (!encoding::SETZI_IMMEDIATE.fits(bytes / 4)) return fail(ExchangeError::host_packet());
  // The plan's refusal comes first; the plan itself is cut only for a program that succeeds.
  if (const auto shape =
          detail::host_to_tile_shape(physical_tile, tile_address, host_offset, bytes);
      !shape) {
    return fail(shape.error());
  }
  if (packet_address % PACKET_ALIGNMENT != 0) return fail(ExchangeError::host_packet());
  const Result<Word> first_send = host_send(HEADER_WORDS, packet_address);
  if (!first_send) return fail(first_send.error());
  const Result<std::vector<HostTransferChunk>> chunks =
      plan_host_to_tile(physical_tile, tile_address, host_offset, bytes);
  if (!chunks) return fail(chunks.error());

  // One stream: each further header is sent from where the previous send left off.
  const std::size_t count = chunks->size();
  TileToHostProgram program;
  program.instructions.reserve(count + 4);
  program.instructions.push_back(load_scratch(bytes / 4));
  program.instructions.push_back(encoding::put_special_from_m8(TRANSFER_SPECIAL));
  program.instructions.push_back(*first_send);
  program.instructions.insert(program.instructions.end(), count - 1,
                              encoding::send_off(HEADER_WORDS - 1, HOST_DIRECTION, 0));
  program.instructions.push_back(TARGET_PROGRAM_SYNC);
  program.instructions.push_back(RETURN_WORD);

  // Only the last header ends the stream.
  program.packet_words.reserve(HEADER_WORDS * count);
  for (std::size_t i = 0; i < count; ++i) {
    const HostPacketHeader& header = (*chunks)[i].header;
    const bool last = i + 1 == count;
    program.packet_words.push_back(last ? header.word0
                                        : header.word0 & ~HOST_TO_TILE_STREAM_END_BITS);
    program.packet_words.push_back(header.word1);
  }
  return program;
}

Result<TileToHostProgram> assemble_host_command_read_program(std::uint32_t packet_address,
                                                             std::uint32_t destination_address,
                                                             std::uint32_t host_offset) {
  if (packet_address % PACKET_ALIGNMENT != 0) return fail(ExchangeError::host_packet());
  const Result<HostPacketHeader> request =
      host_to_tile_packet(COMMAND_TILE, destination_address, host_offset, COMMAND_READ_BYTES);
  if (!request) return fail(request.error());
  const Result<std::uint32_t> mux = host_mux_for_tile(COMMAND_TILE);
  if (!mux) return fail(mux.error());
  // The xreq packet naming tile 0 lies at packet_address, the request header right after it.
  const Result<Word> xreq_send = host_send(HEADER_WORDS, packet_address);
  if (!xreq_send) return fail(xreq_send.error());
  const Result<Word> request_send =
      host_send(HEADER_WORDS, std::uint64_t{packet_address} + HEADER_BYTES);
  if (!request_send) return fail(request_send.error());
  const Result<Word> forward_send = host_send(COMMAND_READ_BYTES / 4, destination_address);
  if (!forward_send) return fail(forward_send.error());

  TileToHostProgram program;
  program.instructions.reserve(COMMAND_READ_WORDS);
  append_prologue(program.instructions, *mux, SYNC_HOST_INSTRUCTION);
  program.instructions.push_back(load_scratch(1));
  program.instructions.push_back(encoding::put_special_from_m8(TRANSFER_SPECIAL));
  program.instructions.push_back(*xreq_send);
  program.instructions.push_back(*request_send);
  program.instructions.push_back(TARGET_PROGRAM_SYNC);
  append_local_host_completion(program.instructions);
  program.instructions.push_back(ROW_ENTRY_WORD);
  program.instructions.push_back(COMMAND_READ_WAIT);
  program.instructions.push_back(*forward_send);
  program.instructions.push_back(RETURN_WORD);

  const std::array<Word, 2> xreq = xreq_bitmap(xreq_bitmap_index(COMMAND_TILE));
  program.packet_words.reserve(2 * HEADER_WORDS);
  program.packet_words.assign(xreq.begin(), xreq.end());
  program.packet_words.push_back(request->word0);
  program.packet_words.push_back(request->word1);
  return program;
}

// ---- Tile-to-host and xreq programs ---------------------------------------------------------

Result<TileToHostProgram> assemble_host_xreq_program(std::uint16_t target_physical_tile,
                                                     std::uint32_t packet_address) {
  if (const Status valid = validate_host_tile(target_physical_tile); !valid) {
    return fail(valid.error());
  }
  const std::uint32_t index = xreq_bitmap_index(target_physical_tile);
  if (index >= XREQ_INDICES) return fail(ExchangeError::host_packet());
  if (packet_address % PACKET_ALIGNMENT != 0) return fail(ExchangeError::host_packet());
  const Result<Word> send = host_send(HEADER_WORDS, packet_address);
  if (!send) return fail(send.error());
  const std::array<Word, 2> bitmap = xreq_bitmap(index);
  return TileToHostProgram{{*send, RETURN_WORD}, {bitmap.begin(), bitmap.end()}};
}

Result<TileToHostProgram> assemble_tile_to_host_target_program(
    std::uint16_t physical_tile, std::uint32_t tile_address, std::uint32_t host_offset,
    std::uint32_t bytes, std::uint32_t packet_address, std::uint32_t command_address) {
  // Every test is made from the plan's shape before the plan is cut, in the order the program
  // makes them, so that a refusal costs no more for a long transfer than for a short one. A
  // program that succeeds sends from below 0x100000 only, so its plan is short.
  const Result<detail::HostTransferShape> shape =
      detail::tile_to_host_shape(physical_tile, tile_address, host_offset, bytes);
  if (!shape) return fail(shape.error());
  if (packet_address % PACKET_ALIGNMENT != 0) return fail(ExchangeError::host_packet());
  // The close packet follows the headers in the packet area.
  const std::uint64_t close_address =
      std::uint64_t{packet_address} + std::uint64_t{HEADER_BYTES} * shape->chunks;
  if (close_address > UINT32_MAX) return fail(ExchangeError::host_packet());
  const Result<HostPacketHeader> close = zero_byte_read_packet(physical_tile, command_address);
  if (!close) return fail(close.error());
  // Every header lies below the close packet and every payload below the last one, so the sends
  // below refuse an operand exactly when one of these two is out of reach.
  if (!sendable(close_address) || !sendable(std::uint64_t{tile_address} + shape->last_start)) {
    return fail(ScheduleContext::send_instruction_operand);
  }

  const Result<std::vector<HostTransferChunk>> chunks =
      plan_tile_to_host(physical_tile, tile_address, host_offset, bytes);
  if (!chunks) return fail(chunks.error());
  Result<std::vector<Word>> instructions = tile_to_host_target_instructions(
      *chunks, packet_address, static_cast<std::uint32_t>(close_address));
  if (!instructions) return fail(instructions.error());

  TileToHostProgram program{std::move(*instructions), {}};
  program.packet_words.reserve(HEADER_WORDS * (chunks->size() + 1));
  for (const HostTransferChunk& chunk : *chunks) {
    program.packet_words.push_back(chunk.header.word0);
    program.packet_words.push_back(chunk.header.word1);
  }
  program.packet_words.push_back(close->word0);
  program.packet_words.push_back(close->word1);
  return program;
}

Result<std::vector<Word>> tile_to_host_target_instructions(
    std::span<const HostTransferChunk> chunks, std::uint32_t packet_address,
    std::uint32_t close_address) {
  if (chunks.empty() || packet_address % PACKET_ALIGNMENT != 0) {
    return fail(ExchangeError::host_packet());
  }
  std::vector<Word> instructions;
  instructions.reserve(2 * chunks.size() + 6);
  instructions.push_back(load_scratch(1));
  instructions.push_back(encoding::put_special_from_m8(TRANSFER_SPECIAL));
  // A header send then a payload send per packet, back to back.
  std::uint64_t header_address = packet_address;
  for (const HostTransferChunk& chunk : chunks) {
    const Result<Word> header_send = host_send(HEADER_WORDS, header_address);
    if (!header_send) return fail(header_send.error());
    const Result<Word> payload_send = host_send(chunk.bytes / 4, chunk.tile_address);
    if (!payload_send) return fail(payload_send.error());
    instructions.push_back(*header_send);
    instructions.push_back(*payload_send);
    header_address += HEADER_BYTES;
  }
  const Result<Word> close_send = host_send(HEADER_WORDS, close_address);
  if (!close_send) return fail(close_send.error());
  instructions.push_back(encoding::delay(1));
  instructions.push_back(*close_send);
  instructions.push_back(TARGET_PROGRAM_SYNC);
  instructions.push_back(RETURN_WORD);
  return instructions;
}

}  // namespace corvex
