// Checks of the host programs: the host-to-tile and command-read programs, the tile-to-host
// program, and a complete host operation of physical tile 260 against reference words.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "checks/checks.hpp"
#include "checks/support.hpp"
#include "corvex/host_packets.hpp"
#include "corvex/host_programs.hpp"
#include "corvex/instructions.hpp"
#include "runner/check.hpp"

namespace corvex::tests {

namespace {

// Checks the programs that carry host transfers: the host-to-tile and command-read programs, the
// tile-to-host target program, and, for physical tile 260, the xreq program, its bitmap and the
// wrappers, all against fixed words. The helpers filter send instructions and pick words by
// position so the checks can compare program shapes. TARGET_PROGRAM_SYNC is the word that target
// programs place second from the end, just before their final word.
constexpr Word TARGET_PROGRAM_SYNC = 0x41800000;

bool is_send_word(Word word) {
  // Only the long opcode bits are compared, so sends with any operands match.
  return (word & LONG_OPCODE_MASK) == SEND_OPCODE;
}
bool is_send_off_word(Word word) {
  return (word & LONG_OPCODE_MASK) == SEND_OFF_OPCODE;
}

std::vector<Word> send_words(const std::vector<Word>& instructions) {
  std::vector<Word> sends;
  std::ranges::copy_if(instructions, std::back_inserter(sends), is_send_word);
  return sends;
}

bool contains(const std::vector<Word>& words, Word word) {
  return std::ranges::find(words, word) != words.end();
}

// The first and last n words; fewer when the list is shorter, so that a comparison shows it.
std::span<const Word> head(const std::vector<Word>& words, std::size_t n) {
  return std::span(words).first(std::min(n, words.size()));
}
std::span<const Word> tail(const std::vector<Word>& words, std::size_t n) {
  return std::span(words).last(std::min(n, words.size()));
}

// The word n places from the end (1 is the last).
Word from_end(const std::vector<Word>& words, std::size_t n) {
  // The size is checked first because words.size() - n would wrap for n larger than the size.
  REQUIRE(words.size() >= n);
  return words[words.size() - n];
}

std::size_t index_of(const std::vector<Word>& words, Word word) {
  const auto found = std::ranges::find(words, word);
  // Finds the first match; a missing word fails the check.
  REQUIRE(found != words.end());
  return static_cast<std::size_t>(found - words.begin());
}

}  // namespace

// ---- Host-to-tile and command-read programs -------------------------------------------------

void host_to_tile_target_preserves_packet_and_request_addresses() {
  const TileToHostProgram plan =
      REQUIRE_OK(assemble_host_to_tile_target_program(2, 0x50120, 0x40, 0x40, 0x50160));
  const HostPacketHeader header = REQUIRE_OK(host_to_tile_packet(2, 0x50120, 0x40, 64));
  // Only one header's words are expected, since 64 bytes fit in one packet.
  REQUIRE_EQ(plan.packet_words, host_packet_words(header));

  const std::vector<Word> sends = send_words(plan.instructions);
  REQUIRE_EQ(sends.size(), std::size_t{1});
  // The only send is the one from the request address passed last.
  REQUIRE_EQ(send_address(sends[0]), 0x50160u);
  REQUIRE_EQ(from_end(plan.instructions, 2), TARGET_PROGRAM_SYNC);
  // The target program carries no host or all-tile sync of its own.
  REQUIRE(!contains(plan.instructions, SYNC_HOST_INSTRUCTION));
  REQUIRE(!contains(plan.instructions, SYNC_ALL_INSTRUCTION));
}

void groups_multi_packet_host_to_tile_as_one_stream_copy() {
  const std::vector<HostTransferChunk> chunks =
      REQUIRE_OK(plan_host_to_tile(0x3F, 0x50000, 0x40, 0x1000));
  const TileToHostProgram plan =
      REQUIRE_OK(assemble_host_to_tile_target_program(0x3F, 0x50000, 0x40, 0x1000, 0x54000));
  // Each chunk contributes two header words.
  REQUIRE_EQ(plan.packet_words.size(), 2 * chunks.size());

  // i + 2 < size stops before the last header, which alone must carry the stream-end bits.
  for (std::size_t i = 0; i + 2 < plan.packet_words.size(); i += 2) {
    REQUIRE_EQ(plan.packet_words[i] & HOST_TO_TILE_STREAM_END_BITS, 0u);
  }
  REQUIRE_EQ(from_end(plan.packet_words, 2) & HOST_TO_TILE_STREAM_END_BITS,
             HOST_TO_TILE_STREAM_END_BITS);
  // One send-off instruction per chunk boundary, so one fewer than the chunks.
  REQUIRE_EQ(static_cast<std::size_t>(std::ranges::count_if(plan.instructions, is_send_off_word)),
             chunks.size() - 1);
}

void host_command_read_encoder_preserves_recovered_packet_and_addresses() {
  const TileToHostProgram plan =
      REQUIRE_OK(assemble_host_command_read_program(0x50160, 0x50180, 0x1000));
  REQUIRE_EQ(plan.packet_words,
             (std::vector<Word>{0x00000001, 0x00000000, 0xCC00020C, 0x00004001}));
  REQUIRE(plan.instructions.size() > 6);
  // The two sends sit 8 bytes apart, one per pair of packet words.
  REQUIRE_EQ(send_address(plan.instructions[5]), 0x50160u);
  REQUIRE_EQ(send_address(plan.instructions[6]), 0x50168u);
  REQUIRE_EQ(send_address(from_end(plan.instructions, 2)), 0x50180u);
}

// ---- Tile-to-host programs and the oracle ---------------------------------------------------

void tile_to_host_target_preserves_packet_and_payload_addresses() {
  const TileToHostProgram plan =
      REQUIRE_OK(assemble_tile_to_host_target_program(2, 0x50120, 64, 64, 0x50160, 0x501A0));
  const HostPacketHeader header = REQUIRE_OK(tile_to_host_packet(2, 64, 64));
  REQUIRE_EQ(head(plan.packet_words, 2), host_packet_words(header));
  REQUIRE_EQ(plan.packet_words.size(), std::size_t{4});

  const std::vector<Word> sends = send_words(plan.instructions);
  REQUIRE_EQ(sends.size(), std::size_t{3});
  REQUIRE_EQ(send_address(sends[0]), 0x50160u);  // the header
  REQUIRE_EQ(send_address(sends[1]), 0x50120u);  // the payload
  REQUIRE_EQ(send_address(sends[2]), 0x50168u);  // the close packet
  // The advance counts words: 64 bytes / 4 = 16.
  REQUIRE_EQ(instruction_advance(sends[1]), 16u);
  REQUIRE_EQ(plan.instructions[0], setzi_m(8, 1));

  const std::size_t payload = index_of(plan.instructions, sends[1]);
  const std::size_t close = index_of(plan.instructions, sends[2]);
  // The close send follows the payload with exactly one delay word between them.
  REQUIRE_EQ(close, payload + 2);
  REQUIRE_EQ(plan.instructions[payload + 1], delay(1));
}

void tile_to_host_target_has_no_controller_xreq_or_sync_wrapper() {
  const TileToHostProgram target =
      REQUIRE_OK(assemble_tile_to_host_target_program(2, 0x50120, 64, 64, 0x50160, 0x501A0));
  REQUIRE_EQ(target.packet_words.size(), std::size_t{4});
  const HostPacketHeader header = REQUIRE_OK(tile_to_host_packet(2, 64, 64));
  REQUIRE_EQ(head(target.packet_words, 2), host_packet_words(header));
  REQUIRE(!contains(target.instructions, SYNC_HOST_INSTRUCTION));
  REQUIRE(!contains(target.instructions, SYNC_ALL_INSTRUCTION));
  REQUIRE_EQ(from_end(target.instructions, 2), TARGET_PROGRAM_SYNC);
}

void groups_multi_packet_tile_to_host_payloads() {
  const std::vector<HostTransferChunk> chunks = REQUIRE_OK(plan_tile_to_host(2, 0x52000, 64, 2048));
  REQUIRE_EQ(chunks.size(), std::size_t{8});
  for (const HostTransferChunk& chunk : chunks) REQUIRE_EQ(chunk.bytes, TILE_TO_HOST_MAX_BYTES);

  const TileToHostProgram target =
      REQUIRE_OK(assemble_tile_to_host_target_program(2, 0x52000, 64, 2048, 0x50160, 0x501A0));
  // Two header words per chunk plus two words for the close packet.
  REQUIRE_EQ(target.packet_words.size(), std::size_t{2 * 8 + 2});
  REQUIRE(!target.instructions.empty());
  REQUIRE_EQ(target.instructions[0], setzi_m(8, 1));

  const std::vector<Word> sends = send_words(target.instructions);
  // Sends alternate header and payload, so the odd indices are payloads, each advancing a full
  // chunk in words.
  for (std::size_t i = 1; i < sends.size(); i += 2) {
    REQUIRE_EQ(instruction_advance(sends[i]), TILE_TO_HOST_MAX_BYTES / 4);
  }
  // A header and a payload per chunk, plus one close send.
  REQUIRE_EQ(sends.size(), std::size_t{2 * 8 + 1});
}

void target_operations_match_sdk_logical_tile_100_oracle() {
  using Words = std::vector<Word>;

  // Roles and the xreq program of target tile 260 (logical tile 100).
  const HostHierarchy hierarchy = REQUIRE_OK(host_hierarchy(260));
  // Tile 260's xreq program runs on physical tile 4.
  REQUIRE_EQ(hierarchy.xreq_physical_tile, std::uint16_t{4});
  const TileToHostProgram xreq = REQUIRE_OK(assemble_host_xreq_program(260, 0x50120));
  REQUIRE_EQ(xreq.instructions, (Words{0x782A0243, 0x43A00000}));
  REQUIRE_EQ(xreq.packet_words, (Words{0x00000100, 0x00000000}));

  const HostHierarchy first_group = REQUIRE_OK(host_hierarchy(31));
  REQUIRE_EQ(first_group.xreq_physical_tile, std::uint16_t{29});

  // Bitmaps of both packet words, up to the chip's last tile.
  struct Bitmap {
    std::uint16_t target;
    std::array<Word, 2> packet_words;
  };
  // Each target sets a single bit in one of the two packet words, and the later tiles fall in the
  // second word.
  constexpr std::array bitmaps{
      Bitmap{31, {0x00000002, 0}},
      Bitmap{81, {0x00000004, 0}},
      Bitmap{768, {0, 0x00000001}},
      Bitmap{1471, {0, 0x00200000}},
  };
  for (const Bitmap& bitmap : bitmaps) {
    const TileToHostProgram program =
        REQUIRE_OK(assemble_host_xreq_program(bitmap.target, 0x50120));
    REQUIRE_EQ(program.packet_words, bitmap.packet_words);
  }

  const Words wrapped_xreq =
      REQUIRE_OK(wrap_host_xreq_operation(hierarchy.xreq_physical_tile, xreq.instructions));
  REQUIRE_EQ(head(wrapped_xreq, 3), (Words{0x19800604, 0x438080A0, 0x4180000F}));

  // Both target programs of tile 260.
  const TileToHostProgram d2h =
      REQUIRE_OK(assemble_tile_to_host_target_program(260, 0x50120, 64, 64, 0x50160, 0x50180));
  REQUIRE_EQ(d2h.instructions, (Words{0x19800001, 0x438080A6, 0x782A02C3, 0x79EA0243, 0x40A00001,
                                      0x782A02D3, 0x41800000, 0x43A00000}));
  REQUIRE_EQ(d2h.packet_words, (Words{0xA0820000, 0x00000011, 0xCC82020C, 0x00000000}));

  const TileToHostProgram h2d =
      REQUIRE_OK(assemble_host_to_tile_target_program(260, 0x50120, 64, 64, 0x50170));
  REQUIRE_EQ(h2d.instructions, (Words{0x19800010, 0x438080A6, 0x782A02E3, 0x41800000, 0x43A00000}));
  REQUIRE_EQ(h2d.packet_words, (Words{0xEC820209, 0x00000011}));

  // The wrappers.
  const Words wrapped = REQUIRE_OK(wrap_host_target_operation(260, d2h.instructions));
  // The first word matches the xreq wrapper for tile 4, which is tile 260's xreq tile, and
  // 0x41800007 both opens and closes the wrapper.
  REQUIRE_EQ(head(wrapped, 3), (Words{0x19800604, 0x438080A0, 0x41800007}));
  REQUIRE_EQ(tail(wrapped, 4), (Words{0x41800007, 0x19800640, 0x438080A0, 0x43A00000}));

  const TileToHostProgram local =
      REQUIRE_OK(assemble_host_to_tile_target_program(0, 0x50120, 64, 64, 0x50168));
  const Words wrapped_local =
      REQUIRE_OK(wrap_combined_host_operation(0, local.instructions, 0x50160));
  REQUIRE_EQ(head(wrapped_local, 3), (Words{0x19800600, 0x438080A0, 0x4180000F}));
  const Words wrapped_tile_nine =
      REQUIRE_OK(wrap_combined_host_operation(9, local.instructions, 0x50160));
  REQUIRE(!wrapped_tile_nine.empty());
  // The first word differs from tile 0's only by 9, the tile number.
  REQUIRE_EQ(wrapped_tile_nine[0], 0x19800609u);
  REQUIRE(wrapped_local.size() > 5);
  // The sixth word sends from the address passed to the wrapper.
  REQUIRE_EQ(send_address(wrapped_local[5]), 0x50160u);
}

}  // namespace corvex::tests
