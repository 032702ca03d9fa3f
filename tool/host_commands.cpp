// corvex host ...: plan a host transfer on a physical tile, assemble its program, and lay out
// the words the program expects in tile memory.
#include <memory>

#include "commands.hpp"
#include "corvex/disassembly.hpp"
#include "corvex/host_packets.hpp"
#include "corvex/host_programs.hpp"
#include "json_io.hpp"
#include "numbers.hpp"

namespace corvex::tool {
namespace {

// Words that must lie at a tile address before the program runs.
struct MemoryBlock {
  // Byte address in tile memory of the first word.
  std::uint32_t address;
  std::vector<Word> words;
  // Printed beside the words; empty for blocks past the end of the name list.
  std::string what;
};

// Everything print needs for one host command, filled in by the run functions. chunks stays empty
// for commands without a chunk plan, and data stays empty for xreq, which then prints no data
// line.
struct HostReport {
  std::string summary;
  std::uint16_t tile = 0;  // physical: the tile that runs the program and holds the memory
  std::optional<std::vector<HostTransferChunk>> chunks;
  std::vector<Word> instructions;
  std::vector<MemoryBlock> memory;
  std::string data;  // where the transferred bytes come from and go to
};

std::string bytes_text(std::uint32_t bytes) {
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::string size_name(const HostTransferChunk& chunk) {
  // host_packet_size picks the packet size from the chunk's host offset and length; a chunk it
  // refuses shows as "?" and the report still prints.
  const auto size = host_packet_size(chunk.host_offset, chunk.bytes);
  return size ? to_string(*size) : "?";
}

std::string padded(std::string text, std::size_t width) {
  // Right-aligns with leading spaces, and text at least width long is unchanged; e.g. padded("7",
  // 8) gives seven spaces then "7".
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

std::string words_text(std::span<const Word> words) {
  std::string text;
  // Space separated with no trailing space; an empty span gives an empty string.
  for (const Word word : words) text += (text.empty() ? "" : " ") + hex_word(word);
  return text;
}

void print(const HostReport& report, bool json, Output& output) {
  if (json) {
    // The same physical tile appears at the top and again inside program and each memory block.
    Json document{{"tile", report.tile}};
    // Every command has the key; a program without a chunk plan has no chunks.
    Json chunks = Json::array();
    if (report.chunks) {
      for (const HostTransferChunk& chunk : *report.chunks) {
        // Addresses become hex strings, bytes stays a number, and the header becomes its two
        // words.
        chunks.push_back(
            {{"tile_address", hex(chunk.tile_address)},
             {"host_offset", hex(chunk.host_offset)},
             {"bytes", chunk.bytes},
             {"size", size_name(chunk)},
             {"header", {hex_word(chunk.header.word0), hex_word(chunk.header.word1)}}});
      }
    }
    document["chunks"] = std::move(chunks);
    document["program"] = {{"tile", report.tile}, {"words", words_to_json(report.instructions)}};
    Json memory = Json::array();
    for (const MemoryBlock& block : report.memory) {
      memory.push_back({{"tile", report.tile},
                        {"address", hex(block.address)},
                        {"words", words_to_json(block.words)},
                        {"what", block.what}});
    }
    document["memory"] = std::move(memory);
    output.out = write_json(document);
    return;
  }
  std::string& out = output.out;
  // Everything but the program is a comment, so that the text reads back with `corvex asm`.
  out += "; " + report.summary + "\n";
  if (report.chunks) {
    out += "\n; chunks (" + std::to_string(report.chunks->size()) + "):\n";
    out += ";   chunk  tile address  host offset  bytes  size   header\n";
    for (std::size_t i = 0; i < report.chunks->size(); ++i) {
      const HostTransferChunk& chunk = (*report.chunks)[i];
      // resize pads a short size name with spaces and cuts a longer one to five characters,
      // keeping the next column aligned.
      std::string size = size_name(chunk);
      size.resize(5, ' ');
      // Columns follow the heading line above: index right-aligned in 8, tile address, host
      // offset, byte count right-aligned in 5, size, then both header words.
      out += ";" + padded(std::to_string(i), 8) + "  " + hex_word(chunk.tile_address) + "    " +
             hex_word(chunk.host_offset) + "  " + padded(std::to_string(chunk.bytes), 5) + "  " +
             size + "  " + hex_word(chunk.header.word0) + " " + hex_word(chunk.header.word1) + "\n";
    }
  }
  // The listing is the only part of the text that is not a comment.
  out += "\n; program for physical tile " + std::to_string(report.tile) + ", " +
         std::to_string(report.instructions.size()) + " words:\n" +
         format_listing(report.instructions);
  out +=
      "\n; memory of physical tile " + std::to_string(report.tile) + " before the program runs:\n";
  // One line per block: its address, its words, then its description.
  for (const MemoryBlock& block : report.memory) {
    out += ";   " + hex_word(block.address) + "  " + words_text(block.words) + "  " + block.what +
           "\n";
  }
  // Skipped when data is empty, as for xreq.
  if (!report.data.empty()) out += ";   " + report.data + "\n";
}

// The packet area: two words per packet from packet_address on, named in order.
std::vector<MemoryBlock> packet_area(std::uint32_t packet_address, std::span<const Word> words,
                                     const std::vector<std::string>& names) {
  std::vector<MemoryBlock> blocks;
  // A trailing odd word gets no block. The address advances 4 bytes per word, so block k starts at
  // packet_address + 8k; e.g. packet 0x100 and six words give blocks at 0x100, 0x108 and 0x110.
  for (std::size_t i = 0; i + 1 < words.size(); i += 2) {
    blocks.push_back({packet_address + static_cast<std::uint32_t>(4 * i),
                      {words[i], words[i + 1]},
                      i / 2 < names.size() ? names[i / 2] : std::string{}});
  }
  return blocks;
}

std::vector<std::string> chunk_header_names(std::size_t count) {
  std::vector<std::string> names;
  // One name per chunk, numbered from 0.
  for (std::size_t i = 0; i < count; ++i) names.push_back("header of chunk " + std::to_string(i));
  return names;
}

std::string range_text(std::uint32_t start, std::uint32_t bytes) {
  // The end is inclusive and computed in 64 bits, so a range reaching the top of the 32-bit space
  // does not wrap; e.g. start 0x1000 and 16 bytes give 0x1000-0x100f.
  return hex(start) + "-" + hex(static_cast<std::uint64_t>(start) + bytes - 1);
}

// Shared by tile-to-host and host-to-tile; command is read only by tile-to-host, where the option
// is required.
struct TransferArgs {
  std::uint16_t tile = 0;
  std::uint32_t tile_address = 0;
  std::uint32_t host_offset = 0;
  std::uint32_t bytes = 0;
  std::uint32_t packet = 0;
  std::uint32_t command = 0;
  bool json = false;
};

// A transfer's report: its chunks, its program, and the packet area the program sends from, one
// header per chunk, named in `names`.
HostReport transfer_report(const TransferArgs& args, std::vector<HostTransferChunk> chunks,
                           const TileToHostProgram& program, std::vector<std::string> names) {
  // summary and data are left for the caller to fill in.
  HostReport report;
  report.tile = args.tile;
  report.chunks = std::move(chunks);
  report.instructions = program.instructions;
  // Lays out the assembler's packet words from the --packet address on.
  report.memory = packet_area(args.packet, program.packet_words, names);
  return report;
}

void run_tile_to_host(const TransferArgs& args, Output& output) {
  auto chunks =
      require(plan_tile_to_host(args.tile, args.tile_address, args.host_offset, args.bytes));
  const TileToHostProgram program = require(assemble_tile_to_host_target_program(
      args.tile, args.tile_address, args.host_offset, args.bytes, args.packet, args.command));
  std::vector<std::string> names = chunk_header_names(chunks.size());
  // names gets one entry more than chunks: the last packet pair is the close packet, which names
  // the --command address.
  names.push_back("close packet (zero-byte read naming " + hex(args.command) + ")");
  HostReport report = transfer_report(args, std::move(chunks), program, names);
  report.summary = "tile-to-host: " + bytes_text(args.bytes) + " from physical tile " +
                   std::to_string(args.tile) + " at " + hex(args.tile_address) +
                   " to host offset " + hex(args.host_offset);
  report.data = "data: " + range_text(args.tile_address, args.bytes) +
                " (the bytes sent to host offset " + range_text(args.host_offset, args.bytes) + ")";
  print(report, args.json, output);
}

void run_host_to_tile(const TransferArgs& args, Output& output) {
  auto chunks =
      require(plan_host_to_tile(args.tile, args.tile_address, args.host_offset, args.bytes));
  const TileToHostProgram program = require(assemble_host_to_tile_target_program(
      args.tile, args.tile_address, args.host_offset, args.bytes, args.packet));
  // One stream: every header but the last has its stream-end bits cleared.
  std::vector<std::string> names = chunk_header_names(chunks.size());
  // Every name but the last gets the note, so a single chunk gets none.
  for (std::size_t i = 0; i + 1 < names.size(); ++i) names[i] += " (stream-end bits cleared)";
  HostReport report = transfer_report(args, std::move(chunks), program, names);
  report.summary = "host-to-tile: " + bytes_text(args.bytes) + " from host offset " +
                   hex(args.host_offset) + " to physical tile " + std::to_string(args.tile) +
                   " at " + hex(args.tile_address);
  report.data = "data: " + range_text(args.tile_address, args.bytes) +
                " (where the bytes from host offset " + range_text(args.host_offset, args.bytes) +
                " land)";
  print(report, args.json, output);
}

struct CommandReadArgs {
  std::uint32_t destination = 0;
  std::uint32_t host_offset = 0;
  std::uint32_t packet = 0;
  bool json = false;
};

void run_command_read(const CommandReadArgs& args, Output& output) {
  const TileToHostProgram program =
      require(assemble_host_command_read_program(args.packet, args.destination, args.host_offset));
  HostReport report;
  // This program runs on physical tile 0, so the tile is fixed here instead of coming from the
  // command line.
  report.tile = 0;
  report.summary = "command read: the word at host offset " + hex(args.host_offset) +
                   " into physical tile 0 at " + hex(args.destination) + ", then sent on";
  report.instructions = program.instructions;
  // Two names: the first packet pair, then the request header naming the host offset and the
  // destination.
  report.memory = packet_area(
      args.packet, program.packet_words,
      {"first packet (1, 0)", "request header: 4 bytes from host offset " + hex(args.host_offset) +
                                  " to " + hex(args.destination)});
  // One word is read, so the range spans four bytes.
  report.data = "data: " + range_text(args.destination, 4) + " (the word read from the host)";
  print(report, args.json, output);
}

struct XreqArgs {
  std::uint16_t target = 0;
  std::uint32_t packet = 0;
  bool json = false;
};

void run_xreq(const XreqArgs& args, Output& output) {
  const TileToHostProgram program = require(assemble_host_xreq_program(args.target, args.packet));
  // host_hierarchy gives the xreq tile of the target's group. That tile runs the program, so it is
  // the tile reported; the target is named only in the summary and the packet.
  const HostHierarchy hierarchy = require(host_hierarchy(args.target));
  HostReport report;
  report.tile = hierarchy.xreq_physical_tile;
  // The one set bit names the target within the group: word 0 holds bits 0 to 23, word 1 the
  // bits from 24 on.
  std::size_t bit = 0;
  // Scans all 32 bits of both words. A later set bit overwrites bit, so a bit of word 1 wins over
  // word 0; e.g. bit 3 of word 1 gives 27. With no bit set, bit stays 0.
  for (std::size_t i = 0; i < 32; ++i) {
    if ((program.packet_words[0] >> i) & 1u) bit = i;
    if ((program.packet_words[1] >> i) & 1u) bit = 24 + i;
  }
  report.summary = "xreq: physical tile " + std::to_string(hierarchy.xreq_physical_tile) +
                   " requests a host operation of physical tile " + std::to_string(args.target);
  report.instructions = program.instructions;
  // Only one name; packet_area leaves any further pair unnamed.
  report.memory = packet_area(
      args.packet, program.packet_words,
      {"xreq packet: bit " + std::to_string(bit) + " names tile " + std::to_string(args.target)});
  print(report, args.json, output);
}

void add_packet_option(CLI::App* command, std::uint32_t& packet) {
  // add_number only bounds the value to uint32; the multiple-of-8 rule in the help is not checked
  // here.
  add_number(command, "--packet", packet,
             "Tile address of the packet area the program sends from (multiple of 8)")
      ->type_name("ADDR")
      ->required();
}

CLI::App* add_transfer_command(CLI::App* host, const char* name, const char* description,
                               TransferArgs& args) {
  // Both transfers take the positionals in the order TILE TILE_ADDRESS HOST_OFFSET BYTES and
  // require --packet.
  CLI::App* command = host->add_subcommand(name, description);
  add_number(command, "TILE", args.tile, "Physical tile whose memory is read or written")
      ->required();
  add_number(command, "TILE_ADDRESS", args.tile_address, "Byte address in tile memory")->required();
  add_number(command, "HOST_OFFSET", args.host_offset, "Byte offset in host memory")->required();
  add_number(command, "BYTES", args.bytes, "Bytes to transfer (a multiple of 4)")->required();
  add_packet_option(command, args.packet);
  command->add_flag("--json", args.json, "Print chunks, program and memory as JSON");
  // Returned so the caller can add options only one direction uses, as tile-to-host does with
  // --command.
  return command;
}

}  // namespace

void add_host_commands(CLI::App& app, Commands& commands) {
  CLI::App* host = app.add_subcommand(
      "host", "Host transfers of one tile; tiles are PHYSICAL numbers (0-1471 on the chip)");
  // CLI11 then refuses "host" given alone, or with more than one of its commands, as a usage
  // error.
  host->require_subcommand(1);

  // Each command gets its own shared arguments, captured by its run closure, so the values CLI11
  // wrote are still there when Commands::run_parsed runs it.
  auto to_host = std::make_shared<TransferArgs>();
  CLI::App* tile_to_host = add_transfer_command(
      host, "tile-to-host", "Send a byte range of a tile's memory to host memory", *to_host);
  // Required only for tile-to-host; the 0x50000-0x53fe0 range and the alignment are not checked
  // here beyond uint32.
  add_number(tile_to_host, "--command", to_host->command,
             "Tile address (0x50000-0x53fe0, 32-byte aligned) named by the close packet")
      ->type_name("ADDR")
      ->required();
  commands.add(tile_to_host, [to_host](Output& output) { run_tile_to_host(*to_host, output); });

  auto to_tile = std::make_shared<TransferArgs>();
  CLI::App* host_to_tile = add_transfer_command(
      host, "host-to-tile", "Pull a byte range of host memory into a tile's memory", *to_tile);
  commands.add(host_to_tile, [to_tile](Output& output) { run_host_to_tile(*to_tile, output); });

  auto read = std::make_shared<CommandReadArgs>();
  CLI::App* command_read = host->add_subcommand(
      "command-read", "Read one word from host memory into physical tile 0 and send it on");
  // command-read takes no tile number: its program runs on physical tile 0.
  add_number(command_read, "DESTINATION", read->destination,
             "Tile address (0x50000-0x53fe0, 32-byte aligned) that receives the word")
      ->required();
  add_number(command_read, "HOST_OFFSET", read->host_offset,
             "Byte offset of the word in host memory")
      ->required();
  add_packet_option(command_read, read->packet);
  command_read->add_flag("--json", read->json, "Print program and memory as JSON");
  commands.add(command_read, [read](Output& output) { run_command_read(*read, output); });

  auto xreq_args = std::make_shared<XreqArgs>();
  CLI::App* xreq = host->add_subcommand(
      "xreq", "The request program that the xreq tile of a target tile's group runs");
  // TARGET is the tile the request names; the reported tile is the xreq tile of its group.
  add_number(xreq, "TARGET", xreq_args->target, "Physical tile the request names")->required();
  add_packet_option(xreq, xreq_args->packet);
  xreq->add_flag("--json", xreq_args->json, "Print program and memory as JSON");
  commands.add(xreq, [xreq_args](Output& output) { run_xreq(*xreq_args, output); });
}

}  // namespace corvex::tool
