// Host programs: the operation wrappers, the host-to-tile, command-read, tile-to-host and xreq
// programs (golden cases in tests/golden/host_programs.txt), with the order in which each refuses
// its inputs.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "corvex/host_programs.hpp"
#include "golden.hpp"
#include "host_test_support.hpp"

namespace corvex {
namespace {

using host_test::HOST_PACKET;
using Words = std::vector<Word>;

// RETURN_WORD is the word that prints as 1134559232 (0x43A00000) in the debug text below.
constexpr Word RET = RETURN_WORD;

// ---- Golden cases ---------------------------------------------------------------------------

Result<golden::Outputs> words(const Result<Words>& got) {
  // A refusal passes through unchanged. Otherwise the words form one instruction section named
  // "words", whose comments the golden check compares with their disassembly.
  if (!got) return std::unexpected(got.error());
  return golden::Outputs{{"words", false, *got}};
}

Result<golden::Outputs> program(const Result<TileToHostProgram>& got) {
  // Two sections, in this order: instructions, then the packet words as data. The golden file must
  // name them "instructions" and "packet words".
  if (!got) return std::unexpected(got.error());
  return golden::Outputs{{"instructions", false, got->instructions},
                         {"packet words", true, got->packet_words}};
}

template <class... P>
golden::Runner program_of(Result<TileToHostProgram> (*assemble)(P...)) {
  // golden::invoke reads the case's arguments by assemble's parameter types before calling it.
  return [assemble](golden::Arguments& a) { return program(golden::invoke(assemble, a)); };
}

// Every call of the golden file: the wrappers take the operation's words as a list.
const golden::Runners HOST_PROGRAMS{
    {"wrap_host_operation",
     [](golden::Arguments& a) {
       // The operation's body comes from a list argument, while the tile and the last argument are
       // plain numbers.
       return words(
           wrap_host_operation(a.number<std::uint16_t>(0), a.list<Word>(1), a.number<Word>(2)));
     }},
    {"wrap_host_xreq_operation",
     [](golden::Arguments& a) {
       return words(wrap_host_xreq_operation(a.number<std::uint16_t>(0), a.list<Word>(1)));
     }},
    {"wrap_host_target_operation",
     [](golden::Arguments& a) {
       return words(wrap_host_target_operation(a.number<std::uint16_t>(0), a.list<Word>(1)));
     }},
    {"wrap_combined_host_operation",
     [](golden::Arguments& a) {
       return words(wrap_combined_host_operation(a.number<std::uint16_t>(0), a.list<Word>(1),
                                                 a.number<std::uint32_t>(2)));
     }},
    {"append_local_host_completion",
     [](golden::Arguments& a) {
       // append_local_host_completion extends its vector in place, so the list is copied out first
       // and the runner returns the vector after the call.
       Words instructions = a.list<Word>(0);
       append_local_host_completion(instructions);
       return words(instructions);
     }},
    {"assemble_host_to_tile_target_program", program_of(&assemble_host_to_tile_target_program)},
    {"assemble_host_command_read_program", program_of(&assemble_host_command_read_program)},
    {"assemble_tile_to_host_target_program", program_of(&assemble_tile_to_host_target_program)},
    {"assemble_host_xreq_program", program_of(&assemble_host_xreq_program)},
    {"tile_to_host_target_instructions",
     [](golden::Arguments& a) {
       // The chunks as one list of five numbers each: tile address, host offset, bytes and the
       // header's two words.
       const std::vector<std::uint32_t> numbers = a.list<std::uint32_t>(0);
       // The note is attached to argument 0, but the loop still builds every complete chunk and
       // drops up to four trailing numbers. For example, 7 numbers give one chunk and this note.
       if (numbers.size() % 5 != 0) a.note(0, "should hold five numbers a chunk");
       std::vector<HostTransferChunk> chunks;
       for (std::size_t i = 0; i + 5 <= numbers.size(); i += 5) {
         // The five numbers map, in order, to tile address, host offset, bytes, header word0 and
         // header word1.
         chunks.push_back(
             {numbers[i], numbers[i + 1], numbers[i + 2], {numbers[i + 3], numbers[i + 4]}});
       }
       return words(tile_to_host_target_instructions(chunks, a.number<std::uint32_t>(1),
                                                     a.number<std::uint32_t>(2)));
     }},
};

// The wrapped operations and the programs of tests/golden/host_programs.txt.
TEST(HostPrograms, GoldenWords) {
  // Every runner in HOST_PROGRAMS must match a call name in host_programs.txt.
  golden::check_file("host_programs.txt", HOST_PROGRAMS);
}

// ---- Wrappers -------------------------------------------------------------------------------

struct WordsCase {
  const char* name;
  Result<Words> got;
  Result<Words> want;
};

// Each case breaks at least two rules, so the error shows which check comes first. Tile 5000 with
// an empty body gets the return error, not HOST_PACKET, so the body is checked before the tile.
// For the combined wrapper, the order is: the ending return, then the body length and packet
// alignment, then the tile, then the send operand.
TEST(HostWrappers, RefuseInTheirOrder) {
  const Words two_body_words{1, 2, RET};
  // refused gives the Schedule error of the named context.
  const auto target_return = refused(ScheduleContext::host_target_operation_return);
  const auto local_return = refused(ScheduleContext::local_host_operation_return);
  const auto local_prefix = refused(ScheduleContext::local_host_operation_prefix);
  const auto send_operand = refused(ScheduleContext::send_instruction_operand);
  const std::vector<WordsCase> cases{
      {"empty, before the tile", wrap_host_target_operation(5000, Words{}), target_return},
      {"xreq: not ending with return", wrap_host_xreq_operation(0, Words{0x41800000}),
       target_return},
      {"an earlier return does not count", wrap_host_target_operation(0, Words{RET, 0x41800000}),
       target_return},
      {"tile past 4095", wrap_host_target_operation(4096, Words{RET}), HOST_PACKET},
      {"combined: empty, before the prefix", wrap_combined_host_operation(5000, Words{}, 0x50164),
       local_return},
      {"combined: not ending with return",
       wrap_combined_host_operation(0, Words{1, 2, 0x41800000}, 0x50160), local_return},
      {"combined: body too short, before the tile",
       wrap_combined_host_operation(5000, Words{RET}, 0x50160), local_prefix},
      {"combined: packet address not a multiple of 8, before the tile",
       wrap_combined_host_operation(5000, two_body_words, 0x50164), local_prefix},
      {"combined: tile before the send",
       wrap_combined_host_operation(4096, two_body_words, 0x100000), HOST_PACKET},
      {"combined: packet address a send cannot read",
       wrap_combined_host_operation(0, two_body_words, 0x100000), send_operand},
  };
  for (const WordsCase& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// ---- Programs -------------------------------------------------------------------------------

struct ProgramCase {
  const char* name;
  Result<TileToHostProgram> got;
  Result<TileToHostProgram> want;
};

TEST(HostToTileProgram, LargestPlanFitsTheLengthImmediate) {
  // The last chunk of a plan starts inside the 16 KiB window, so no plan passes 0x43E0 bytes:
  // 0x10F8 words, far from the 20-bit limit of the first word.
  const Result<TileToHostProgram> largest =
      assemble_host_to_tile_target_program(0, 0x50000, 0x20, 0x43E0, 0x50000);
  // On a refusal, PrintToString shows the error in the failure message.
  ASSERT_TRUE(largest.has_value()) << testing::PrintToString(largest);
  EXPECT_EQ(largest->instructions.front(), 0x198010F8u);
  // The host offset 0x20 is not a multiple of 64, and this plan gives 18 chunks. The program's
  // instructions number the chunks plus four, and its packet words two per chunk.
  constexpr std::size_t CHUNKS = 18;
  EXPECT_EQ(largest->instructions.size(), CHUNKS + 4);
  EXPECT_EQ(largest->packet_words.size(), 2 * CHUNKS);
}

TEST(HostToTileProgram, RefusesInItsOrder) {
  // Each case breaks the named rule first, so the order is: length, plan, tile, tile window,
  // packet alignment, send reach. A zero-byte plan with an unreachable packet address gives
  // HOST_PACKET rather than the send error.
  const std::vector<ProgramCase> cases{
      // A length in words past 20 bits is refused before planning.
      {"4 MiB", assemble_host_to_tile_target_program(0, 0x50000, 0, 0x400000, 0x50160),
       HOST_PACKET},
      {"just under 4 MiB: the plan refuses it",
       assemble_host_to_tile_target_program(0, 0x50000, 0, 0x3FFFFC, 0x50160), HOST_PACKET},
      {"plan before the packet address",
       assemble_host_to_tile_target_program(0, 0x50000, 0x40, 0, 0x100000), HOST_PACKET},
      {"tile past 4095", assemble_host_to_tile_target_program(4096, 0x50000, 0x40, 0x40, 0x50160),
       HOST_PACKET},
      {"tile address past the window",
       assemble_host_to_tile_target_program(0, 0x54000, 0x40, 0x40, 0x50160), HOST_PACKET},
      {"packet address not a multiple of 8",
       assemble_host_to_tile_target_program(0, 0x50000, 0x40, 0x40, 0x50164), HOST_PACKET},
      {"packet address a send cannot read",
       assemble_host_to_tile_target_program(0, 0x50000, 0x40, 0x40, 0x100000),
       refused(ScheduleContext::send_instruction_operand)},
  };
  for (const ProgramCase& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  // 0xFFFF8 passes as a packet address here, while 0x100000 is refused by the send.
  EXPECT_TRUE(assemble_host_to_tile_target_program(0, 0x50000, 0x40, 0x40, 0xFFFF8).has_value());
}

TEST(CommandReadProgram, RefusesInItsOrder) {
  const auto send_operand = refused(ScheduleContext::send_instruction_operand);
  // The order is: packet alignment, then the zero-byte request (destination 0x50010 is a 16-byte
  // address, refused even with an unreachable packet), then host offset, then sends. 0xFFFF8
  // passes as a packet address, yet the program is refused because the request header's send
  // fails.
  const std::vector<ProgramCase> cases{
      {"packet address not a multiple of 8, before the request",
       assemble_host_command_read_program(0x50164, 0x50010, 2), HOST_PACKET},
      {"request before the sends", assemble_host_command_read_program(0x100000, 0x50010, 0),
       HOST_PACKET},
      {"destination past the window", assemble_host_command_read_program(0x50160, 0x54000, 0),
       HOST_PACKET},
      {"host offset not a multiple of 4", assemble_host_command_read_program(0x50160, 0x50180, 2),
       HOST_PACKET},
      {"host offset past the Short range",
       assemble_host_command_read_program(0x50160, 0x50180, 0x20000000), HOST_PACKET},
      {"packet address a send cannot read",
       assemble_host_command_read_program(0x100000, 0x50180, 0), send_operand},
      {"request header a send cannot read", assemble_host_command_read_program(0xFFFF8, 0x50180, 0),
       send_operand},
  };
  for (const ProgramCase& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(TileToHostProgram, RefusesInItsOrder) {
  const auto send_operand = refused(ScheduleContext::send_instruction_operand);
  // The order is: bytes, packet alignment, packet area end, command alignment (0x50190 is a
  // multiple of 16 but not 32), then the sends for header, payload and close packet. 0xFFFFFFF8 is
  // refused because its close packet would start at 2^32.
  const std::vector<ProgramCase> cases{
      {"no bytes, before the packet address",
       assemble_tile_to_host_target_program(2, 0x50120, 64, 0, 0x50164, 0x501A0), HOST_PACKET},
      {"packet address not a multiple of 8",
       assemble_tile_to_host_target_program(2, 0x50120, 64, 64, 0x50164, 0x501A0), HOST_PACKET},
      // The close packet would lie at 2^32.
      {"packet area past 2^32, before the sends",
       assemble_tile_to_host_target_program(2, 0x50120, 64, 64, 0xFFFFFFF8, 0x501A0), HOST_PACKET},
      {"command address a multiple of 16 only, before the sends",
       assemble_tile_to_host_target_program(2, 0x50120, 64, 64, 0x100000, 0x50190), HOST_PACKET},
      {"header a send cannot read",
       assemble_tile_to_host_target_program(2, 0x50120, 64, 64, 0x100000, 0x501A0), send_operand},
      {"payload a send cannot read",
       assemble_tile_to_host_target_program(2, 0x100000, 64, 64, 0x50160, 0x501A0), send_operand},
      {"close packet a send cannot read",
       assemble_tile_to_host_target_program(2, 0x50120, 64, 64, 0xFFFF8, 0x501A0), send_operand},
      {"tile past the routing bits",
       assemble_tile_to_host_target_program(2048, 0x50120, 64, 64, 0x50160, 0x501A0), HOST_PACKET},
  };
  for (const ProgramCase& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(TileToHostProgram, InstructionsNeedChunksAndAnAlignedPacketArea) {
  const HostTransferChunk chunk{0x50120, 64, 64, {0xA0010000, 0x11}};
  // An empty chunk list and a packet area at 0x50164 are each refused with HOST_PACKET.
  EXPECT_EQ(tile_to_host_target_instructions({}, 0x50160, 0x50168), Result<Words>(HOST_PACKET));
  EXPECT_EQ(tile_to_host_target_instructions({&chunk, 1}, 0x50164, 0x50168),
            Result<Words>(HOST_PACKET));
  // With the aligned area, the instructions of host_programs.txt.
  EXPECT_TRUE(tile_to_host_target_instructions({&chunk, 1}, 0x50160, 0x50168).has_value());
}

TEST(XreqProgram, RefusesInItsOrder) {
  // Tile 1792 with an unreachable bitmap address gives HOST_PACKET rather than the send error, so
  // the bitmap range is checked before the send. Tile 4096 is refused the same way.
  const std::vector<ProgramCase> cases{
      // Tiles from 1792 would need bit 56 or above of the two-word packet.
      {"first tile past the bitmap", assemble_host_xreq_program(1792, 0x50120), HOST_PACKET},
      {"bitmap before the send", assemble_host_xreq_program(1792, 0x100000), HOST_PACKET},
      {"tile 4095", assemble_host_xreq_program(4095, 0x50120), HOST_PACKET},
      {"tile past 4095", assemble_host_xreq_program(4096, 0x100000), HOST_PACKET},
      {"packet address not a multiple of 8", assemble_host_xreq_program(0, 0x50124), HOST_PACKET},
      {"packet address a send cannot read", assemble_host_xreq_program(0, 0x100000),
       refused(ScheduleContext::send_instruction_operand)},
  };
  for (const ProgramCase& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(HostPrograms, DebugText) {
  // Words print in decimal: 0x782A0243 is 2016019011.
  EXPECT_EQ(to_string(TileToHostProgram{{0x782A0243, RET}, {256, 0}}),
            "TileToHostProgram { instructions: [2016019011, 1134559232], packet_words: [256, 0] }");
  EXPECT_EQ(to_string(TileToHostProgram{}),
            "TileToHostProgram { instructions: [], packet_words: [] }");
}

}  // namespace
}  // namespace corvex
