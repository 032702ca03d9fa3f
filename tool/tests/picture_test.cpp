// Checks a rendered picture: the PNG has the size the SVG declares, and what the SVG declares is
// there in its colour.
//   picture_test lanes FILE.svg FILE.png MIN_LANES MIN_SENDS MIN_RECEIVES
//     every lane stripe and every send and receive bar;
//   picture_test chip FILE.svg FILE.png TILES MIN_WORKING MIN_CRITICAL
//     every tile, every step of the colour scale, and each critical tile's mark.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgba;  // row by row

  unsigned pixel(double x, double y) const {
    const int column = static_cast<int>(x);
    const int row = static_cast<int>(y);
    if (column < 0 || row < 0 || column >= width || row >= height) return 0xFFFFFFFFu;
    const unsigned char* p =
        &rgba[(static_cast<std::size_t>(row) * static_cast<std::size_t>(width) +
               static_cast<std::size_t>(column)) *
              4];
    return (unsigned{p[0]} << 16) | (unsigned{p[1]} << 8) | unsigned{p[2]};
  }
};

bool read_png(const char* path, Image& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path)) return false;
  png.format = PNG_FORMAT_RGBA;
  image.width = static_cast<int>(png.width);
  image.height = static_cast<int>(png.height);
  image.rgba.resize(PNG_IMAGE_SIZE(png));
  return png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr) != 0;
}

// The value of attribute `name` in the element that starts at `at`.
double attribute(const std::string& svg, std::size_t at, const std::string& name) {
  const std::size_t end = svg.find('>', at);
  const std::size_t found = svg.find(" " + name + "=\"", at);
  if (found == std::string::npos || found > end) return -1;
  const std::string_view text{svg.c_str() + found + name.size() + 3};
  if (text.front() == '#') return static_cast<double>(std::strtoul(text.data() + 1, nullptr, 16));
  return std::strtod(text.data(), nullptr);
}

struct Rect {
  double x, y, width, height;
  unsigned fill;
};

// The rects of the given classes, in the order they are drawn.
std::vector<Rect> rects(const std::string& svg, std::initializer_list<std::string> classes) {
  std::vector<Rect> found;
  for (std::size_t at = svg.find("<rect "); at != std::string::npos;
       at = svg.find("<rect ", at + 1)) {
    bool wanted = false;
    for (const std::string& cls : classes) {
      wanted = wanted || svg.compare(at, cls.size() + 14, "<rect class=\"" + cls + "\"") == 0;
    }
    if (!wanted) continue;
    found.push_back({attribute(svg, at, "x"), attribute(svg, at, "y"), attribute(svg, at, "width"),
                     attribute(svg, at, "height"),
                     static_cast<unsigned>(attribute(svg, at, "fill"))});
  }
  return found;
}

int failures = 0;

void expect(bool condition, const std::string& what) {
  if (!condition) {
    std::cerr << "FAIL: " << what << '\n';
    ++failures;
  }
}

std::string hex(unsigned rgb) {
  char text[16];
  std::snprintf(text, sizeof text, "#%06x", rgb);
  return text;
}

// The circles of a class: centre and radius.
struct Circle {
  double x, y, radius;
};
std::vector<Circle> circles(const std::string& svg, const std::string& cls) {
  std::vector<Circle> found;
  const std::string opening = "<circle class=\"" + cls + "\"";
  for (std::size_t at = svg.find(opening); at != std::string::npos;
       at = svg.find(opening, at + 1)) {
    found.push_back({attribute(svg, at, "cx"), attribute(svg, at, "cy"), attribute(svg, at, "r")});
  }
  return found;
}

