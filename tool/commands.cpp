// The helpers the commands share.
#include "commands.hpp"

#include <cstdio>
#include <limits>
#include <map>
#include <memory>

#include "numbers.hpp"

namespace corvex::tool {

// Walks the commands in the order they were added and runs only the first whose CLI::App reports
// it was parsed. The caller gets false when the command line selected no leaf, e.g. only the
// top-level app or a group such as host.
bool Commands::run_parsed(Output& output) const {
  for (const auto& [command, run] : list_) {
    if (command->parsed()) {
      run(output);
      return true;
    }
  }
  return false;
}

const Topology& chip() {
  // A function-local static: the topology is built on the first call, and every later call returns
  // that same object. C++11 makes the first initialization thread-safe.
  static const Topology topology = Topology::c600();
  return topology;
}

void require(const Status& status) {
  if (!status) throw InputError{explain(status.error())};
}

void require(const Status& status, const Transfer& transfer) {
  if (!status) throw InputError{explain(status.error(), transfer)};
}

CLI::Validator number_validator(std::uint64_t max) {
  // Used through CLI11's transform, so the lambda may rewrite the argument: an accepted value is
  // replaced by its decimal form, e.g. "0x10" becomes "16", which CLI11 then converts into the
  // bound field. A non-empty returned string is the failure message CLI11 reports, and
  // parse_number checks the value against max.
  return CLI::Validator{[max](std::string& text) -> std::string {
                          const auto value = parse_number(text, max);
                          if (!value) return value.error();
                          text = std::to_string(*value);
                          return {};
                        },
                        ""};
}

CLI::Validator tile_list_validator() {
  return CLI::Validator{[](std::string& text) -> std::string {
                          // "all" passes unparsed, so callers that take this option compare
                          // against "all" before calling tile_list.
                          if (text == "all") return {};
                          const auto tiles = parse_tile_list(text, UINT16_MAX);
                          // Only checks: unlike number_validator, it leaves the text as typed, so
                          // tile_list parses it again when the command runs.
                          return tiles ? std::string{} : tiles.error();
                        },
                        ""};
}

std::vector<std::uint16_t> tile_list(const std::string& text) {
  auto tiles = parse_tile_list(text, UINT16_MAX);
  // Throws CLI11's ValidationError, not InputError, carrying parse_tile_list's message.
  if (!tiles) throw CLI::ValidationError{tiles.error()};
  return std::move(*tiles);
}

std::string count_text(std::size_t n, const char* one, const char* many) {
  // Only exactly 1 takes the singular, e.g. count_text(0, "word", "words") gives "0 words".
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string milliseconds_text(std::chrono::steady_clock::duration elapsed) {
  char text[32];
  // The duration is converted to fractional milliseconds before rounding, e.g. 12345 microseconds
  // prints "12.3".
  std::snprintf(text, sizeof text, "%.1f",
                std::chrono::duration<double, std::milli>(elapsed).count());
  return text;
}

std::string ratio_text(std::uint64_t cycles, std::uint64_t bound) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f",
                bound == 0 ? 1.0 : static_cast<double>(cycles) / static_cast<double>(bound));
  return text;
}

std::string findings_text(std::span<const PhaseFinding> findings) {
  std::string text;
  // Every finding ends with a newline, the last included; an empty span gives an empty string.
  for (const PhaseFinding& finding : findings) text += to_string(finding) + "\n";
  return text;
}

void add_picture_options(CLI::App* command, PictureOptions& options) {
  // --tiles and --chip-colour only shape their own picture, so needs() makes --tiles without
  // --svg, or --chip-colour without --chip, a usage error at parse time.
  CLI::Option* svg =
      command->add_option("--svg", options.svg, "Draw the exchange timeline into FILE (SVG)")
          ->type_name("FILE");
  command
      ->add_option("--tiles", options.tiles,
                   "Logical tiles to draw as lanes, e.g. 0,5,10-20, or all (default: all, or the "
                   "64 critical and busiest)")
      ->check(tile_list_validator())
      ->type_name("LIST")
      ->needs(svg);
  CLI::Option* chip =
      command
          ->add_option("--chip", options.chip,
                       "Draw every tile of the chip at its place into FILE (SVG), coloured, the "
                       "critical tiles marked")
          ->type_name("FILE");
  command
      ->add_option("--chip-colour", options.chip_colour,
                   "Colour the chip's tiles by how busy they are or by when their work ends "
                   "(default: busy)")
      ->check(CLI::Validator{[](const std::string& text) -> std::string {
                               // Accepts exactly the two words add_pictures tells apart; any other
                               // text is refused while parsing.
                               return text == "busy" || text == "finish"
                                          ? std::string{}
                                          : "'" + text + "' is neither busy nor finish";
                             },
                             ""})
      ->type_name("busy|finish")
      ->needs(chip);
  command
      ->add_option("--trace", options.trace,
                   "Write the timeline into FILE as Chrome trace-event JSON, for Perfetto or "
                   "chrome://tracing (1 cycle shows as 1 ns)")
      ->type_name("FILE");
}

bool wants_pictures(const PictureOptions& options) {
  // --tiles and --chip-colour are not counted, since needs() already ties them to --svg and
  // --chip.
  return !options.svg.empty() || !options.chip.empty() || !options.trace.empty();
}

void add_pictures(Output& output, const PictureOptions& options, const std::string& title,
                  render::Timeline timeline) {
  if (!options.svg.empty()) {
    render::PictureOptions lanes;
    lanes.title = title;
    // "all" hands the renderer max_lanes = 0 instead of a tile list. An empty --tiles leaves
    // render::PictureOptions at its defaults.
    if (options.tiles == "all") {
      lanes.max_lanes = 0;
    } else if (!options.tiles.empty()) {
      lanes.tiles = tile_list(options.tiles);
      // Each listed tile must map to a physical tile of the chip. The first that does not throws
      // an InputError prefixed with the option name, before this picture is added.
      for (const std::uint16_t tile : lanes.tiles) {
        if (!chip().physical(tile))
          throw InputError{"--tiles: " + explain(ExchangeError::tile(tile))};
      }
    }
    output.add_file(options.svg, require(render::render_svg(timeline, chip(), lanes)));
  }
  if (!options.chip.empty()) {
    render::PictureOptions whole;
    whole.title = title;
    whole.view = render::View::chip;
    whole.colour =
        options.chip_colour == "finish" ? render::ChipColour::finish : render::ChipColour::busy;
    output.add_file(options.chip, require(render::render_svg(timeline, chip(), whole)));
  }
  // This branch moves the timeline away, so it must stay after the two SVG renders that read it.
  if (!options.trace.empty()) {
    // The timeline is shared with the writer, which runs when the output is committed.
    auto kept = std::make_shared<const render::Timeline>(std::move(timeline));
    // The lambda holds copies of the shared pointer and the title, so the timeline outlives this
    // call until Output runs the writer. Each piece the trace writer produces goes straight to the
    // sink.
    output.add_file(options.trace, [kept, title](Sink& sink) {
      render::write_trace(*kept, title, [&](std::string_view piece) { sink.write(piece); });
    });
  }
}

}  // namespace corvex::tool
