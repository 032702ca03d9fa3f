// corvex collective: a collective over a list of tiles compiled by every candidate algorithm,
// the candidates printed with their cycles and compile times, the fastest kept, verified phase
// by phase, written as JSON and drawn.
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands.hpp"
#include "corvex/collectives.hpp"
#include "json_writer.hpp"
#include "numbers.hpp"
#include "phase_io.hpp"

namespace corvex::tool {
namespace {

// CLI11 fills these values from the options in add_collective_command. Unset fields keep the
// defaults shown: "auto" and "fast".
struct CollectiveArgs {
  std::string kind;
  std::string tiles;
  std::uint32_t count = 0;
  std::uint32_t source = 0;
  std::uint32_t destination = 0;
  // When root is empty, request_of picks the first listed tile.
  std::optional<std::uint16_t> root;
  std::string scratch;
  std::string algorithm = "auto";
  std::string effort = "fast";
  std::string output;
  bool json = false;
  bool quiet = false;
  std::string svg;
};

// "0x55c00:9216": the scratch region's address and size.
Scratch scratch_of(const std::string& text) {
  // The text is split at the first colon. Each side is parsed as a number up to UINT32_MAX, and
  // the InputError names the side that failed.
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) {
    throw InputError{"--scratch: expected ADDR:BYTES, such as 0x55c00:9216"};
  }
  const auto address = parse_number(std::string_view(text).substr(0, colon), UINT32_MAX);
  if (!address) throw InputError{"--scratch: the address: " + address.error()};
  const auto bytes = parse_number(std::string_view(text).substr(colon + 1), UINT32_MAX);
  if (!bytes) throw InputError{"--scratch: the size: " + bytes.error()};
  return {static_cast<std::uint32_t>(*address), static_cast<std::uint32_t>(*bytes)};
}

CollectiveRequest request_of(const CollectiveArgs& args) {
  CollectiveRequest request;
  // The dereference relies on KIND having passed the IsMember check in add_collective_command.
  request.kind = *collective_named(args.kind);
  // "all" expands to every tile of chip() in order 0 to tile_count - 1. Any other text goes
  // through tile_list.
  if (args.tiles == "all") {
    for (std::size_t tile = 0; tile < chip().tile_count(); ++tile) {
      request.tiles.push_back(static_cast<std::uint16_t>(tile));
    }
  } else {
    request.tiles = tile_list(args.tiles);
  }
  request.count = args.count;
  request.source_address = args.source;
  request.destination_address = args.destination;
  // Without --root the first tile of the list is the root.
  request.root = args.root.value_or(request.tiles.empty() ? 0 : request.tiles.front());
  // Without --scratch, the request keeps its own default scratch.
  if (!args.scratch.empty()) request.scratch = scratch_of(args.scratch);
  // Names other than "auto" are looked up by algorithm_named and dereferenced unchecked, relying
  // on the IsMember check of --algorithm.
  request.algorithm =
      args.algorithm == "auto" ? Algorithm::automatic : *algorithm_named(args.algorithm);
  request.phase_options.effort =
      args.effort == "thorough" ? PhaseEffort::thorough : PhaseEffort::fast;
  return request;
}

// Times each candidate's compile from the library's reports.
class Timer final : public CollectiveObserver {
 public:
  void compiling(const CollectivePlan&) override { started_ = std::chrono::steady_clock::now(); }
  // One entry is appended per report: the time since the latest compiling() for a compiled
  // candidate, or nullopt otherwise. candidates_text reads entry i for candidate i, so the entries
  // line up only while compiled() comes once per candidate in candidate order.
  void compiled(const CollectiveCandidate& candidate) override {
    times_.push_back(candidate.outcome == CollectiveCandidate::Outcome::compiled
                         ? std::optional(std::chrono::steady_clock::now() - started_)
                         : std::nullopt);
  }
  // Per candidate, in order: its compile time, when it was compiled.
  const std::vector<std::optional<std::chrono::steady_clock::duration>>& times() const {
    return times_;
  }

