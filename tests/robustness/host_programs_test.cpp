// Randomized robustness of the host programs: the wrappers of a host operation, the host-to-tile,
// command-read, tile-to-host and xreq programs, and the tile-to-host instruction builder.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "corvex/host_packets.hpp"
#include "corvex/host_programs.hpp"
#include "host_packet_model.hpp"
#include "support.hpp"
#include "word_reader.hpp"

namespace corvex::robustness {
namespace {

// ---- Host operation wrappers ----------------------------------------------------------------

// A wrapped operation: the prologue that loads the tile's host multiplexer and gives the entry
// sync, the body (with the send of the xreq packet after its first two words, when given), and
// the fixed epilogue.
void expect_wrapped(std::span<const Word> words, std::uint16_t tile, std::span<const Word> body,
                    Word entry_sync, std::optional<std::uint32_t> xreq_packet_address,
                    const Call& call) {
  // The combined wrapper adds one send word for the xreq packet.
  const std::size_t extra = xreq_packet_address ? 1 : 0;
  // Seven fixed words surround the body: three of prologue, three of local completion, and the
  // return word.
  ASSERT_EQ(words.size(), body.size() + 7 + extra) << call << words_text(words);
  // The prologue's setzi carries 8 and the same multiplexer value that host_mux_for_tile gives:
  // 0x600 plus tile bits 0 and 2-5.
  expect_setzi(words[0], 8, 0x600 + (tile & 0x3D), call, "prologue setzi");
  expect_put_special(words[1], 160, call, "prologue put");
  EXPECT_EQ(Hex{words[2]}, Hex{entry_sync}) << call;
  // With the xreq send, only the first two body words come before it; otherwise the whole body
  // runs from word 3.
  const std::size_t prefix = extra != 0 ? 2 : body.size();
  expect_words(words.subspan(3, prefix), body.first(prefix), call, "body");
  if (xreq_packet_address) {
    // Word 5 follows the three prologue words and the first two body words. It sends two words
    // from the packet address.
    expect_host_send(words[5], 2, *xreq_packet_address, call, "xreq send");
    expect_words(words.subspan(6, body.size() - 2), body.subspan(2), call, "rest of the body");
  }
  // The completion is the three words just before the final return.
  expect_local_completion(words.subspan(words.size() - 4, 3), call);
  EXPECT_EQ(Hex{words.back()}, Hex{RETURN_WORD}) << call;
}

TEST(Robustness, HostWrappers) {
  run([](Gen& g) {
    const std::uint16_t tile = g.host_tile();
    // The operation may or may not end in the return word; `before` keeps a copy to show that the
    // wrappers leave it untouched.
    const std::vector<Word> operation = g.operation();
    const std::vector<Word> before = operation;
    const bool returns = !operation.empty() && operation.back() == RETURN_WORD;
    // The body drops the return word. When there is none, the call must be refused, and the body
    // is never used.
    const std::span<const Word> body =
        returns ? std::span(operation).first(operation.size() - 1) : std::span<const Word>{};
    {
      const Word entry_sync = g.word();
      // A missing return word is listed before an out-of-range tile.
      const auto refusal = first_refusal(
          {{!returns, schedule(C::host_target_operation_return)}, {tile > 4095, HOST_PACKET}});
      // The three wrappers differ only in their entry sync: the caller's, SYNC_HOST_INSTRUCTION,
      // and SYNC_ALL_INSTRUCTION.
      const struct {
        const char* name;
        Result<std::vector<Word>> got;
        Word sync;
      } wrapped[] = {
          {"wrap_host_operation", counted(wrap_host_operation(tile, operation, entry_sync)),
           entry_sync},
          {"wrap_host_xreq_operation", counted(wrap_host_xreq_operation(tile, operation)),
           SYNC_HOST_INSTRUCTION},
          {"wrap_host_target_operation", counted(wrap_host_target_operation(tile, operation)),
           SYNC_ALL_INSTRUCTION},
      };
      // All three share one expected refusal and the same layout, with no xreq send.
      for (const auto& [name, got, sync] : wrapped) {
        const Call call = call_with(name, before, tile, sync);
        if (expect_outcome(got, refusal, call)) {
          expect_wrapped(*got, tile, body, sync, std::nullopt, call);
        }
      }
    }
    {
      const std::uint32_t address = g.packet_address();
      const Call call = call_with("wrap_combined_host_operation", before, tile, address);
      const Result<std::vector<Word>> got =
          counted(wrap_combined_host_operation(tile, operation, address));
      // The xreq send sits after the first two body words, so the body needs at least two words
      // and the packet address must be 8-byte aligned. 0x100000 bounds a send's address.
      const auto refusal = first_refusal(
          {{!returns, schedule(C::local_host_operation_return)},
           {body.size() < 2 || address % 8 != 0, schedule(C::local_host_operation_prefix)},
           {tile > 4095, HOST_PACKET},
           {address >= 0x100000, schedule(C::send_instruction_operand)}});
      if (expect_outcome(got, refusal, call)) {
        expect_wrapped(*got, tile, body, SYNC_HOST_INSTRUCTION, address, call);
      }
    }
    // No wrapper may change the operation it was given.
    expect_words(operation, before, call_with("wrappers", before, tile), "operation changed");
  });
}

// ---- Host programs --------------------------------------------------------------------------

TEST(Robustness, HostToTileAndCommandReadPrograms) {
  run([](Gen& g) {
    {
      const std::vector<Word> before = g.words(8);
      std::vector<Word> instructions = before;
      append_local_host_completion(instructions);
      // The call returns nothing that could pass through counted, so it is counted by hand.
      ++random_calls;
      const Call call = call_with("append_local_host_completion", before);
      // Exactly three words are appended, and the original words stay in front.
      ASSERT_EQ(instructions.size(), before.size() + 3) << call;
      expect_words(std::span(instructions).first(before.size()), before, call, "words before");
      expect_local_completion(std::span(instructions).last(3), call);
    }
    {
      const std::uint16_t tile = g.host_tile();
      const std::uint32_t tile_address = g.window_address();
      const std::uint32_t host_offset = g.host_offset();
      const std::uint32_t bytes = g.transfer_bytes(UINT32_MAX);
      const std::uint32_t packet_address = g.packet_address();
      const Call call = call_of("assemble_host_to_tile_target_program", tile, tile_address,
                                host_offset, bytes, packet_address);
      const Result<TileToHostProgram> got = counted(assemble_host_to_tile_target_program(
          tile, tile_address, host_offset, bytes, packet_address));
      // The library's own planner is the reference: the program must have one header send per
      // planned chunk.
      const auto plan = plan_host_to_tile(tile, tile_address, host_offset, bytes);
      // bytes / 4 goes into setzi's 20-bit immediate, so 0x400000 bytes (2^20 words) cannot fit,
      // while 0x3FFFFC bytes give 0xFFFFF.
      const auto refusal =
          first_refusal({{bytes >= 0x400000 || !plan, HOST_PACKET},
                         {packet_address % 8 != 0, HOST_PACKET},
                         {packet_address >= 0x100000, schedule(C::send_instruction_operand)}});
      if (expect_outcome(got, refusal, call)) {
        const std::vector<Word>& words = got->instructions;
        const std::size_t n = plan->size();
        // The n + 4 words are the length setzi and put, the first header send, n - 1 further
        // sends, the fixed word 0x41800000, and the return.
        ASSERT_EQ(words.size(), n + 4) << call << words_text(words);
        expect_setzi(words[0], 8, bytes / 4, call, "length setzi");
        expect_put_special(words[1], 166, call, "length put");
        expect_host_send(words[2], 2, packet_address, call, "first header send");
        for (std::size_t i = 3; i < n + 2; ++i) {
          // Every later header send is the same send_off word, with operands 1, 3 and 0.
          expect_send(words[i], K::send_off, 1, 3, 0, call, "further header send");
        }
        EXPECT_EQ(Hex{words[n + 2]}, Hex{0x41800000}) << call;
        EXPECT_EQ(Hex{words[n + 3]}, Hex{RETURN_WORD}) << call;
        // There are two header words per chunk, in plan order.
        ASSERT_EQ(got->packet_words.size(), 2 * n) << call;
        for (std::size_t i = 0; i < n; ++i) {
          const HostTransferChunk& chunk = (*plan)[i];
          // Only the last header carries the stream-end pattern, unlike the plan's own headers.
          expect_host_to_tile_header({got->packet_words[2 * i], got->packet_words[2 * i + 1]}, tile,
                                     chunk.tile_address, chunk.host_offset, chunk.bytes, i + 1 == n,
                                     call);
        }
        EXPECT_TRUE(to_string(*got).starts_with("TileToHostProgram { instructions: [")) << call;
      }
    }
    {
      const std::uint32_t packet_address = g.packet_address();
      const std::uint32_t destination = g.window_address();
      const std::uint32_t host_offset = g.host_offset();
      const Call call =
          call_of("assemble_host_command_read_program", packet_address, destination, host_offset);
      const Result<TileToHostProgram> got =
          counted(assemble_host_command_read_program(packet_address, destination, host_offset));
      // The request send reads from packet_address + 8, so 0xFFFF8 is the first aligned address
      // whose second send reaches 0x100000. The 4 forwarded bytes must form one encodable Short
      // packet.
      const auto refusal =
          first_refusal({{packet_address % 8 != 0, HOST_PACKET},
                         {!window_slot(destination) || !encodable(host_offset, 4), HOST_PACKET},
                         {packet_address >= 0xFFFF8, schedule(C::send_instruction_operand)}});
      if (expect_outcome(got, refusal, call)) {
        const std::vector<Word>& words = got->instructions;
        ASSERT_EQ(words.size(), 15u) << call;
        // 0x600 is the multiplexer value of tile 0, the tile that the request header names.
        expect_setzi(words[0], 8, 0x600, call, "mux setzi");
        expect_put_special(words[1], 160, call, "mux put");
        EXPECT_EQ(Hex{words[2]}, Hex{SYNC_HOST_INSTRUCTION}) << call;
        expect_setzi(words[3], 8, 1, call, "length setzi");
        expect_put_special(words[4], 166, call, "length put");
        expect_host_send(words[5], 2, packet_address, call, "xreq send");
        expect_host_send(words[6], 2, packet_address + 8, call, "request send");
        EXPECT_EQ(Hex{words[7]}, Hex{0x41800000}) << call;
        // Words 8 to 10 are the local completion, followed by a fixed row entry word.
        expect_local_completion(std::span(words).subspan(8, 3), call);
        EXPECT_EQ(Hex{words[11]}, Hex{ROW_ENTRY_WORD}) << call;
        // A delay of 72 comes before one word is forwarded to the destination slot.
        expect_instruction(words[12], instruction(K::delay, {72}), call, "forward delay");
        expect_host_send(words[13], 1, destination, call, "forward send");
        EXPECT_EQ(Hex{words[14]}, Hex{RETURN_WORD}) << call;
        ASSERT_EQ(got->packet_words.size(), 4u) << call;
        // Words 0 and 1 read as an xreq bitmap with only bit 0 set, the bit of tile 0. They are
        // followed by a stream-end header of tile 0 for 4 bytes.
        EXPECT_EQ(got->packet_words[0], 1u) << call;
        EXPECT_EQ(got->packet_words[1], 0u) << call;
        expect_host_to_tile_header({got->packet_words[2], got->packet_words[3]}, 0, destination,
                                   host_offset, 4, true, call);
      }
    }
  });
}

// How the tile-to-host program's instructions refuse their arguments.
std::optional<ExchangeError> target_instructions_refusal(std::span<const HostTransferChunk> chunks,
                                                         std::uint32_t packet_address,
                                                         std::uint32_t close_address) {
  // Empty chunk lists and unaligned packet addresses are checked first, and refused with
  // HOST_PACKET.
  if (chunks.empty() || packet_address % 8 != 0) return HOST_PACKET;
  // Every send takes a byte address below 0x100000.
  const auto beyond_send = [](std::uint64_t byte_address) { return byte_address >= 0x100000; };
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    // A payload send carries 1 to 64 words. 256 bytes pass, 260 bytes are refused, and 3 bytes
    // round down to 0 words and are refused.
    const std::uint32_t words = chunks[i].bytes / 4;
    // Chunk i's header sits at packet_address + 8i, summed in 64 bits so it cannot wrap.
    if (beyond_send(packet_address + 8 * std::uint64_t{i}) || words == 0 || words > 64 ||
        beyond_send(chunks[i].tile_address)) {
      return schedule(C::send_instruction_operand);
    }
  }
  // The close send is checked only after every chunk passes.
  if (beyond_send(close_address)) return schedule(C::send_instruction_operand);
  return std::nullopt;
}

// Two words of setup, a header send and a payload send per chunk, a delay, the close send, the
// target program sync and the return word.
void expect_target_instructions(std::span<const Word> words,
                                std::span<const HostTransferChunk> chunks,
                                std::uint32_t packet_address, std::uint32_t close_address,
                                const Call& call) {
  const std::size_t n = chunks.size();
  // The 2n + 6 words are two of setup, a header send and a payload send per chunk, then the delay,
  // the close send, the fixed word 0x41800000, and the return.
  ASSERT_EQ(words.size(), 2 * n + 6) << call << words_text(words);
  expect_setzi(words[0], 8, 1, call, "setzi");
  expect_put_special(words[1], 166, call, "put");
  for (std::size_t i = 0; i < n; ++i) {
    expect_host_send(words[2 + 2 * i], 2, packet_address + 8 * i, call, "header send");
    expect_host_send(words[3 + 2 * i], chunks[i].bytes / 4, chunks[i].tile_address, call,
                     "payload send");
  }
  // Only the delay's kind is checked, not its length.
  EXPECT_TRUE(decodes_to(K::delay)(words[2 * n + 2])) << call;
  expect_host_send(words[2 * n + 3], 2, close_address, call, "close send");
  EXPECT_EQ(Hex{words[2 * n + 4]}, Hex{0x41800000}) << call;
  EXPECT_EQ(Hex{words[2 * n + 5]}, Hex{RETURN_WORD}) << call;
}

TEST(Robustness, TileToHostAndXreqPrograms) {
  run([](Gen& g) {
    {
      const std::uint16_t tile = g.host_tile();
      const std::uint32_t packet_address = g.packet_address();
      const Call call = call_of("assemble_host_xreq_program", tile, packet_address);
      const Result<TileToHostProgram> got =
          counted(assemble_host_xreq_program(tile, packet_address));
      // The packet's 56 bits name tiles below 1792.
      const std::uint32_t index = 2 * (tile >> 6) + ((tile >> 1) & 1);
      const auto refusal =
          first_refusal({{tile > 4095 || index >= 56 || packet_address % 8 != 0, HOST_PACKET},
                         {packet_address >= 0x100000, schedule(C::send_instruction_operand)}});
      if (expect_outcome(got, refusal, call)) {
        ASSERT_EQ(got->instructions.size(), 2u) << call;
        expect_host_send(got->instructions[0], 2, packet_address, call, "xreq send");
        EXPECT_EQ(Hex{got->instructions[1]}, Hex{RETURN_WORD}) << call;
        ASSERT_EQ(got->packet_words.size(), 2u) << call;
        // Word 0 holds the low 24 bits of the bitmap, and word 1 holds the rest, shifted above
        // them.
        const std::uint64_t bitmap =
            (std::uint64_t{got->packet_words[1]} << 24) | got->packet_words[0];
        EXPECT_EQ(got->packet_words[0] >> 24, 0u) << call;
        // Exactly the tile's own bit is set.
        EXPECT_EQ(bitmap, index < 56 ? std::uint64_t{1} << index : 0) << call;
      }
    }
    {
      const std::uint16_t tile = g.host_tile();
      // In half the runs the tile address is any 32-bit value rather than a window slot.
      const std::uint32_t tile_address = g.one_in(2) ? g.window_address() : g.u32();
      const std::uint32_t host_offset = g.host_offset();
      const std::uint32_t bytes = g.transfer_bytes(TILE_TO_HOST_TRIED_BYTES);
      const std::uint32_t packet_address = g.packet_address();
      const std::uint32_t command_address = g.window_address();
      const Call call = call_of("assemble_tile_to_host_target_program", tile, tile_address,
                                host_offset, bytes, packet_address, command_address);
      const Result<TileToHostProgram> got = counted(assemble_tile_to_host_target_program(
          tile, tile_address, host_offset, bytes, packet_address, command_address));
      const auto plan = plan_tile_to_host(tile, tile_address, host_offset, bytes);
      // The close header follows the n chunk headers. Computed in 64 bits, an address past
      // UINT32_MAX is refused below.
      const std::uint64_t close_address =
          plan ? packet_address + 8 * std::uint64_t{plan->size()} : 0;
      std::optional<ExchangeError> refusal;
      if (!plan) {
        // A refused plan passes its error through unchanged.
        refusal = plan.error();
      } else {
        refusal =
            first_refusal({{packet_address % 8 != 0 || close_address > UINT32_MAX, HOST_PACKET},
                           {tile > 2047 || !window_slot(command_address), HOST_PACKET}});
        // Instruction-level limits are checked only once the packet layout and the command slot
        // are acceptable.
        if (!refusal) {
          refusal = target_instructions_refusal(*plan, packet_address,
                                                static_cast<std::uint32_t>(close_address));
        }
      }
      if (expect_outcome(got, refusal, call)) {
        const std::size_t n = plan->size();
        expect_target_instructions(got->instructions, *plan, packet_address,
                                   static_cast<std::uint32_t>(close_address), call);
        // The packet words are n tile-to-host headers, then the zero-byte read header aimed at the
        // command slot.
        ASSERT_EQ(got->packet_words.size(), 2 * n + 2) << call;
        for (std::size_t i = 0; i < n; ++i) {
          expect_tile_to_host_header({got->packet_words[2 * i], got->packet_words[2 * i + 1]}, tile,
                                     (*plan)[i].host_offset, (*plan)[i].bytes, call);
        }
        expect_zero_byte_read_header({got->packet_words[2 * n], got->packet_words[2 * n + 1]}, tile,
                                     command_address, call);
      }
    }
    {
      // The instruction builder on its own, with chunks of a plan or made up.
      std::vector<HostTransferChunk> chunks;
      // Half the runs plan for tile 0 from 0x50000 or from 0xFFF00, where payload addresses near
      // 0x100000. A refused plan leaves the list empty.
      if (g.one_in(2)) {
        chunks =
            plan_tile_to_host(0, g.u32({0x50000, 0xFFF00}), g.host_offset(), g.transfer_bytes(4096))
                .value_or(chunks);
      } else {
        chunks.resize(g.below(5));
        for (HostTransferChunk& chunk : chunks) {
          // Made-up chunks lie on either side of the 0x100000 send limit and include sizes of 0
          // bytes, 3 bytes, 64 words and 65 words; their headers stay empty.
          chunk = {g.u32({0xFFFFC, 0x100000}), g.u32(), g.u32({0, 3, 4, 256, 260}), {}};
        }
      }
      const std::uint32_t packet_address = g.packet_address();
      // The close address is drawn on its own, so it need not follow the headers.
      const std::uint32_t close_address = g.packet_address();
      const Call call =
          call_of("tile_to_host_target_instructions", chunks.size(), packet_address, close_address);
      const Result<std::vector<Word>> got =
          counted(tile_to_host_target_instructions(chunks, packet_address, close_address));
      // The builder must refuse exactly where the model refuses, with the same error.
      if (expect_outcome(got, target_instructions_refusal(chunks, packet_address, close_address),
                         call)) {
        expect_target_instructions(*got, chunks, packet_address, close_address, call);
      }
    }
  });
}

}  // namespace
}  // namespace corvex::robustness
