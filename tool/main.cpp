// corvex: plan, read, compile, verify and run tile exchanges and host transfers from the shell.
//
// Exit status: 0 done; 1 bad input or a refused request (one line "corvex: error: ..." on
// standard error); 2 a usage error. A failed command writes nothing to standard output or to
// any output file.
#include <exception>
#include <iostream>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "commands.hpp"

namespace {

// The name of the first word of the command line that should name a command and does not, or
// nothing. CLI11 would only say that a command is required.
std::optional<std::string> unknown_command(CLI::App& app, int argc, char** argv) {
  CLI::App* current = &app;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word.starts_with("-")) return std::nullopt;
    const auto all = [](CLI::App*) { return true; };
    if (current->get_subcommands(all).empty()) return std::nullopt;
    const auto named = current->get_subcommands([&](CLI::App* c) { return c->check_name(word); });
    if (named.empty()) return word;
    current = named.front();
  }
  return std::nullopt;
}

}  // namespace

#ifndef CORVEX_VERSION
#error "CORVEX_VERSION must be defined by the build"
#endif

int main(int argc, char** argv) {
  using namespace corvex::tool;
  CLI::App app{
      "corvex: plans tile exchanges and host transfers of the 1472-tile processor, reads and "
      "writes their instruction words, and compiles, verifies and runs exchange phases.\n"
      "Exchange commands (p2p, multicast, phase, run) take logical tiles; host commands take "
      "physical "
      "tiles. Numbers and addresses are decimal or 0x hex.",
      "corvex"};
  app.set_version_flag("--version", "corvex " CORVEX_VERSION);
  app.require_subcommand(1);
  app.fallthrough(false);
  Commands commands;
  add_exchange_commands(app, commands);
  add_host_commands(app, commands);
  add_word_commands(app, commands);
  add_phase_commands(app, commands);
  add_collective_command(app, commands);
  add_run_command(app, commands);

  if (const auto word = unknown_command(app, argc, argv)) {
    std::cerr << "corvex: error: unknown command '" << printable(*word) << "' (see --help)\n";
    return 2;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return app.exit(error);  // --help, --version
    std::cerr << "corvex: error: " << printable(error.what()) << " (see --help)\n";
    return 2;
  }

  // Messages may hold text from the input, so every one is made printable.
  try {
    Output output;
    commands.run_parsed(output);
    output.commit();
    return 0;
  } catch (const CLI::ParseError& error) {
    std::cerr << "corvex: error: " << printable(error.what()) << " (see --help)\n";
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "corvex: error: " << printable(error.what()) << '\n';
  } catch (...) {
    std::cerr << "corvex: error: unexpected failure\n";
  }
  return 1;
}
