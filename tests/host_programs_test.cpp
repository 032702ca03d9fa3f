// Host programs: the operation wrappers, the host-to-tile, command-read, tile-to-host and xreq
// programs, with the order in which each refuses its inputs.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "corvex/host_programs.hpp"
#include "host_test_support.hpp"

namespace corvex {
namespace {

using host_test::HOST_PACKET;
using host_test::schedule;
using Words = std::vector<Word>;

constexpr Word RET = RETURN_WORD;
// The last four words of every wrapped operation.
constexpr Word EPILOGUE[] = {0x41800007, 0x19800640, 0x438080A0, RET};

Words concat(std::initializer_list<Words> parts) {
  Words words;
  for (const Words& part : parts) words.insert(words.end(), part.begin(), part.end());
  return words;
}

const Words epilogue(std::begin(EPILOGUE), std::end(EPILOGUE));

Result<TileToHostProgram> program(Words instructions, Words packet_words) {
  return TileToHostProgram{std::move(instructions), std::move(packet_words)};
}

// ---- Wrappers -------------------------------------------------------------------------------

struct WordsCase {
  const char* name;
  Result<Words> got;
  Result<Words> want;
};

TEST(HostWrappers, FrameTheBodyWithMuxSyncAndEpilogue) {
  const Words d2h{0x19800001, 0x438080A6, 0x782A02C3, 0x79EA0243,
                  0x40A00001, 0x782A02D3, 0x41800000, RET};
  const Words local{0x19800010, 0x438080A6, 0x782A02D3, 0x41800000, RET};
  const Words two_body_words{1, 2, RET};
  const std::vector<WordsCase> cases{
      {"xreq tile 4", wrap_host_xreq_operation(4, Words{0x782A0243, RET}),
       concat({{0x19800604, 0x438080A0, 0x4180000F, 0x782A0243}, epilogue})},
      {"target tile 260", wrap_host_target_operation(260, d2h),
       concat({{0x19800604, 0x438080A0, 0x41800007}, {d2h.begin(), d2h.end() - 1}, epilogue})},
      {"return word alone", wrap_host_target_operation(2, Words{RET}),
       concat({{0x19800600, 0x438080A0, 0x41800007}, epilogue})},
      {"entry sync copied as given, tile 4095", wrap_host_operation(4095, Words{RET}, 0x12345678),
       concat({{0x1980063D, 0x438080A0, 0x12345678}, epilogue})},
      {"earlier return and sync words are body words",
       wrap_host_target_operation(2, Words{RET, SYNC_HOST_INSTRUCTION, RET}),
       concat({{0x19800600, 0x438080A0, 0x41800007, RET, SYNC_HOST_INSTRUCTION}, epilogue})},
      {"combined: xreq send after the two prefix words",
       wrap_combined_host_operation(0, local, 0x50160),
       concat({{0x19800600, 0x438080A0, 0x4180000F, 0x19800010, 0x438080A6, 0x782A02C3, 0x782A02D3,
                0x41800000},
               epilogue})},
      {"combined: tile 9 changes only the mux word",
       wrap_combined_host_operation(9, local, 0x50160),
       concat({{0x19800609, 0x438080A0, 0x4180000F, 0x19800010, 0x438080A6, 0x782A02C3, 0x782A02D3,
                0x41800000},
               epilogue})},
      // Three words of operation give 3 + 2 + 1 + 4 = 10 words.
      {"combined: body of exactly two words",
       wrap_combined_host_operation(0, two_body_words, 0x50160),
       concat({{0x19800600, 0x438080A0, 0x4180000F, 1, 2, 0x782A02C3}, epilogue})},
      {"combined: last packet address a send can read",
       wrap_combined_host_operation(0, two_body_words, 0xFFFF8),
       concat({{0x19800600, 0x438080A0, 0x4180000F, 1, 2, 0x783FFFF3}, epilogue})},
  };
  for (const WordsCase& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(HostWrappers, RefuseInTheirOrder) {
  const Words two_body_words{1, 2, RET};
  const auto target_return = schedule(ScheduleContext::host_target_operation_return);
  const auto local_return = schedule(ScheduleContext::local_host_operation_return);
  const auto local_prefix = schedule(ScheduleContext::local_host_operation_prefix);
  const auto send_operand = schedule(ScheduleContext::send_instruction_operand);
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

TEST(HostWrappers, LocalCompletionAppendsAfterExistingWords) {
  Words words{1, 2};
  append_local_host_completion(words);
  EXPECT_EQ(words, (Words{1, 2, 0x41800007, 0x19800640, 0x438080A0}));
}

// ---- Programs -------------------------------------------------------------------------------

struct ProgramCase {
  const char* name;
  Result<TileToHostProgram> got;
  Result<TileToHostProgram> want;
};

TEST(HostToTileProgram, SendsTheHeadersAsOneStream) {
  const std::vector<ProgramCase> cases{
      {"one chunk, tile 0x104",
       assemble_host_to_tile_target_program(0x104, 0x50120, 0x40, 0x40, 0x50170),
       program({0x19800010, 0x438080A6, 0x782A02E3, 0x41800000, RET}, {0xEC820209, 0x00000011})},
      {"one chunk keeps both stream-end bits",
       assemble_host_to_tile_target_program(2, 0x50120, 0x40, 0x40, 0x50160),
       program({0x19800010, 0x438080A6, 0x782A02C3, 0x41800000, RET}, {0xEC010209, 0x00000011})},
      // Packet area 0x54000 lies past the tile window; a send can still read it.
      {"five chunks: one send, four send_off, stream end only in the last",
       assemble_host_to_tile_target_program(0x3F, 0x50000, 0x40, 0x1000, 0x54000),
       program({0x19800400, 0x438080A6, 0x782A8003, 0x70200003, 0x70200003, 0x70200003, 0x70200003,
                0x41800000, RET},
               {0xE01F8200, 0x80000010, 0xE01F8220, 0x80000110, 0xE01F8240, 0x80000210, 0xE01F8260,
                0x8000031F, 0xEC1F827E, 0x80000401})},
  };
  for (const ProgramCase& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(HostToTileProgram, LargestPlanFitsTheLengthImmediate) {
  // The last chunk of a plan starts inside the 16 KiB window, so no plan passes 0x43E0 bytes:
  // 0x10F8 words, far from the 20-bit limit of the first word.
  const Result<TileToHostProgram> largest =
      assemble_host_to_tile_target_program(0, 0x50000, 0x20, 0x43E0, 0x50000);
  ASSERT_TRUE(largest.has_value()) << testing::PrintToString(largest);
  EXPECT_EQ(largest->instructions.front(), 0x198010F8u);
  constexpr std::size_t CHUNKS = 18;
  EXPECT_EQ(largest->instructions.size(), CHUNKS + 4);
  EXPECT_EQ(largest->packet_words.size(), 2 * CHUNKS);
}

TEST(HostToTileProgram, RefusesInItsOrder) {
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
       schedule(ScheduleContext::send_instruction_operand)},
  };
  for (const ProgramCase& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  EXPECT_TRUE(assemble_host_to_tile_target_program(0, 0x50000, 0x40, 0x40, 0xFFFF8).has_value());
}

TEST(CommandReadProgram, ReadsOneWordAndSendsItOn) {
  const std::vector<ProgramCase> cases{
      {"reference", assemble_host_command_read_program(0x50160, 0x50180, 0x1000),
       program({0x19800600, 0x438080A0, 0x4180000F, 0x19800001, 0x438080A6, 0x782A02C3, 0x782A02D3,
                0x41800000, 0x41800007, 0x19800640, 0x438080A0, 0x41800003, 0x40A00048, 0x780A0303,
                RET},
               {0x00000001, 0x00000000, 0xCC00020C, 0x00004001})},
      {"last packet area both sends can read",
       assemble_host_command_read_program(0xFFFF0, 0x53FE0, 0x1FFFFFFC),
       program({0x19800600, 0x438080A0, 0x4180000F, 0x19800001, 0x438080A6, 0x783FFFE3, 0x783FFFF3,
                0x41800000, 0x41800007, 0x19800640, 0x438080A0, 0x41800003, 0x40A00048, 0x780A7FC3,
                RET},
               {0x00000001, 0x00000000, 0xCC0003FF, 0x7FFFFFF1})},
  };
  for (const ProgramCase& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(CommandReadProgram, RefusesInItsOrder) {
  const auto send_operand = schedule(ScheduleContext::send_instruction_operand);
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

TEST(TileToHostProgram, SendsHeaderThenPayloadPerChunkThenTheClosePacket) {
  const std::vector<ProgramCase> cases{
      {"one chunk", assemble_tile_to_host_target_program(2, 0x50120, 64, 64, 0x50160, 0x501A0),
       program({0x19800001, 0x438080A6, 0x782A02C3, 0x79EA0243, 0x40A00001, 0x782A02D3, 0x41800000,
                RET},
               {0xA0010000, 0x00000011, 0xCC01020D, 0x00000000})},
      {"one chunk, tile 260",
       assemble_tile_to_host_target_program(260, 0x50120, 64, 64, 0x50160, 0x50180),
       program({0x19800001, 0x438080A6, 0x782A02C3, 0x79EA0243, 0x40A00001, 0x782A02D3, 0x41800000,
                RET},
               {0xA0820000, 0x00000011, 0xCC82020C, 0x00000000})},
      {"eight full chunks",
       assemble_tile_to_host_target_program(2, 0x52000, 64, 2048, 0x50160, 0x501A0),
       program({0x19800001, 0x438080A6, 0x782A02C3, 0x7FEA4003, 0x782A02D3, 0x7FEA4203,
                0x782A02E3, 0x7FEA4403, 0x782A02F3, 0x7FEA4603, 0x782A0303, 0x7FEA4803,
                0x782A0313, 0x7FEA4A03, 0x782A0323, 0x7FEA4C03, 0x782A0333, 0x7FEA4E03,
                0x40A00001, 0x782A0343, 0x41800000, RET},
               {0xA0010000, 0x00000014, 0xA0010000, 0x00000054, 0xA0010000, 0x00000094, 0xA0010000,
                0x000000D4, 0xA0010000, 0x00000114, 0xA0010000, 0x00000154, 0xA0010000, 0x00000194,
                0xA0010000, 0x000001D4, 0xCC01020D, 0x00000000})},
      {"unaligned range: payloads of 8, 8 and 9 words",
       assemble_tile_to_host_target_program(2, 0x50004, 4, 100, 0x50160, 0x501A0),
       program({0x19800001, 0x438080A6, 0x782A02C3, 0x78EA000B, 0x782A02D3, 0x78EA004B, 0x782A02E3,
                0x790A008B, 0x40A00001, 0x782A02F3, 0x41800000, RET},
               {0x80010000, 0x00000018, 0x80010000, 0x00000098, 0x80010000, 0x00000119, 0xCC01020D,
                0x00000000})},
  };
  for (const ProgramCase& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(TileToHostProgram, RefusesInItsOrder) {
  const auto send_operand = schedule(ScheduleContext::send_instruction_operand);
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
  EXPECT_EQ(tile_to_host_target_instructions({}, 0x50160, 0x50168), Result<Words>(HOST_PACKET));
  EXPECT_EQ(tile_to_host_target_instructions({&chunk, 1}, 0x50164, 0x50168),
            Result<Words>(HOST_PACKET));
  EXPECT_EQ(tile_to_host_target_instructions({&chunk, 1}, 0x50160, 0x50168),
            Result<Words>(Words{0x19800001, 0x438080A6, 0x782A02C3, 0x79EA0243, 0x40A00001,
                                0x782A02D3, 0x41800000, RET}));
}

TEST(XreqProgram, NamesTheTargetWithOneBit) {
  struct Case {
    std::uint16_t target;
    Words packet_words;
  };
  const std::vector<Case> cases{
      {0, {0x1, 0}},         {4, {0x1, 0}},           {2, {0x2, 0}},        {31, {0x2, 0}},
      {81, {0x4, 0}},        {260, {0x100, 0}},       {767, {0x800000, 0}}, {768, {0, 0x1}},
      {1471, {0, 0x200000}}, {1791, {0, 0x80000000}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(assemble_host_xreq_program(c.target, 0x50120),
              program({0x782A0243, RET}, c.packet_words))
        << "target " << c.target;
  }
  EXPECT_EQ(assemble_host_xreq_program(0, 0xFFFF8), program({0x783FFFF3, RET}, {0x1, 0}));
}

TEST(XreqProgram, RefusesInItsOrder) {
  const std::vector<ProgramCase> cases{
      // Tiles from 1792 would need bit 56 or above of the two-word packet.
      {"first tile past the bitmap", assemble_host_xreq_program(1792, 0x50120), HOST_PACKET},
      {"bitmap before the send", assemble_host_xreq_program(1792, 0x100000), HOST_PACKET},
      {"tile 4095", assemble_host_xreq_program(4095, 0x50120), HOST_PACKET},
      {"tile past 4095", assemble_host_xreq_program(4096, 0x100000), HOST_PACKET},
      {"packet address not a multiple of 8", assemble_host_xreq_program(0, 0x50124), HOST_PACKET},
      {"packet address a send cannot read", assemble_host_xreq_program(0, 0x100000),
       schedule(ScheduleContext::send_instruction_operand)},
  };
  for (const ProgramCase& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(HostPrograms, DebugText) {
  EXPECT_EQ(to_string(TileToHostProgram{{0x782A0243, RET}, {256, 0}}),
            "TileToHostProgram { instructions: [2016019011, 1134559232], packet_words: [256, 0] }");
  EXPECT_EQ(to_string(TileToHostProgram{}),
            "TileToHostProgram { instructions: [], packet_words: [] }");
}

}  // namespace
}  // namespace corvex
