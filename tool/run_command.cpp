// corvex run: runs stored phases one after the other on tile memory with the library's emulator,
// and prints what went wrong with the data and the memory the tiles end with.
#include <cstdio>
#include <memory>

#include "commands.hpp"
#include "corvex/emulator.hpp"
#include "corvex/timeline.hpp"
#include "json_io.hpp"
#include "numbers.hpp"
#include "phase_io.hpp"

namespace corvex::tool {
namespace {

// Filled in by the options of add_run_command and read by run once parsing is done.
struct RunArgs {
  std::vector<std::string> phases;
  std::string memory;
  bool fill = false;
  std::string tiles;
  bool json = false;
  bool quiet = false;
  std::string output;
};

// The word --fill puts at a byte address of a tile: the tile above bit 18 and the word address
// below, so that a word tells where it came from.
Word fill_word(std::uint16_t tile, std::uint32_t address) {
  // The byte address is divided by 4 to make a word address and shifted tile bits are ORed above
  // it: tile 3 at byte address 0x10 gives 0xC0000 | 4 = 0xC0004.
  return static_cast<Word>(tile) << 18 | address / 4;
}

TileMemory memory_from_file(const std::string& path, Progress& progress) {
  const std::vector<MemoryBlock> blocks = read_memory(path, progress);
  TileMemory memory;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    // Each error names the file and the index of the failing block, so "memory[2]" points at the
    // third block.
    const std::string where = input_name(path) + ": memory[" + std::to_string(i) + "]: ";
    // A block whose logical tile the chip cannot map is refused with the chip's explanation before
    // any write is tried.
    if (const Result<std::uint16_t> tile = chip().physical(blocks[i].tile); !tile) {
      throw InputError{where + explain(tile.error())};
    }
    if (const Status written = memory.write(blocks[i]); !written) {
      const MemoryBlock& block = blocks[i];
      // A refused write is blamed on misalignment when the address is not a multiple of 4, and
      // otherwise on the words running past the end of tile memory.
      throw InputError{where + (block.address % 4 != 0
                                    ? "address " + hex(block.address) + " is not 4-byte aligned"
                                    : count_text(block.words.size(), "word", "words") + " from " +
                                          hex(block.address) + " pass the end of tile memory, " +
                                          hex(TILE_MEMORY_BYTES))};
    }
  }
  return memory;
}

// Every word that a send of the phases reads, filled with fill_word.
TileMemory filled(std::span<const ExchangePhase> phases) {
  TileMemory memory;
  TimelineReader reader(chip());
  for (const ExchangePhase& phase : phases) {
    for (const PhaseStep& step : phase.steps) {
      for (std::size_t p = 0; p < step.program_count(); ++p) {
        const TileProgram program = step.program(p);
        // Programs for tiles the chip cannot map are skipped rather than refused.
        if (!chip().physical(program.tile)) continue;
        for (const TimelineEvent& event : reader.read_program(program.words).events) {
          if (event.kind != EventKind::send) continue;
          std::vector<Word> words;
          // The address is widened to 64 bits before the count is added, and the loop also stops
          // at TILE_MEMORY_BYTES, so a send that runs past the end fills only the words that
          // exist.
          for (std::uint64_t a = event.address;
               a < std::uint64_t{event.address} + 4 * event.count && a < TILE_MEMORY_BYTES;
               a += 4) {
            words.push_back(fill_word(program.tile, static_cast<std::uint32_t>(a)));
          }
          // Sends that overlap write the same values again, since a fill word depends only on the
          // tile and the address.
          require(memory.write(program.tile, event.address, words));
        }
      }
    }
  }
  return memory;
}

std::string memory_text(std::span<const MemoryBlock> blocks) {
  // Eight words a line, each line led by the byte address of its first word: address + 4 * i, so
  // the second line of a block from 0x100 begins at 0x120.
  constexpr std::size_t PER_LINE = 8;
  std::string text;
  for (const MemoryBlock& block : blocks) {
    text += "tile " + std::to_string(block.tile) + ", " +
            count_text(block.words.size(), "word", "words") + " from " + hex(block.address) + ":\n";
    for (std::size_t i = 0; i < block.words.size(); i += PER_LINE) {
      text += "  ";
      text += hex(block.address + 4 * i);
      text += ':';
      for (std::size_t j = i; j < std::min(i + PER_LINE, block.words.size()); ++j) {
        text += ' ';
        text += hex_word(block.words[j]);
      }
      text += "\n";
    }
  }
  return text;
}

Json findings_json(std::span<const EmulationFinding> findings) {
  Json list = Json::array();
  for (const EmulationFinding& f : findings) {
    list.push_back({{"phase", f.phase},
                    {"step", f.step},
                    {"tile", f.tile},
                    {"word", f.word},
                    {"issue", issue_name(f.issue)},
                    {"message", f.message}});
  }
  return list;
}

void run(const RunArgs& args, Output& output) {
  if (!args.quiet) output.progress.start();
  std::vector<ExchangePhase> phases;
  // Phases are read, and then emulated, in the order given on the command line.
  for (const std::string& path : args.phases) phases.push_back(read_phase(path, output.progress));
  // The callback in add_run_command guarantees that exactly one of --fill and --memory was given.
  TileMemory initial = args.fill ? filled(phases) : memory_from_file(args.memory, output.progress);
  output.progress.stage("running " + count_text(phases.size(), "phase", "phases"));
  const Emulation emulation = emulate(chip(), phases, std::move(initial));
  // Stopped before anything is printed, so the progress line is cleared first.
  output.progress.stop();

  std::vector<MemoryBlock> shown;
  // Without --tiles, every tile that has memory after the run is shown; otherwise only the listed
  // tiles, in list order.
  const std::vector<std::uint16_t> tiles =
      args.tiles.empty() ? emulation.memory.tiles() : tile_list(args.tiles);
  for (const std::uint16_t tile : tiles) {
    for (MemoryBlock& block : emulation.memory.blocks(tile)) shown.push_back(std::move(block));
  }
  std::string report;
  if (args.json) {
    // Only the "memory" member of memory_to_json's document is kept, so it sits beside "findings"
    // in a single object.
    Json document = memory_to_json(shown);
    report = write_json({{"findings", findings_json(emulation.findings)},
                         {"memory", std::move(document["memory"])}});
  } else {
    for (const EmulationFinding& f : emulation.findings) report += to_string(f) + "\n";
    report += memory_text(shown);
  }

  std::size_t steps = 0;
  for (const ExchangePhase& phase : phases) steps += phase.steps.size();
  const std::string summary = "ran " + count_text(phases.size(), "phase", "phases") + " of " +
                              count_text(steps, "step", "steps") + ": " +
                              count_text(emulation.findings.size(), "finding", "findings") +
                              "; final memory " +
                              count_text(emulation.memory.word_count(), "word", "words") + " on " +
                              count_text(emulation.memory.tiles().size(), "tile", "tiles");
  // With findings, the report goes straight to standard output and the summary becomes the error,
  // so output.out and the -o file are not used on this path.
  if (!emulation.findings.empty()) {
    // The findings and the memory are the answer; print them even though the command fails.
    std::fputs(report.c_str(), stdout);
    throw InputError{summary};
  }
  // The -o file holds only the shown blocks, in the form --memory reads, so it can be the start of
  // a later run.
  if (!args.output.empty()) output.add_file(args.output, write_json(memory_to_json(shown)));
  output.out = report;
  output.err = summary + "\n";
}

}  // namespace