void check_lanes(const std::string& svg, const Image& image, char** limits) {
  const std::vector<Rect> lanes = rects(svg, {"lane"});
  const std::vector<Rect> sends = rects(svg, {"send"});
  const std::vector<Rect> receives = rects(svg, {"receive"});
  const std::vector<Rect> bars = rects(svg, {"send", "receive"});
  expect(lanes.size() >= std::strtoul(limits[0], nullptr, 10), "enough lanes");
  expect(sends.size() >= std::strtoul(limits[1], nullptr, 10), "enough send bars");
  expect(receives.size() >= std::strtoul(limits[2], nullptr, 10), "enough receive bars");
  // Lane stripes are sampled at their left edge, left of the labels; bars at their centre.
  for (const Rect& lane : lanes) {
    const unsigned got = image.pixel(lane.x + 3, lane.y + lane.height / 2);
    expect(got == lane.fill,
           "lane at y " + std::to_string(lane.y) + " is " + hex(lane.fill) + ", drawn " + hex(got));
  }
  // Bars are sampled near their right end (a receive may carry its sender's tile at its left
  // end). A bar too thin to have a pixel of its own colour is skipped; where bars overlap, the
  // one drawn last is on top.
  std::size_t sampled = 0;
  for (const Rect& bar : bars) {
    if (bar.width < 6 || bar.height < 6) continue;
    const double x = bar.x + bar.width - 3;
    const double y = bar.y + bar.height / 2;
    unsigned expected = bar.fill;
    for (const Rect& other : bars) {
      if (x >= other.x && x < other.x + other.width && y >= other.y && y < other.y + other.height) {
        expected = other.fill;
      }
    }
    const unsigned got = image.pixel(x, y);
    expect(got == expected, "bar at " + std::to_string(bar.x) + "," + std::to_string(bar.y) +
                                " is " + hex(expected) + ", drawn " + hex(got));
    ++sampled;
  }
  expect(sampled > 0, "some bar is wide enough to sample");
  if (failures == 0)
    std::cout << "picture checked: " << lanes.size() << " lanes, " << sends.size() << " sends, "
              << receives.size() << " receives\n";
}

void check_chip(const std::string& svg, const Image& image, char** limits) {
  constexpr unsigned IDLE = 0xe4e4e4;
  const std::vector<Rect> tiles = rects(svg, {"tile"});
  const std::vector<Rect> scale = rects(svg, {"scale"});
  const std::vector<Circle> marks = circles(svg, "critical");
  expect(tiles.size() == std::strtoul(limits[0], nullptr, 10), "every tile of the chip");
  std::size_t working = 0;
  // Tiles are sampled near a corner, clear of a critical mark in their middle.
  for (const Rect& tile : tiles) {
    working += tile.fill != IDLE ? 1 : 0;
    const unsigned got = image.pixel(tile.x + 2, tile.y + 2);
    expect(got == tile.fill, "tile at " + std::to_string(tile.x) + "," + std::to_string(tile.y) +
                                 " is " + hex(tile.fill) + ", drawn " + hex(got));
  }
  expect(working >= std::strtoul(limits[1], nullptr, 10), "enough tiles at work");
  expect(scale.size() == 10, "a colour scale of ten steps");
  for (const Rect& step : scale) {
    const unsigned got = image.pixel(step.x + step.width / 2, step.y + step.height / 2);
    expect(got == step.fill, "scale step at " + std::to_string(step.x) + " is " + hex(step.fill) +
                                 ", drawn " + hex(got));
  }
  // A mark is a white dot in a black ring, on top of its tile.
  expect(marks.size() >= std::strtoul(limits[2], nullptr, 10), "enough critical tiles marked");
  for (const Circle& mark : marks) {
    const std::string where = "mark at " + std::to_string(mark.x) + "," + std::to_string(mark.y);
    expect(image.pixel(mark.x, mark.y) == 0xffffff, where + " has a white centre");
    expect(image.pixel(mark.x + mark.radius, mark.y) == 0x000000, where + " has a black ring");
  }
  if (failures == 0)
    std::cout << "picture checked: " << tiles.size() << " tiles, " << working << " at work, "
              << marks.size() << " critical\n";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string kind = argc == 7 ? argv[1] : "";
  if (kind != "lanes" && kind != "chip") {
    std::cerr << "usage: picture_test lanes FILE.svg FILE.png MIN_LANES MIN_SENDS MIN_RECEIVES\n"
                 "       picture_test chip FILE.svg FILE.png TILES MIN_WORKING MIN_CRITICAL\n";
    return 2;
  }
  std::ifstream file{argv[2]};
  const std::string svg{std::istreambuf_iterator<char>{file}, std::istreambuf_iterator<char>{}};
  Image image;
  if (!read_png(argv[3], image)) {
    std::cerr << "FAIL: cannot read " << argv[3] << '\n';
    return 1;
  }
  const std::size_t svg_tag = svg.find("<svg");
  expect(svg_tag != std::string::npos, "the file is an SVG picture");
  expect(image.width == static_cast<int>(attribute(svg, svg_tag, "width")) &&
             image.height == static_cast<int>(attribute(svg, svg_tag, "height")),
         "the PNG is " + std::to_string(image.width) + "x" + std::to_string(image.height) +
             ", the size the SVG declares");
  expect(image.width >= 800 && image.height >= 200, "the picture is large enough to read");
  if (kind == "lanes") {
    check_lanes(svg, image, argv + 4);
  } else {
    check_chip(svg, image, argv + 4);
  }
  return failures == 0 ? 0 : 1;
}
