// The helpers the commands share.
#include "commands.hpp"

#include <cstdio>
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

std::string milliseconds_text(std::chrono::steady_clock::duration elapsed) {
  char text[32];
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
  for (const PhaseFinding& finding : findings) text += to_string(finding) + "\n";
  return text;
}

std::string transfer_label(std::size_t index, const Transfer& transfer) {
  std::string receivers;
  for (std::size_t i = 0; i < transfer.receivers.size() && i < 4; ++i) {
    receivers += (i == 0 ? "" : ",") + std::to_string(transfer.receivers[i]);
  }
  if (transfer.receivers.size() > 4) {
    receivers += ",... (" + std::to_string(transfer.receivers.size()) + " tiles)";
  }
  return "transfer " + std::to_string(index) + ": tile " + std::to_string(transfer.sender) +
         " to " + receivers + ", " + count_text(transfer.count, "word", "words");
}

void append_timeline(const ExchangePhase& phase, std::span<const Transfer> transfers,
                     std::uint64_t& start, std::vector<TimelineStep>& steps,
                     std::vector<KnownTransfer>& known) {
  std::vector<std::uint64_t> step_starts;
  for (const PhaseStep& step : phase.steps) {
    TimelineStep timeline_step{step.horizon, {}};
    for (std::size_t p = 0; p < step.program_count(); ++p) {
      const TileProgram program = step.program(p);
      timeline_step.programs.push_back({program.tile, program.words});
    }
    steps.push_back(std::move(timeline_step));
    step_starts.push_back(start);
    start += step.horizon;
  }
  for (std::size_t i = 0; i < transfers.size() && i < phase.placements.size(); ++i) {
    const Placement& placement = phase.placements[i];
    const std::uint64_t step_start =
        placement.step < step_starts.size() ? step_starts[placement.step] : 0;
    known.push_back(
        {transfers[i].sender, step_start + placement.start_cycle, transfer_label(i, transfers[i])});
  }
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
