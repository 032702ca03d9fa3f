// The chip picture: every tile at its place on the chip (rows down, column groups of four tiles
// across), coloured by how busy it is or by when its work ends, the critical tiles marked.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "corvex/error.hpp"
#include "pictures.hpp"
#include "svg_writer.hpp"

namespace corvex::render::detail {
namespace {

// Viridis at nine stops: light for more, perceptually even, readable for colour-blind eyes.
constexpr std::array<std::uint32_t, 9> SCALE{0x440154, 0x472d7b, 0x3b528b, 0x2c728e, 0x21918c,
                                             0x28ae80, 0x5ec962, 0xaddc30, 0xfde725};
constexpr std::uint32_t IDLE = 0xe4e4e4;

// The scale's colour at `value` (0 to 1).
std::uint32_t scale_colour(double value) {
  const double at = std::clamp(value, 0.0, 1.0) * static_cast<double>(SCALE.size() - 1);
  const auto low = static_cast<std::size_t>(std::floor(at));
  if (low + 1 >= SCALE.size()) return SCALE.back();
  const double t = at - static_cast<double>(low);
  std::uint32_t mixed = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const double a = (SCALE[low] >> shift) & 0xFF;
    const double b = (SCALE[low + 1] >> shift) & 0xFF;
    mixed |= static_cast<std::uint32_t>(std::lround(a + (b - a) * t)) << shift;
  }
  return mixed;
}

// Geometry, in pixels: a tile is a CELL square, tiles of a group PITCH apart, groups GAP apart.
constexpr double WIDTH = 1200, LEFT = 60, GRID_TOP = 76, CELL = 14, PITCH = 15, GAP = 8;
constexpr double GROUP_WIDTH = POSITIONS * PITCH + GAP;

double x_of(ChipPlace place) {
  return LEFT + place.group * GROUP_WIDTH + place.position * PITCH;
}
double y_of(unsigned row) {
  return GRID_TOP + row * PITCH;
}

}  // namespace