 private:
  std::chrono::steady_clock::time_point started_;
  std::vector<std::optional<std::chrono::steady_clock::duration>> times_;
};

bool is_chosen(const CollectiveProgram& program, const CollectiveCandidate& c) {
  // A compiled candidate counts as chosen when its algorithm, shape and total cycles equal the
  // program's. Compiled candidates that share all three are all marked.
  return c.outcome == CollectiveCandidate::Outcome::compiled && c.algorithm == program.algorithm &&
         c.shape == program.shape && c.total_cycles == program.total_cycles;
}

std::string outcome_text(const CollectiveCandidate& c) {
  switch (c.outcome) {
    case CollectiveCandidate::Outcome::compiled:
      return "compiled";
    case CollectiveCandidate::Outcome::skipped:
      return "skipped";
    case CollectiveCandidate::Outcome::no_scratch:
      return "no_scratch";
  }
  // This empty string is returned for a value outside the three cases.
  return "";
}

std::string padded(std::string text, std::size_t width) {
  // Text longer than the width is kept whole, not cut, so a long name pushes the following columns
  // right. For example, padded("direct", 14) adds 8 spaces after the name.
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}
std::string right(std::string text, std::size_t width) {
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

// The candidates, one a line, the chosen one marked with *.
std::string candidates_text(const CollectiveProgram& program, const Timer& timer) {
  // The header uses the same widths as each row below it, so the columns line up.
  std::string text = "  " + padded("algorithm", 14) + padded("groups", 14) + right("phases", 7) +
                     right("cycles", 10) + right("bound", 8) + right("ratio", 8) + "  compile\n";
  for (std::size_t i = 0; i < program.candidates.size(); ++i) {
    const CollectiveCandidate& c = program.candidates[i];
    const bool compiled = c.outcome == CollectiveCandidate::Outcome::compiled;
    std::string line = is_chosen(program, c) ? "* " : "  ";
    line += padded(to_string(c.algorithm), 14) + padded(c.shape.empty() ? "-" : c.shape, 14) +
            right(std::to_string(c.phase_count), 7) +
            right((compiled ? "" : ">=") + std::to_string(c.total_cycles), 10) +
            right(std::to_string(program.lower_bound_cycles), 8) +
            right(ratio_text(c.total_cycles, program.lower_bound_cycles), 8) + "  ";
    // The index test guards a short times() list. A compiled candidate with no recorded time ends
    // its line after the ratio column.
    if (compiled && i < timer.times().size() && timer.times()[i]) {
      line += milliseconds_text(*timer.times()[i]) + " ms";
    } else if (c.outcome == CollectiveCandidate::Outcome::skipped) {
      line += "skipped: cannot beat the chosen one";
    } else if (c.outcome == CollectiveCandidate::Outcome::no_scratch) {
      line += "not run: needs " + std::to_string(c.scratch_bytes) + " bytes of scratch";
    }
    text += line + "\n";
  }
  return text;
}

// {"collective", "algorithm", "total_cycles", "lower_bound_cycles", "candidates": [...],
// "phases": [{"transfers": [...], and the keys of phase compile -o}]}: each phase can be
// verified alone, as both the transfers and the phase of corvex phase verify.
void write_program_json(const CollectiveProgram& program, Sink& sink) {
  // The text collects in Buffered and reaches the sink through the flush at the end.
  Buffered out{sink};
  out.text("{\n  \"collective\": \"");
  out.text(to_string(program.kind));
  out.text("\",\n  \"algorithm\": \"");
  out.text(to_string(program.algorithm));
  out.text("\",\n  \"total_cycles\": ");
  out.number(program.total_cycles);
  out.text(",\n  \"lower_bound_cycles\": ");
  out.number(program.lower_bound_cycles);
  out.text(",\n  \"candidates\": ");
  // Each candidate becomes one object with its keys in a fixed order. "chosen" uses the same test
  // as the * mark in the table.
  multi_line_list(out, program.candidates, 2, [&](const CollectiveCandidate& c) {
    out.text("{\"algorithm\": \"");
    out.text(to_string(c.algorithm));
    out.text("\", \"groups\": \"");
    out.text(c.shape);
    out.text("\", \"outcome\": \"");
    out.text(outcome_text(c));
    out.text("\", \"chosen\": ");
    out.text(is_chosen(program, c) ? "true" : "false");
    out.text(", \"phases\": ");
    out.number(c.phase_count);
    out.text(", \"total_cycles\": ");
    out.number(c.total_cycles);
    out.text(", \"program_words\": ");
    out.number(c.program_words);
    out.text(", \"scratch_bytes\": ");
    out.number(c.scratch_bytes);
    out.text("}");
  });
  out.text(",\n  \"phases\": ");
  // Each phase object holds its transfers followed by the phase's own members, both indented 6
  // spaces.
  multi_line_list(out, program.phases, 2, [&](const CollectivePhase& phase) {
    out.text("{\n      ");
    write_transfers_member(out, phase.transfers, 6);
    out.text(",\n      ");
    write_phase_members(out, phase.phase, 6);
    out.text("\n    }");
  });
  out.text("\n}\n");
  out.flush();
}

// The steps run in order: build the request, compile every candidate under the timer, verify each
// phase, register the outputs, write the summary, then draw. A failing phase therefore stops the
// run before any output is registered.
void run_collective(const CollectiveArgs& args, Output& output) {
  const CollectiveRequest request = request_of(args);
  if (!args.quiet) output.progress.start();
  output.progress.stage("compiling the candidates");
  Timer timer;
  const auto started = std::chrono::steady_clock::now();
  auto compiled = compile_collective(chip(), request, &timer);
  // elapsed covers the whole compile_collective call, across all candidates.
  const auto elapsed = std::chrono::steady_clock::now() - started;
  if (!compiled) throw InputError{to_string(compiled.error())};
  // The program is shared so that the writers handed to add_file and set_out can copy the pointer
  // and keep the program alive after this function returns.
  const auto program = std::make_shared<const CollectiveProgram>(std::move(*compiled));

  output.progress.stage("verifying the phases");
  // Phases are checked in order, and the first with findings stops the run. Progress is halted
  // before its findings go to stdout, and the error names the phase index. Later phases are not
  // checked.
  for (std::size_t p = 0; p < program->phases.size(); ++p) {
    const CollectivePhase& phase = program->phases[p];
    const std::vector<PhaseFinding> findings = verify_phase(chip(), phase.transfers, phase.phase);
    if (!findings.empty()) {
      output.progress.stop();
      std::fputs(findings_text(findings).c_str(), stdout);
      throw InputError{"phase " + std::to_string(p) + " fails verification with " +
                       count_text(findings.size(), "finding", "findings")};
    }
  }

  if (!args.output.empty()) {
    output.add_file(args.output, [program](Sink& sink) { write_program_json(*program, sink); });
  }
  const std::string what = args.kind + " of " + count_text(request.count, "word", "words") +
                           " among " + count_text(request.tiles.size(), "tile", "tiles");
  // With --json, the program in JSON replaces the candidates table on out. -o can write the same
  // JSON to a file as well.
  if (args.json) {
    output.set_out([program](Sink& sink) { write_program_json(*program, sink); });
  } else {
    output.out = candidates_text(*program, timer);
  }
  if (!args.quiet) {
    // The summary reads like "broadcast of 64 words among 8 tiles: " followed by the algorithm,
    // the shape if any, the phase count, the cycles, the bound, the ratio and the compile time.
    output.err = what + ": " + to_string(program->algorithm) +
                 (program->shape.empty() ? "" : " " + program->shape) + ", " +
                 count_text(program->phases.size(), "phase", "phases") + ", " +
                 std::to_string(program->total_cycles) + " cycles, lower bound " +
                 std::to_string(program->lower_bound_cycles) + ", ratio " +
                 ratio_text(program->total_cycles, program->lower_bound_cycles) +
                 ", compile time " + milliseconds_text(elapsed) + " ms; verified\n";
  }

  if (args.svg.empty()) return;
  std::vector<render::PhaseRun> runs;
  // Each run points at a phase inside the program that the local shared pointer holds.
  for (const CollectivePhase& phase : program->phases)
    runs.push_back({&phase.phase, phase.transfers});
  PictureOptions picture;
  picture.svg = args.svg;
  add_pictures(output, picture, "corvex collective " + what,
               require(render::phases_timeline(chip(), runs)));
}

}  // namespace

void add_collective_command(CLI::App& app, Commands& commands) {
  // The arguments are shared between the option bindings and the command callback, so the parsed
  // values outlive this function.
  auto args = std::make_shared<CollectiveArgs>();
  CLI::App* collective = app.add_subcommand(
      "collective",
      "Compile a collective over LOGICAL tiles by every candidate algorithm; print the "
      "candidates and keep the fastest");
  collective
      ->add_option("KIND", args->kind,
                   "broadcast, scatter, gather, all_gather or all_to_all: blocks of COUNT words "
                   "numbered by the tiles' places in --tiles")
      ->check(CLI::IsMember({"broadcast", "scatter", "gather", "all_gather", "all_to_all"}))
      ->required();
  collective
      ->add_option("--tiles", args->tiles,
                   "The tiles taking part, in block order: 1,5,10-20 or all (the whole chip)")
      ->check(tile_list_validator())
      ->type_name("LIST|all")
      ->required();
  // --count is required. Each block holds this many words.
  add_number(collective, "--count", args->count, "Words per block")->required();
  add_number(collective, "--source", args->source,
             "Byte address of each tile's source blocks, the same on every tile")
      ->type_name("ADDR")
      ->required();
  add_number(collective, "--destination", args->destination,
             "Byte address of each tile's destination blocks, in the receive window "
             "0x50000-0x57ffc")
      ->type_name("ADDR")
      ->required();
  // --root fills the optional only when it is given.
  add_number(collective, "--root", args->root,
             "The root tile of broadcast, scatter and gather (default: the first listed)")
      ->type_name("T");
  collective
      ->add_option("--scratch", args->scratch,
                   "Room for intermediate data on every tile, in the receive window")
      ->type_name("ADDR:BYTES");
  collective
      ->add_option("--algorithm", args->algorithm,
                   "auto (the fastest candidate), direct, hierarchical, staged or pairwise")
      ->check(CLI::IsMember({"auto", "direct", "hierarchical", "staged", "pairwise"}))
      ->type_name("auto|NAME");
  collective
      ->add_option("--effort", args->effort,
                   "How hard the phase compiler searches: fast (default) or thorough")
      ->check(CLI::IsMember({"fast", "thorough"}));
  collective
      ->add_option("-o,--output", args->output,
                   "Write the program as JSON: the candidates and every phase with its "
                   "transfers, each verifiable alone by phase verify")
      ->type_name("PROGRAM.json");
  collective->add_flag("--json", args->json, "Print the program as JSON");
  collective->add_flag("-q,--quiet", args->quiet,
                       "Print no summary and, on a terminal, no progress of a long run");
  collective->add_option("--svg", args->svg, "Draw the chosen program's timeline into FILE (SVG)")
      ->type_name("FILE");
  // The callback runs run_collective with the parsed arguments once the command line has been
  // read.
  commands.add(collective, [args](Output& output) { run_collective(*args, output); });
}

}  // namespace corvex::tool