void add_run_command(CLI::App& app, Commands& commands) {
  auto args = std::make_shared<RunArgs>();
  CLI::App* command = app.add_subcommand(
      "run",
      "Run stored phases one after the other on tile memory: print what goes wrong with the data "
      "and the memory the tiles end with; exit 1 on a finding");
  command->add_option("PHASE", args->phases, "Phases as phase compile writes them, run in order")
      ->type_name("PHASE.json")
      ->required();
  CLI::Option* memory =
      command
          ->add_option("--memory", args->memory,
                       "The memory before the run: {\"memory\": [{\"tile\", \"address\", "
                       "\"words\"}]}, or - for standard input")
          ->type_name("MEMORY.json");
  CLI::Option* fill = command->add_flag(
      "--fill", args->fill,
      "Start from memory in which every word a send reads holds tile << 18 | word address");
  // Giving both flags is a parse error; giving neither is caught by the callback below.
  memory->excludes(fill);
  command->add_option("--tiles", args->tiles, "Logical tiles whose memory to print (default: all)")
      ->check(tile_list_validator())
      ->type_name("LIST");
  command->add_flag("--json", args->json, "Print {\"findings\": [...], \"memory\": [...]}");
  command->add_flag("-q,--quiet", args->quiet, "Show no progress");
  command
      ->add_option("-o,--output", args->output,
                   "Write the printed memory as JSON into this file, as --memory reads it")
      ->type_name("MEMORY.json");
  command->callback([memory, fill] {
    // count() is the number of times each option appeared on the command line; zero for both means
    // no starting memory was given.
    if (memory->count() == 0 && fill->count() == 0) {
      throw CLI::RequiredError{"--memory or --fill"};
    }
  });
  commands.add(command, [args](Output& output) { run(*args, output); });
}

}  // namespace corvex::tool
