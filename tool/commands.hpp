// What the commands share: their registry, the chip, refusals turned into InputError, numeric
// options, and the picture options of the exchange commands.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "corvex/error.hpp"
#include "corvex/exchange.hpp"
#include "corvex/phase.hpp"
#include "corvex_render/render.hpp"
#include "errors.hpp"
#include "output.hpp"

namespace corvex::tool {

// The leaf commands and what each runs once the command line has been parsed.
class Commands {
 public:
  void add(CLI::App* command, std::function<void(Output&)> run) {
    list_.emplace_back(command, std::move(run));
  }
  // Runs the command that was parsed; false when none was.
  bool run_parsed(Output& output) const;

 private:
  std::vector<std::pair<CLI::App*, std::function<void(Output&)>>> list_;
};

void add_exchange_commands(CLI::App& app, Commands& commands);
void add_host_commands(CLI::App& app, Commands& commands);
void add_word_commands(CLI::App& app, Commands& commands);
void add_phase_commands(CLI::App& app, Commands& commands);
void add_collective_command(CLI::App& app, Commands& commands);
void add_run_command(CLI::App& app, Commands& commands);

// The 1472-tile chip, built once.
const Topology& chip();

// The value, or InputError with the error in words (explain()); given the transfer that was
// asked for, the words name the tile or address of the transfer that is at fault.
template <class T>
T require(Result<T> result) {
  if (!result) throw InputError{explain(result.error())};
  return std::move(*result);
}
template <class T>
T require(Result<T> result, const Transfer& transfer) {
  if (!result) throw InputError{explain(result.error(), transfer)};
  return std::move(*result);
}
void require(const Status& status);
void require(const Status& status, const Transfer& transfer);

// Accepts decimal or 0x hex for an option or positional argument of type T.
CLI::Validator number_validator(std::uint64_t max);
template <class T>
CLI::Option* add_number(CLI::App* app, const std::string& name, T& value,
                        const std::string& description) {
  return app->add_option(name, value, description)
      ->transform(number_validator(std::numeric_limits<T>::max()))
      ->type_name(name.starts_with("-") ? "N" : "");
}
template <class T>
CLI::Option* add_number(CLI::App* app, const std::string& name, std::optional<T>& value,
                        const std::string& description) {
  return app->add_option(name, value, description)
      ->transform(number_validator(std::numeric_limits<T>::max()))
      ->type_name("N");
}

// "1 word", "3 words".
std::string count_text(std::size_t n, const char* one, const char* many);
// "12.3", milliseconds with one decimal.
std::string milliseconds_text(std::chrono::steady_clock::duration elapsed);
// "1.166": cycles over a lower bound, three decimals (1.000 without a bound).
std::string ratio_text(std::uint64_t cycles, std::uint64_t bound);

// Findings one a line, as PhaseFinding's text.
std::string findings_text(std::span<const PhaseFinding> findings);

// Accepts a tile list "1,5,10-20" or "all".
CLI::Validator tile_list_validator();
std::vector<std::uint16_t> tile_list(const std::string& text);

// --svg FILE, --tiles LIST, --chip FILE, --chip-colour busy|finish and --trace FILE.
struct PictureOptions {
  std::string svg;
  std::string tiles;
  std::string chip;
  std::string chip_colour = "busy";
  std::string trace;
};
void add_picture_options(CLI::App* command, PictureOptions& options);
// Whether any picture was asked for.
bool wants_pictures(const PictureOptions& options);
// Writes the pictures that were asked for of the timeline.
void add_pictures(Output& output, const PictureOptions& options, const std::string& title,
                  render::Timeline timeline);
// The value, or InputError with the refusal.
template <class T>
T require(render::Rendered<T> rendered) {
  if (!rendered) throw InputError{rendered.error().message};
  return std::move(*rendered);
}

}  // namespace corvex::tool
