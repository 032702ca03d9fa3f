// The helpers the commands share.
#include "commands.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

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

void require(const Status& status, std::string_view operation) {
  if (!status) throw InputError{std::string{operation} + ": " + to_string(status.error())};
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

CLI::Validator tile_list_validator(bool allow_all) {
  return CLI::Validator{[allow_all](std::string& text) -> std::string {
                          if (allow_all && text == "all") return {};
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

std::string input_name(const std::string& path) {
  return path == "-" ? "<stdin>" : path;
}

std::string read_input(const std::string& path) {
  if (path == "-") {
    std::ostringstream text;
    text << std::cin.rdbuf();
    if (std::cin.bad()) throw InputError{"cannot read <stdin>"};
    return std::move(text).str();
  }
  std::ifstream file{path, std::ios::binary};
  if (!file) throw InputError{"cannot read " + path + ": " + std::strerror(errno)};
  std::string text{std::istreambuf_iterator<char>{file}, std::istreambuf_iterator<char>{}};
  if (file.bad()) throw InputError{"cannot read " + path};
  return text;
}

void add_picture_options(CLI::App* command, PictureOptions& options) {
  CLI::Option* svg =
      command->add_option("--svg", options.svg, "Draw the exchange timeline into FILE (SVG)")
          ->type_name("FILE");
  command
      ->add_option("--tiles", options.tiles,
                   "Logical tiles to draw as lanes, e.g. 0,5,10-20 (default: all, or the 64 "
                   "busiest)")
      ->check(tile_list_validator(false))
      ->type_name("LIST")
      ->needs(svg);
}

void add_picture(Output& output, const PictureOptions& options, std::string title,
                 std::span<const TimelineStep> steps, std::span<const KnownTransfer> known) {
  if (options.svg.empty()) return;
  const Timeline timeline = build_timeline(chip(), steps, known);
  SvgOptions svg{std::move(title), {}, 64};
  if (!options.tiles.empty()) svg.tiles = tile_list(options.tiles);
  output.add_file(options.svg, render_svg(timeline, chip(), svg));
}

}  // namespace corvex::tool
