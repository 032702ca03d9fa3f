// The helpers the commands share.
#include "commands.hpp"

#include <limits>

#include "numbers.hpp"

namespace corvex::tool {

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
                          if (text == "all") return {};
                          const auto tiles = parse_tile_list(text, UINT16_MAX);
                          return tiles ? std::string{} : tiles.error();
                        },
                        ""};
}

std::vector<std::uint16_t> tile_list(const std::string& text) {
  auto tiles = parse_tile_list(text, UINT16_MAX);
  if (!tiles) throw CLI::ValidationError{tiles.error()};
  return std::move(*tiles);
}

std::string count_text(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

void add_picture_options(CLI::App* command, PictureOptions& options) {
  CLI::Option* svg =
      command->add_option("--svg", options.svg, "Draw the exchange timeline into FILE (SVG)")
          ->type_name("FILE");
  command
      ->add_option("--tiles", options.tiles,
                   "Logical tiles to draw as lanes, e.g. 0,5,10-20, or all (default: all, or "
                   "the 64 busiest)")
      ->check(tile_list_validator())
      ->type_name("LIST")
      ->needs(svg);
}

void add_picture(Output& output, const PictureOptions& options, std::string title,
                 std::span<const TimelineStep> steps, std::span<const KnownTransfer> known) {
  if (options.svg.empty()) return;
  const Timeline timeline = build_timeline(chip(), steps, known);
  SvgOptions svg{std::move(title), {}, 64};
  if (options.tiles == "all") {
    svg.max_lanes = std::numeric_limits<std::size_t>::max();
  } else if (!options.tiles.empty()) {
    svg.tiles = tile_list(options.tiles);
    for (const std::uint16_t tile : svg.tiles) {
      if (!chip().physical(tile))
        throw InputError{"--tiles: " + explain(ExchangeError::tile(tile))};
    }
  }
  output.add_file(options.svg, render_svg(timeline, chip(), svg));
}

}  // namespace corvex::tool
