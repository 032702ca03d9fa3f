// The SVG writer and its numbers, colours and escaping.
#include "svg_writer.hpp"

#include <cstdio>
#include <utility>

#include "corvex_render/text.hpp"

namespace corvex::render::detail {

// Writes six lowercase hex digits after '#', e.g. 0x4e79a7 gives "#4e79a7", and the buffer holds
// those seven characters and the terminator.
std::string colour_text(std::uint32_t rgb) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06x", static_cast<unsigned>(rgb));
  return text;
}

// Mixes each of the three channels as two parts colour to three parts white, rounded down, e.g.
// 0x4e (78): (156 + 765) / 5 = 184 = 0xb8; bits above the third channel are dropped.
std::uint32_t tint(std::uint32_t rgb) {
  std::uint32_t mixed = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const std::uint32_t channel = (rgb >> shift) & 0xFF;
    mixed |= ((channel * 2 + 255 * 3) / 5) << shift;
  }
  return mixed;
}

// A receive that picks up no send (NONE) is drawn black; the other transfers cycle through the
// palette, so transfers 3 and 13 share a colour.
std::uint32_t transfer_colour(std::size_t transfer) {
  return transfer == NONE ? UNMATCHED : PALETTE[transfer % PALETTE.size()];
}

// Always one decimal, so 12 gives "12.0" and 0.04 gives "0.0".
std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string escaped(std::string_view text) {
  // Lines stay lines (a hover title may have several); everything else is made printable.
  if (const std::size_t end = text.find('\n'); end != std::string_view::npos) {
    return escaped(text.substr(0, end)) + "\n" + escaped(text.substr(end + 1));
  }
  std::string out;
  // printable runs first and XML escaping second, so the escapes that printable writes pass
  // through unchanged.
  for (const char c : printable(text)) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::uint64_t tick_spacing(std::uint64_t total) {
  std::uint64_t power = 1;
  // Tries 1, 2 and 5 times each power of ten and returns the first spacing that splits total into
  // at most ten intervals, e.g. 1581: 1000 is too small, 2000 is not, so the spacing is 200; a
  // total of 0 gives 1.
  while (true) {
    for (const std::uint64_t factor : {1u, 2u, 5u}) {
      if (total <= power * factor * 10) return power * factor;
    }
    power *= 10;
  }
}

std::string percent(std::uint64_t part, std::uint64_t whole) {
  // An empty whole gives "0%" instead of dividing by zero; e.g. 512 of 1581 gives 51200 / 1581 =
  // 32, so "32%".
  return std::to_string(whole == 0 ? 0 : part * 100 / whole) + "%";
}

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
  return text;
}

std::string tile_summary(const Timeline::Lane& lane, std::uint64_t total_cycles) {
  const ChipPlace place = place_of(lane.physical);
  std::string text = "tile " + std::to_string(lane.tile) + " (physical " +
                     std::to_string(lane.physical) + ", row " + std::to_string(place.row) +
                     ", column group " + std::to_string(place.group) + ", position " +
                     std::to_string(place.position) + "): ";
  // An idle tile gets only its place, with no busy or finish figures.
  if (lane.sends + lane.receives == 0) return text + "no sends or receives";
  text += "busy " + std::to_string(lane.busy_cycles) + " of " + std::to_string(total_cycles) +
          " cycles (" + percent(lane.busy_cycles, total_cycles) + "), work ends at cycle " +
          std::to_string(lane.finish_cycle) + ", " + std::to_string(lane.sends) +
          (lane.sends == 1 ? " send, " : " sends, ") + std::to_string(lane.receives) +
          (lane.receives == 1 ? " receive" : " receives");
  return lane.critical ? text + "; critical: its work ends last, or it sends what is received then"
                       : text;
}

Svg::Svg(double width, double height, std::string_view title, std::string_view subtitle) {
  // The viewBox equals the size, so every coordinate is in pixels.
  out_ += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width) + "\" height=\"" +
          number(height) + "\" viewBox=\"0 0 " + number(width) + " " + number(height) +
          "\" font-family=\"DejaVu Sans, sans-serif\" font-size=\"12\">\n";
  // The background goes first so every later element is drawn over it.
  rect("background", 0, 0, width, height, 0xffffff);
  text(12, 22, title, "font-size=\"15\" font-weight=\"bold\"");
  text(12, 40, subtitle, "fill=\"#444444\"");
}

void Svg::line(double x1, double y1, double x2, double y2, const std::string& attributes) {
  // Attributes are written as given, unescaped, so callers must pass ready attribute text.
  out_ += "<line x1=\"" + number(x1) + "\" y1=\"" + number(y1) + "\" x2=\"" + number(x2) +
          "\" y2=\"" + number(y2) + "\" " + attributes + "/>\n";
}

void Svg::rect(const char* cls, double x, double y, double width, double height, std::uint32_t fill,
               const std::string& attributes, std::string_view title) {
  out_ += "<rect class=\"" + std::string{cls} + "\" x=\"" + number(x) + "\" y=\"" + number(y) +
          "\" width=\"" + number(width) + "\" height=\"" + number(height) + "\" fill=\"" +
          colour_text(fill) + "\"" + (attributes.empty() ? "" : " " + attributes);
  close("rect", title);
}

void Svg::circle(const char* cls, double x, double y, double radius, std::uint32_t fill,
                 const std::string& attributes, std::string_view title) {
  out_ += "<circle class=\"" + std::string{cls} + "\" cx=\"" + number(x) + "\" cy=\"" + number(y) +
          "\" r=\"" + number(radius) + "\" fill=\"" + colour_text(fill) + "\"" +
          (attributes.empty() ? "" : " " + attributes);
  close("circle", title);
}

void Svg::text(double x, double y, std::string_view content, const std::string& attributes) {
  // Only the content is escaped; attributes go in raw.
  out_ += "<text x=\"" + number(x) + "\" y=\"" + number(y) + "\" " + attributes + ">" +
          escaped(content) + "</text>\n";
}

// Ends the element that was opened, with its hover title inside.
void Svg::close(std::string_view element, std::string_view title) {
  // Without a title the element closes itself; with one, the title becomes a child element, which
  // viewers show on hover.
  if (title.empty()) {
    out_ += "/>\n";
  } else {
    out_ += "><title>" + escaped(title) + "</title></" + std::string{element} + ">\n";
  }
}

// Can only be called on an rvalue, e.g. std::move(svg).take(); it appends the closing tag and
// moves the buffer out.
std::string Svg::take() && {
  out_ += "</svg>\n";
  return std::move(out_);
}

}  // namespace corvex::render::detail
