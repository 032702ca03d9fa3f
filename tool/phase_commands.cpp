// corvex phase compile and corvex phase verify: a list of transfers compiled into per-tile
// programs, checked, written as JSON or in the binary format and drawn; and a stored phase checked
// against its transfers.
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>

#include "commands.hpp"
#include "json_io.hpp"
#include "phase_io.hpp"

namespace corvex::tool {
namespace {

// The readers append this after "; " to their wrong-kind message, so a user who gives the two
// files the other way round is told the order.
constexpr std::string_view VERIFY_USAGE = "phase verify takes the transfers first, then the phase";

// Each finding becomes an object of its step, tile, word and message, all under one "findings"
// key; verify --json prints this document.
Json findings_json(std::span<const PhaseFinding> findings) {
  Json list = Json::array();
  for (const PhaseFinding& finding : findings) {
    list.push_back({{"step", finding.step},
                    {"tile", finding.tile},
                    {"word", finding.word},
                    {"message", finding.message}});
  }
  return {{"findings", std::move(list)}};
}

// The placements, one line per transfer.
std::string placements_text(const ExchangePhase& phase, std::span<const Transfer> transfers) {
  // One line per step with its horizon and the count of tiles that have programs, then one line
  // per placement. Placement i is labelled with transfers[i], so there must be at least as many
  // transfers as placements.
  std::string text;
  for (std::size_t s = 0; s < phase.steps.size(); ++s) {
    text += "step " + std::to_string(s) + ": " + std::to_string(phase.steps[s].horizon) +
            " cycles, " + count_text(phase.steps[s].program_count(), "tile", "tiles") + "\n";
  }
  for (std::size_t i = 0; i < phase.placements.size(); ++i) {
    const Placement& placement = phase.placements[i];
    text += render::transfer_label(i, transfers[i]) + ": step " + std::to_string(placement.step) +
            ", sent at cycle " + std::to_string(placement.start_cycle) + ", received at";
    for (std::size_t r = 0; r < placement.receive_cycles.size(); ++r) {
      text += (r == 0 ? " " : ", ") + std::to_string(placement.receive_cycles[r]);
    }
    text += "\n";
  }
  return text;
}

// Filled in by CLI11 from the compile subcommand's options before run_compile reads it.
struct CompileArgs {
  std::string transfers;
  std::string output;
  bool json = false;
  bool binary = false;
  bool quiet = false;
  PictureOptions picture;
};

// Reads, compiles and verifies now, but hands the phase to Output as writers that run only at
// commit. The phase lives in a shared_ptr that those writers capture, because they run after this
// function has returned.
void run_compile(const CompileArgs& args, Output& output) {
  if (!args.quiet) output.progress.start();
  auto transfers = std::make_shared<const std::vector<Transfer>>(
      read_transfers(args.transfers, output.progress));
  output.progress.stage("compiling " + count_text(transfers->size(), "transfer", "transfers"));
  // The compile time in the summary covers compile_phase alone, not the reading or the verifying.
  const auto started = std::chrono::steady_clock::now();
  auto compiled = compile_phase(chip(), *transfers);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  if (!compiled) {
    throw InputError{input_name(args.transfers) + ": " + explain(compiled.error(), *transfers)};
  }
  const auto phase = std::make_shared<const ExchangePhase>(std::move(*compiled));
  output.progress.stage("verifying the phase");
  const std::vector<PhaseFinding> findings = verify_phase(chip(), *transfers, *phase);
  // Output is never committed after a throw, so the findings are printed straight to standard
  // output here, and the command then exits with status 1.
  if (!findings.empty()) {
    output.progress.stop();
    output.out.clear();
    std::fputs(findings_text(findings).c_str(), stdout);
    throw InputError{"the compiled phase fails verification with " +
                     count_text(findings.size(), "finding", "findings")};
  }

  // With -o the file is written at commit: in the binary format when --binary was given, otherwise
  // as JSON.
  if (!args.output.empty()) {
    output.add_file(args.output, [phase, binary = args.binary](Sink& sink) {
      if (binary) {
        write_phase_binary(*phase, sink);
      } else {
        write_phase_json(*phase, sink);
      }
    });
  }
  // --json sends the phase to standard output through a writer. Without it the placements are
  // printed only when no -o file was named, so "-o FILE" alone leaves standard output empty.
  if (args.json) {
    output.set_out([phase](Sink& sink) { write_phase_json(*phase, sink); });
  } else if (args.output.empty()) {
    output.out = placements_text(*phase, *transfers);
  }

  // The summary goes to standard error, so standard output holds only the phase or the placements;
  // --quiet drops it.
  if (!args.quiet) {
    output.err = "compiled " + count_text(transfers->size(), "transfer", "transfers") + " into " +
                 count_text(phase->steps.size(), "step", "steps") + ": " +
                 std::to_string(phase->total_cycles) + " cycles, lower bound " +
                 std::to_string(phase->lower_bound_cycles) + ", ratio " +
                 ratio_text(phase->total_cycles, phase->lower_bound_cycles) + ", compile time " +
                 milliseconds_text(elapsed) + " ms; verified\n";
  }

  // The timeline is rendered now from the compiled phase and the transfers. Its title names the
  // input and the number of transfers.
  if (wants_pictures(args.picture)) {
    add_pictures(output, args.picture,
                 "corvex phase compile " + input_name(args.transfers) + ": " +
                     count_text(transfers->size(), "transfer", "transfers"),
                 require(render::phase_timeline(chip(), *phase, *transfers)));
  }
}

struct VerifyArgs {
  std::string transfers;
  std::string phase;
  bool json = false;
  bool quiet = false;
};

void run_verify(const VerifyArgs& args, Output& output) {
  if (!args.quiet) output.progress.start();
  // The two files are read at once, neither needing the other; the transfers' reading alone
  // shows its progress. Standard input can be read only once, so with "-" one after the other.
  Progress unseen;
  const bool together = args.transfers != "-" && args.phase != "-";
  // On its own thread the phase's reader reports to `unseen`, so only the transfers' reading
  // drives the progress line. When either file is "-", the deferred task runs inside get(), after
  // the transfers are read, and it reports to the real line.
  auto phase_read = std::async(together ? std::launch::async : std::launch::deferred, [&] {
    return read_phase(args.phase, together ? unseen : output.progress, VERIFY_USAGE);
  });
  const std::vector<Transfer> transfers =
      read_transfers(args.transfers, output.progress, VERIFY_USAGE);
  // get() waits for the phase and rethrows any error its reading threw, so a bad phase file fails
  // here.
  const ExchangePhase phase = phase_read.get();
  output.progress.stage("verifying " + input_name(args.phase));
  const std::vector<PhaseFinding> findings = verify_phase(chip(), transfers, phase);
  // --json always prints the findings document, even an empty list; otherwise no findings gives a
  // single "verified" line.
  const std::string report = args.json          ? write_json(findings_json(findings))
                             : findings.empty() ? std::string{"verified: no findings\n"}
                                                : findings_text(findings);
  if (!findings.empty()) {
    // The findings are the answer; print them even though the command fails.
    output.progress.stop();
    std::fputs(report.c_str(), stdout);
    // The error names the phase file and its number of findings. The report is already on standard
    // output, so the command both answers and exits 1.
    throw InputError{input_name(args.phase) + ": " +
                     count_text(findings.size(), "finding", "findings")};
  }
  // On success the report is held in Output and printed at commit.
  output.out = report;
}

}  // namespace

// Registers "phase compile" and "phase verify" under "phase", which requires one of them. Each
// subcommand's arguments live in a shared_ptr that the callback given to commands.add keeps alive
// until run_parsed runs it.
void add_phase_commands(CLI::App& app, Commands& commands) {
  CLI::App* phase = app.add_subcommand(
      "phase", "Exchange phases: many transfers between LOGICAL tiles compiled into programs");
  phase->require_subcommand(1);

  auto compile_args = std::make_shared<CompileArgs>();
  CLI::App* compile = phase->add_subcommand(
      "compile",
      "Compile and verify TRANSFERS.json; print the placements (or the phase as JSON) and a "
      "summary on standard error");
  compile
      ->add_option("TRANSFERS", compile_args->transfers,
                   "{\"transfers\": [{\"sender\", \"receivers\", \"count\", \"source_address\", "
                   "\"destination_address\"}]}, or - for standard input")
      ->type_name("TRANSFERS.json")
      ->required();
  compile
      ->add_option("-o,--output", compile_args->output,
                   "Write the phase into this file, as JSON or with --binary in the binary format "
                   "(the placements are then not printed)")
      ->type_name("PHASE.json");
  compile->add_flag("--json", compile_args->json, "Print the phase as JSON");
  // needs("--output") makes CLI11 refuse --binary without -o, so the binary format is written only
  // into the -o file.
  compile
      ->add_flag("--binary", compile_args->binary,
                 "Write the -o file in the compact binary phase format instead of JSON")
      ->needs("--output");
  compile->add_flag("-q,--quiet", compile_args->quiet,
                    "Print neither the summary nor, on a terminal, the progress of a long run");
  add_picture_options(compile, compile_args->picture);
  commands.add(compile, [compile_args](Output& output) { run_compile(*compile_args, output); });

  auto verify_args = std::make_shared<VerifyArgs>();
  CLI::App* verify = phase->add_subcommand(
      "verify", "Check a phase against its transfers by reading its words; exit 1 on a finding");
  verify->add_option("TRANSFERS", verify_args->transfers, "The transfers, or -")
      ->type_name("TRANSFERS.json")
      ->required();
  verify
      ->add_option("PHASE", verify_args->phase,
                   "The phase, as phase compile writes it (JSON or binary), or -")
      ->type_name("PHASE.json")
      ->required();
  verify->add_flag("--json", verify_args->json, "Print {\"findings\": [...]}");
  verify->add_flag("-q,--quiet", verify_args->quiet,
                   "Show no progress of a long run on the terminal");
  commands.add(verify, [verify_args](Output& output) { run_verify(*verify_args, output); });
}

}  // namespace corvex::tool