Rendered<std::string> chip_svg(const Timeline& timeline, const Topology& topology,
                               const PictureOptions& options) {
  // Every tile of the chip, with its lane when it has one.
  std::vector<Timeline::Lane> tiles;
  unsigned rows = 0;
  for (std::size_t tile = 0; tile < topology.tile_count(); ++tile) {
    const Result<std::uint16_t> physical = topology.physical(static_cast<std::uint16_t>(tile));
    if (!physical) return std::unexpected{RenderError{"chip: " + explain(physical.error())}};
    tiles.push_back({static_cast<std::uint16_t>(tile), *physical});
    rows = std::max(rows, place_of(*physical).row + 1);
  }
  std::size_t working = 0;
  std::size_t critical = 0;
  std::uint64_t least_busy = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t most_busy = 0;
  for (const Timeline::Lane& lane : timeline.lanes) {
    if (lane.tile >= tiles.size()) continue;
    tiles[lane.tile] = lane;
    critical += lane.critical ? 1 : 0;
    if (lane.sends + lane.receives == 0) continue;
    ++working;
    least_busy = std::min(least_busy, lane.busy_cycles);
    most_busy = std::max(most_busy, lane.busy_cycles);
  }

  // The scale runs over the shares from 0 to 100%, or over the cycles from the earliest end of
  // a tile's work to the latest, where the differences are.
  const bool busy = options.colour == ChipColour::busy;
  std::uint64_t low = 0;
  std::uint64_t high = std::max<std::uint64_t>(timeline.total_cycles, 1);
  if (!busy && working > 0) {
    low = timeline.work_end;
    for (const Timeline::Lane& lane : timeline.lanes) {
      if (lane.sends + lane.receives > 0) low = std::min(low, lane.finish_cycle);
    }
    high = timeline.work_end;
    if (low == high) low = 0;
    high = std::max(high, low + 1);
  }
  const auto value_of = [&](const Timeline::Lane& lane) {
    const std::uint64_t value = busy ? lane.busy_cycles : lane.finish_cycle;
    return static_cast<double>(std::max(value, low) - low) / static_cast<double>(high - low);
  };
  const double grid_bottom = y_of(rows);
  const double legend_top = grid_bottom + 34;
  const double height = legend_top + 66;
  const std::string subtitle =
      std::to_string(timeline.total_cycles) + " cycles, " +
      std::to_string(timeline.step_starts.size()) +
      (timeline.step_starts.size() == 1 ? " step; " : " steps; ") + std::to_string(working) +
      " of " + std::to_string(tiles.size()) + " tiles send or receive; coloured by " +
      (busy ? "the share of the cycles each is busy" : "the cycle its work ends");
  Svg svg{WIDTH, height, options.title, subtitle};

  for (unsigned group = 0; group < GROUPS; ++group) {
    svg.text(x_of({0, group, 0}) + (POSITIONS * PITCH - (PITCH - CELL)) / 2, GRID_TOP - 6,
             "group " + std::to_string(group), "text-anchor=\"middle\" font-size=\"10\"");
  }
  for (unsigned row = 0; row < rows; ++row) {
    svg.text(LEFT - 6, y_of(row) + CELL - 3, "row " + std::to_string(row),
             "text-anchor=\"end\" font-size=\"9\"");
  }
  for (const Timeline::Lane& tile : tiles) {
    const ChipPlace place = place_of(tile.physical);
    const bool works = tile.sends + tile.receives > 0;
    svg.rect("tile", x_of(place), y_of(place.row), CELL, CELL,
             works ? scale_colour(value_of(tile)) : IDLE, {},
             tile_summary(tile, timeline.total_cycles));
  }
  // The marks go on top, so that no tile covers one.
  for (const Timeline::Lane& tile : tiles) {
    if (!tile.critical) continue;
    const ChipPlace place = place_of(tile.physical);
    svg.circle("critical", x_of(place) + CELL / 2, y_of(place.row) + CELL / 2, 3.5, 0xffffff,
               "stroke=\"#000000\" stroke-width=\"1.5\"",
               tile_summary(tile, timeline.total_cycles));
  }

  // Legend: the colour scale in ten steps with its ends and middle named, the idle tiles and the
  // critical mark.
  constexpr double KEY = 36;
  // The busy scale is fixed, so the legend says where the tiles lie on it: a chip of one colour
  // then reads as "all equally busy", not as a picture that failed.
  std::string scale_title = busy ? "busy: the share of the cycles a tile sends or receives"
                                 : "work ends: the cycle a tile's last send or receive ends";
  if (busy && working > 0) {
    const std::string least = percent(least_busy, timeline.total_cycles);
    const std::string most = percent(most_busy, timeline.total_cycles);
    if (least == most) {
      scale_title += "; ";
      scale_title += least;
      scale_title += " on every working tile";
    } else {
      scale_title += "; from ";
      scale_title += least;
      scale_title += " to ";
      scale_title += most;
    }
  }
  svg.text(LEFT, legend_top - 6, scale_title, "fill=\"#444444\"");
  for (int i = 0; i < 10; ++i) {
    svg.rect("scale", LEFT + i * KEY, legend_top, KEY, 14, scale_colour((i + 0.5) / 10));
  }
  for (const int i : {0, 5, 10}) {
    const std::uint64_t cycle = low + (high - low) * static_cast<std::uint64_t>(i) / 10;
    svg.text(LEFT + i * KEY, legend_top + 28,
             busy ? std::to_string(i * 10) + "%" : "cycle " + std::to_string(cycle),
             "text-anchor=\"middle\" font-size=\"10\"");
  }
  const double key_x = LEFT + 10 * KEY + 40;
  svg.rect("key", key_x, legend_top, CELL, CELL, IDLE);
  svg.text(key_x + CELL + 8, legend_top + 11, "no sends or receives", "");
  svg.rect("key", key_x + 190, legend_top, CELL, CELL, scale_colour(0.5));
  svg.circle("key", key_x + 190 + CELL / 2, legend_top + CELL / 2, 3.5, 0xffffff,
             "stroke=\"#000000\" stroke-width=\"1.5\"");
  svg.text(key_x + 190 + CELL + 8, legend_top + 11,
           "critical (" + std::to_string(critical) + " " + (critical == 1 ? "tile" : "tiles") +
               "): a send or receive here ends last,",
           "");
  svg.text(key_x + 190 + CELL + 8, legend_top + 27,
           "at cycle " + std::to_string(timeline.work_end) + ", or it sends what is received then",
           "");
  return std::move(svg).take();
}

}  // namespace corvex::render::detail
