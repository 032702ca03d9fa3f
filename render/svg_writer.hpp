// What both pictures are drawn with: an SVG document written element by element, its numbers and
// colours, the transfers' palette, and the frame every picture shares (size, title, subtitle).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "corvex_render/render.hpp"

namespace corvex::render::detail {

// Tableau's ten colours: distinct, and readable both solid and as a light tint.
inline constexpr std::array<std::uint32_t, 10> PALETTE{0x4e79a7, 0xf28e2b, 0xe15759, 0x76b7b2,
                                                       0x59a14f, 0xedc948, 0xb07aa1, 0xff9da7,
                                                       0x9c755f, 0xbab0ac};
inline constexpr std::uint32_t UNMATCHED = 0x000000;

std::string colour_text(std::uint32_t rgb);
// The colour mixed with white: what a receive is filled with.
std::uint32_t tint(std::uint32_t rgb);
std::uint32_t transfer_colour(std::size_t transfer);
// One decimal: how every coordinate is written.
std::string number(double value);
// Text from the caller as SVG character data: printable line by line, with <&>"' escaped.
std::string escaped(std::string_view text);
// A tick spacing of 1, 2 or 5 times a power of ten giving at most about ten ticks over `total`.
std::uint64_t tick_spacing(std::uint64_t total);
// The part of the whole in per cent, rounded down: "42%".
std::string percent(std::uint64_t part, std::uint64_t whole);

// Where a tile sits on the chip, from the bits of its physical number: position within a group of
// four (bits 0-1), column group (bits 2-5), row (bits 6 and up).
struct ChipPlace {
  unsigned row = 0;
  unsigned group = 0;
  unsigned position = 0;
};
constexpr unsigned GROUPS = 16;
constexpr unsigned POSITIONS = 4;
constexpr ChipPlace place_of(std::uint16_t physical) {
  return {physical / (GROUPS * POSITIONS), physical / POSITIONS % GROUPS, physical % POSITIONS};
}

// "0x50000".
std::string hex(std::uint32_t value);
// What both pictures say about a tile when the pointer rests on it: "tile 5 (physical 130, row 2,
// column group 0, position 2): busy 512 of 1581 cycles (32%), work ends at cycle 1502, 4 sends,
// 4 receives".
std::string tile_summary(const Timeline::Lane& lane, std::uint64_t total_cycles);

class Svg {
 public:
  // Opens the document: its size, the white background, the title and the subtitle.
  Svg(double width, double height, std::string_view title, std::string_view subtitle);

  void line(double x1, double y1, double x2, double y2, const std::string& attributes);
  // A rect of class `cls` (the picture tests find shapes by class); with a hover title.
  void rect(const char* cls, double x, double y, double width, double height, std::uint32_t fill,
            const std::string& attributes = {}, std::string_view title = {});
  void circle(const char* cls, double x, double y, double radius, std::uint32_t fill,
              const std::string& attributes = {}, std::string_view title = {});
  void text(double x, double y, std::string_view content, const std::string& attributes);
  // Closes the document.
  std::string take() &&;

 private:
  void close(std::string_view element, std::string_view title);
  std::string out_;
};

}  // namespace corvex::render::detail
