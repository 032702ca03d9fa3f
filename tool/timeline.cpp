// Building the timeline from the decoded words, and drawing it.
#include "timeline.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <utility>

#include "corvex/timeline.hpp"
#include "errors.hpp"

namespace corvex::tool {
namespace {

// ---- Reading the words -----------------------------------------------------------------------

// `what` names where the tile came from in the message of a tile the chip does not have.
std::uint16_t physical_of(const Topology& topology, std::uint16_t tile, std::string_view what) {
  // On failure, what is put in front of the topology's error text, so the message says where the
  // bad tile came from, such as "--tiles" or "timeline".
  const Result<std::uint16_t> physical = topology.physical(tile);
  if (!physical) throw InputError{std::string{what} + ": " + to_string(physical.error())};
  return *physical;
}

// A receive bar waits until every step is read: bars are drawn sends first.
struct PendingReceive {
  // Its length, transfer, sender lane and send start are placeholders until finish copies them
  // from send_bar.
  Timeline::Bar bar;
  // Index into timeline_.bars. It stays valid because receive bars are only appended in finish,
  // after every send bar.
  std::size_t send_bar;  // NONE: it picks up no send
};

// Fed step by step with add_step, then consumed once by finish. Known transfers take label indices
// 0 to known.size()-1, in their given order. Any other send gets a generated label appended after
// them, so its index is the next free label slot.
class TimelineBuilder {
 public:
  TimelineBuilder(const Topology& topology, std::span<const KnownTransfer> known)
      : topology_{topology}, reader_{topology} {
    for (std::size_t i = 0; i < known.size(); ++i) {
      // emplace keeps the first index for a repeated (sender, cycle), but the repeat's label is
      // still pushed, so indices stay aligned with known.
      known_.emplace(std::pair{known[i].sender, known[i].start_cycle}, i);
      timeline_.transfer_labels.push_back(known[i].label);
    }
  }

  // Reads the step's programs with the library's timeline reader, which links each receive to
  // the send it picks up; the programs' lanes come in the order the step lists them.
  void add_step(const TimelineStep& step) {
    // The absolute cycle at which this step begins: the sum of the horizons of the steps before
    // it.
    timeline_.step_starts.push_back(step_start_);
    PhaseStep words{static_cast<std::uint32_t>(step.horizon), {}, {}, {}};
    for (const TimelineProgram& program : step.programs) {
      // Called before reading, so lanes are numbered in the order tiles are first listed over all
      // steps, and tiles whose programs produce no events still get a lane.
      lane_of(program.tile);
      words.add_program(program.tile, program.words);
    }
    const StepTimeline& read = reader_.read_step(words);
    std::map<std::uint16_t, std::size_t> program_of;  // tile -> index in read.programs
    // Program indices by tile. If a tile appears twice in read.programs, the later index is kept.
    for (std::size_t k = 0; k < read.programs.size(); ++k) program_of[read.programs[k].tile] = k;
    // The library's send index maps to its bar index in timeline_.bars. Entries stay NONE until
    // the send pass fills them.
    std::vector<std::size_t> send_bar(read.sends.size(), NONE);
    std::map<std::size_t, std::size_t> send_of_event;
    for (std::size_t s = 0; s < read.sends.size(); ++s) send_of_event[read.sends[s].event] = s;
    // Sends first, so that each receive can name its send's bar.
    for (const bool sends : {true, false}) {
      std::set<std::uint16_t> drawn;  // a tile's first program is the one read
      for (const TimelineProgram& program : step.programs) {
        const auto k = program_of.find(program.tile);
        if (k == program_of.end() || !drawn.insert(program.tile).second) continue;
        const std::size_t lane = lane_of(program.tile);
        // Program k's events run from first_event(k) up to, but not including, its events_end.
        for (std::size_t e = read.first_event(k->second); e < read.programs[k->second].events_end;
             ++e) {
          const TimelineEvent& event = read.events[e];
          // Event starts are relative to the step. Adding step_start_ puts every bar on one
          // timeline across steps.
          const std::uint64_t start = step_start_ + event.start;
          if (sends && event.kind == EventKind::send) {
            send_bar[send_of_event[e]] = add_send(lane, start, event.count);
          } else if (!sends && event.kind == EventKind::receive) {
            // Fields in order: lane, start, length, send flag, transfer, sender lane, send start.
            // A receive whose link is NO_INDEX stays a 1-cycle bar with no transfer, drawn black.
            pending_.push_back({{lane, start, 1, false, NONE, NONE, 0},
                                event.link == NO_INDEX ? NONE : send_bar[event.link]});
          }
        }
      }
    }
    // With horizons 100 then 150, the second step starts at 100 and the third would start at 250.
    step_start_ += step.horizon;
  }

  // All receive bars are appended after all send bars, so in drawing order every receive lies over
  // any send it overlaps.
  Timeline finish() && {
    for (const PendingReceive& receive : pending_) {
      Timeline::Bar bar = receive.bar;
      if (receive.send_bar != NONE) {
        const Timeline::Bar& send = timeline_.bars[receive.send_bar];
        // A receive takes its send's length: a 12-word send gives its receive a 12-cycle bar,
        // coloured by the same transfer.
        bar.length = send.length;
        bar.transfer = send.transfer;
        bar.sender_lane = send.lane;
        bar.send_start = send.start;
      }
      timeline_.bars.push_back(bar);
    }
    // Starts at the sum of the horizons and is raised when a bar runs past the end of the last
    // step.
    timeline_.total_cycles = step_start_;
    for (const Timeline::Bar& bar : timeline_.bars) {
      // Both sends and receives count as busy. A lane that sends 12 words and receives 8 words has
      // 20 busy cycles, which chosen_lanes ranks by.
      timeline_.lanes[bar.lane].busy_cycles += bar.length;
      timeline_.total_cycles = std::max(timeline_.total_cycles, bar.start + bar.length);
    }
    return std::move(timeline_);
  }

 private:
  // Returns the tile's lane, adding it on first sight with its physical tile and zero busy cycles.
  std::size_t lane_of(std::uint16_t tile) {
    const auto [it, added] = lane_index_.emplace(tile, timeline_.lanes.size());
    if (added) timeline_.lanes.push_back({tile, physical_of(topology_, tile, "timeline"), 0});
    return it->second;
  }

  // cycle is absolute, so a known transfer matches only if its start_cycle is given on the whole
  // timeline.
  std::size_t add_send(std::size_t lane, std::uint64_t cycle, std::uint32_t words) {
    const std::uint16_t tile = timeline_.lanes[lane].tile;
    std::size_t transfer;
    if (const auto it = known_.find({tile, cycle}); it != known_.end()) {
      transfer = it->second;
    } else {
      transfer = timeline_.transfer_labels.size();
      timeline_.transfer_labels.push_back("send of tile " + std::to_string(tile) + " at cycle " +
                                          std::to_string(cycle));
    }
    // A send bar lists itself as its own sender lane and send start, and its length is its word
    // count.
    timeline_.bars.push_back({lane, cycle, words, true, transfer, lane, cycle});
    return timeline_.bars.size() - 1;
  }

  const Topology& topology_;
  TimelineReader reader_;
  Timeline timeline_;
  std::uint64_t step_start_ = 0;
  std::map<std::uint16_t, std::size_t> lane_index_;
  std::map<std::pair<std::uint16_t, std::uint64_t>, std::size_t> known_;
  std::vector<PendingReceive> pending_;
};

// ---- Drawing -----------------------------------------------------------------------------------

// Tableau's ten colours: distinct, and readable both solid and as a light tint.
constexpr std::array<std::uint32_t, 10> PALETTE{0x4e79a7, 0xf28e2b, 0xe15759, 0x76b7b2, 0x59a14f,
                                                0xedc948, 0xb07aa1, 0xff9da7, 0x9c755f, 0xbab0ac};
// Used for transfer NONE, which is a receive that picked up no send.
constexpr std::uint32_t UNMATCHED = 0x000000;

std::string colour_text(std::uint32_t rgb) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06x", static_cast<unsigned>(rgb));
  return text;
}

// The colour mixed with white: what a receive is filled with.
std::uint32_t tint(std::uint32_t rgb) {
  // Each channel becomes (2·c + 3·255)/5, two fifths colour and three fifths white. For example,
  // 0x4e79a7 becomes 0xb8c9db.
  std::uint32_t mixed = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const std::uint32_t channel = (rgb >> shift) & 0xFF;
    mixed |= ((channel * 2 + 255 * 3) / 5) << shift;
  }
  return mixed;
}

std::uint32_t transfer_colour(std::size_t transfer) {
  // Colours cycle through the ten palette entries, so transfer 13 gets PALETTE[3].
  return transfer == NONE ? UNMATCHED : PALETTE[transfer % PALETTE.size()];
}

// Makes text safe to place in element content or inside a double-quoted attribute.
std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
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
      default:
        out += c;
    }
  }
  return out;
}

// Every coordinate and size in the SVG is written with one decimal.
std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// A tick spacing of 1, 2 or 5 times a power of ten giving at most about ten ticks.
std::uint64_t tick_spacing(std::uint64_t total) {
  // For total 3500: 10, 20 and 50 are too small; then 100, 200 and 500 (at most 1000, 2000 and
  // 5000 cycles); 500 is the first fit, giving ticks at 0, 500, …, 3500. A total of 0 or 1 gives
  // spacing 1.
  std::uint64_t power = 1;
  while (true) {
    for (const std::uint64_t factor : {1u, 2u, 5u}) {
      if (total <= power * factor * 10) return power * factor;
    }
    power *= 10;
  }
}

// The lanes to draw, as indices into the timeline's lanes (lanes added for idle tiles that the
// caller asked for are appended to `extra`).
std::vector<std::size_t> chosen_lanes(const Timeline& timeline, const Topology& topology,
                                      const SvgOptions& options, std::vector<Timeline::Lane>& extra,
                                      std::string& note) {
  // With options.tiles set, exactly those tiles are drawn, in the order given. Otherwise every
  // lane is drawn, cut to the busiest max_lanes. note describes the choice for the subtitle and
  // stays empty when every lane is drawn.
  std::vector<std::size_t> chosen;
  if (!options.tiles.empty()) {
    for (const std::uint16_t tile : options.tiles) {
      const auto it = std::find_if(timeline.lanes.begin(), timeline.lanes.end(),
                                   [&](const Timeline::Lane& lane) { return lane.tile == tile; });
      if (it != timeline.lanes.end()) {
        chosen.push_back(static_cast<std::size_t>(it - timeline.lanes.begin()));
      } else {
        // A requested tile with no lane is drawn as an idle lane. Its index runs past
        // timeline.lanes, and render_svg's lane_at maps it back into extra.
        extra.push_back({tile, physical_of(topology, tile, "--tiles"), 0});
        chosen.push_back(timeline.lanes.size() + extra.size() - 1);
      }
    }
    note = std::to_string(chosen.size()) + " chosen of " + std::to_string(timeline.lanes.size()) +
           " tiles";
    return chosen;
  }
  for (std::size_t i = 0; i < timeline.lanes.size(); ++i) chosen.push_back(i);
  if (chosen.size() > options.max_lanes) {
    // stable_sort keeps earlier lanes first among equally busy ones. The later sort restores
    // timeline order for the kept lanes.
    std::stable_sort(chosen.begin(), chosen.end(), [&](std::size_t a, std::size_t b) {
      return timeline.lanes[a].busy_cycles > timeline.lanes[b].busy_cycles;
    });
    chosen.resize(options.max_lanes);
    std::sort(chosen.begin(), chosen.end());
    note = "the " + std::to_string(options.max_lanes) + " busiest of " +
           std::to_string(timeline.lanes.size()) + " tiles; choose others with --tiles";
  }
  return chosen;
}

// Accumulates SVG markup as text. take moves the finished string out.
class Svg {
 public:
  void line(double x1, double y1, double x2, double y2, const std::string& attributes) {
    out_ += "<line x1=\"" + number(x1) + "\" y1=\"" + number(y1) + "\" x2=\"" + number(x2) +
            "\" y2=\"" + number(y2) + "\" " + attributes + "/>\n";
  }
  void rect(const char* cls, double x, double y, double width, double height, std::uint32_t fill,
            const std::string& attributes = {}) {
    // class is written as the first attribute. picture_test finds rects by a prefix of `<rect
    // class="`, so moving it breaks that check.
    out_ += "<rect class=\"" + std::string{cls} + "\" x=\"" + number(x) + "\" y=\"" + number(y) +
            "\" width=\"" + number(width) + "\" height=\"" + number(height) + "\" fill=\"" +
            colour_text(fill) + "\"" + (attributes.empty() ? "" : " " + attributes) + "/>\n";
  }
  void text(double x, double y, std::string_view content, const std::string& attributes) {
    out_ += "<text x=\"" + number(x) + "\" y=\"" + number(y) + "\" " + attributes + ">" +
            escaped(content) + "</text>\n";
  }
  void raw(std::string_view text) { out_ += text; }
  std::string take() && { return std::move(out_); }

 private:
  std::string out_;
};

}  // namespace

// Steps are added in order, so each step starts where the previous one's horizon ends.
Timeline build_timeline(const Topology& topology, std::span<const TimelineStep> steps,
                        std::span<const KnownTransfer> known) {
  TimelineBuilder builder{topology, known};
  for (const TimelineStep& step : steps) builder.add_step(step);
  return std::move(builder).finish();
}

std::string render_svg(const Timeline& timeline, const Topology& topology,
                       const SvgOptions& options) {
  std::vector<Timeline::Lane> extra;
  std::string note;
  const std::vector<std::size_t> lanes = chosen_lanes(timeline, topology, options, extra, note);
  // Indices past timeline.lanes refer to the idle lanes that chosen_lanes put in extra.
  const auto lane_at = [&](std::size_t index) -> const Timeline::Lane& {
    return index < timeline.lanes.size() ? timeline.lanes[index]
                                         : extra[index - timeline.lanes.size()];
  };
  std::map<std::size_t, std::size_t> row_of;  // lane index -> drawn row
  for (std::size_t row = 0; row < lanes.size(); ++row) row_of[lanes[row]] = row;

  // Geometry, in pixels.
  constexpr double WIDTH = 1200, LABELS = 130, RIGHT = 40, PLOT = WIDTH - LABELS - RIGHT;
  // Up to 16 lanes get 24-pixel rows. More lanes get 15-pixel rows with thinner insets and smaller
  // labels.
  const double lane_height = lanes.size() <= 16 ? 24 : 15;
  const double bar_inset = lanes.size() <= 16 ? 4 : 2;
  const double top = 92;  // title, note, step labels and the upper scale
  const double plot_height = lane_height * static_cast<double>(lanes.size());
  const double bottom = top + plot_height;
  // At least 1, so an empty timeline does not divide by zero in scale or in tick_spacing.
  const std::uint64_t total = std::max<std::uint64_t>(timeline.total_cycles, 1);
  // Pixels per cycle. PLOT is 1030, so a 2060-cycle timeline draws half a pixel per cycle.
  const double scale = PLOT / static_cast<double>(total);
  const auto x_of = [&](std::uint64_t cycle) {
    return LABELS + static_cast<double>(cycle) * scale;
  };
  const auto y_of = [&](std::size_t row) { return top + lane_height * static_cast<double>(row); };

  // Legend: the symbols, then one entry per drawn transfer (at most eight named).
  std::vector<std::size_t> transfers;
  // Distinct transfers sent from drawn lanes, sorted by index, so known transfers come first in
  // the legend.
  for (const Timeline::Bar& bar : timeline.bars) {
    if (bar.send && row_of.contains(bar.lane)) transfers.push_back(bar.transfer);
  }
  std::sort(transfers.begin(), transfers.end());
  transfers.erase(std::unique(transfers.begin(), transfers.end()), transfers.end());
  constexpr std::size_t NAMED = 8;
  const std::size_t named = std::min(transfers.size(), NAMED);
  const double legend_top = bottom + 50;
  // Two symbol rows, one row per named transfer, and one "and N more" row when there are more than
  // eight.
  const double legend_rows = 2 + static_cast<double>(named) + (transfers.size() > NAMED ? 1 : 0);
  const double height = legend_top + 18 * legend_rows + 10;

  Svg svg;
  // The width and height here are what picture_test compares the rendered PNG's size against.
  svg.raw("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(WIDTH) + "\" height=\"" +
          number(height) + "\" viewBox=\"0 0 " + number(WIDTH) + " " + number(height) +
          "\" font-family=\"DejaVu Sans, sans-serif\" font-size=\"12\">\n");
  svg.rect("background", 0, 0, WIDTH, height, 0xffffff);
  svg.text(12, 22, options.title, "font-size=\"15\" font-weight=\"bold\"");
  std::string subtitle = std::to_string(timeline.total_cycles) + " cycles, " +
                         std::to_string(timeline.step_starts.size()) +
                         (timeline.step_starts.size() == 1 ? " step" : " steps");
  if (!note.empty()) subtitle += "; lanes: " + note;
  svg.text(12, 40, subtitle, "fill=\"#444444\"");

  // Lanes: alternate stripes across the whole width, labelled logical / physical.
  svg.text(LABELS - 8, top - 8, "tile / phys", "text-anchor=\"end\" fill=\"#444444\"");
  const std::string label_font = lanes.size() <= 16 ? "12" : "10";
  for (std::size_t row = 0; row < lanes.size(); ++row) {
    const Timeline::Lane& lane = lane_at(lanes[row]);
    svg.rect("lane", 0, y_of(row), WIDTH, lane_height, row % 2 == 0 ? 0xf2f2f2 : 0xfbfbfb);
    svg.text(LABELS - 8, y_of(row) + lane_height / 2 + 4,
             std::to_string(lane.tile) + " / p" + std::to_string(lane.physical),
             "text-anchor=\"end\" font-family=\"DejaVu Sans Mono, monospace\" font-size=\"" +
                 label_font + "\"");
  }

  // The scale, above and below the lanes, with grid lines.
  const std::uint64_t spacing = tick_spacing(total);
  // The last tick is the largest multiple of spacing not past total, so it may fall short of the
  // right edge.
  for (std::uint64_t cycle = 0; cycle <= total; cycle += spacing) {
    const double x = x_of(cycle);
    svg.line(x, top, x, bottom, "stroke=\"#d0d0d0\" stroke-width=\"1\"");
    svg.line(x, top - 4, x, top, "stroke=\"#444444\"");
    svg.line(x, bottom, x, bottom + 4, "stroke=\"#444444\"");
    svg.text(x, top - 26 + 12, std::to_string(cycle), "text-anchor=\"middle\" font-size=\"10\"");
    svg.text(x, bottom + 16, std::to_string(cycle), "text-anchor=\"middle\" font-size=\"10\"");
  }
  svg.line(LABELS, top, LABELS + PLOT, top, "stroke=\"#444444\"");
  svg.line(LABELS, bottom, LABELS + PLOT, bottom, "stroke=\"#444444\"");
  svg.text(LABELS + PLOT / 2, bottom + 32, "cycle", "text-anchor=\"middle\" fill=\"#444444\"");

  // Step boundaries: dashed lines, each step named where it starts.
  for (std::size_t step = 0; step < timeline.step_starts.size(); ++step) {
    const double x = x_of(timeline.step_starts[step]);
    if (step > 0) {
      svg.line(x, top - 30, x, bottom, "stroke=\"#333333\" stroke-dasharray=\"5 3\"");
    }
    if (timeline.step_starts.size() > 1) {
      svg.text(x + 3, top - 32, "step " + std::to_string(step), "font-size=\"10\"");
    }
  }

  // Each receive is linked to its send: by a line from the send's start on the sender's lane
  // to the receive's start (drawn first, under the bars), or, when there are too many lines to
  // follow or the sender's lane is not drawn, by the sender's tile written at the receive's left
  // end.
  const auto drawn_row = [&](std::size_t lane) {
    const auto it = row_of.find(lane);
    return it == row_of.end() ? NONE : it->second;
  };
  // The lines that would be drawn: receives with a sender whose receiver and sender rows are both
  // drawn.
  std::size_t lines = 0;
  for (const Timeline::Bar& bar : timeline.bars) {
    if (!bar.send && bar.sender_lane != NONE && drawn_row(bar.lane) != NONE &&
        drawn_row(bar.sender_lane) != NONE) {
      ++lines;
    }
  }
  constexpr std::size_t MAX_LINES = 48;
  // All or nothing: above 48 lines, no receive gets a line, and each one is labelled with its
  // sender instead.
  const bool link_lines = lines <= MAX_LINES;
  for (const Timeline::Bar& bar : timeline.bars) {
    if (!link_lines || bar.send || bar.sender_lane == NONE) continue;
    const std::size_t receiver = drawn_row(bar.lane);
    const std::size_t sender = drawn_row(bar.sender_lane);
    if (receiver == NONE || sender == NONE) continue;
    svg.line(x_of(bar.send_start), y_of(sender) + lane_height / 2, x_of(bar.start),
             y_of(receiver) + lane_height / 2,
             "stroke=\"" + colour_text(transfer_colour(bar.transfer)) +
                 "\" stroke-width=\"1\" stroke-opacity=\"0.7\"");
  }
  const double label_size = lane_height > 20 ? 10 : 8;
  for (const Timeline::Bar& bar : timeline.bars) {
    const std::size_t row = drawn_row(bar.lane);
    if (row == NONE) continue;
    const std::uint32_t colour = transfer_colour(bar.transfer);
    // At least 2 pixels wide, so a one-word send on a long timeline stays visible.
    const double width = std::max(static_cast<double>(bar.length) * scale, 2.0);
    const double y = y_of(row) + bar_inset;
    const double h = lane_height - 2 * bar_inset;
    if (bar.send) {
      svg.rect("send", x_of(bar.start), y, width, h, colour);
      continue;
    }
    svg.rect("receive", x_of(bar.start), y, width, h, tint(colour),
             "stroke=\"" + colour_text(colour) + "\" stroke-width=\"1\"");
    // Without a line to its sender (too many lines, or the sender's lane is not drawn) the
    // receive names its sender, in the left half of the bar.
    const bool lined = link_lines && bar.sender_lane != NONE && drawn_row(bar.sender_lane) != NONE;
    // The label needs at least 44 pixels. sender_lane always indexes timeline.lanes, since bars
    // never refer to the extra lanes.
    if (!lined && bar.sender_lane != NONE && width >= 44) {
      svg.text(x_of(bar.start) + 2, y + h / 2 + label_size / 2 - 1,
               "\u2190" + std::to_string(timeline.lanes[bar.sender_lane].tile),
               "font-size=\"" + number(label_size) + "\" fill=\"#222222\"");
    }
  }

  // Legend.
  double y = legend_top;
  // Legend swatches use class "key", so lookups of "lane", "send" or "receive" rects do not count
  // them.
  svg.rect("key", LABELS, y - 10, 24, 12, PALETTE[0]);
  svg.text(LABELS + 30, y, "send (issued at its cycle, one cycle per word)", "");
  svg.rect("key", LABELS + 380, y - 10, 24, 12, tint(PALETTE[0]),
           "stroke=\"" + colour_text(PALETTE[0]) + "\" stroke-width=\"1\"");
  svg.text(LABELS + 410, y, "receive (data at the multiplexer)", "");
  y += 18;
  // The second legend row explains whichever way of linking receives to sends was used above.
  if (link_lines) {
    svg.line(LABELS, y - 4, LABELS + 24, y - 4, "stroke=\"#4e79a7\" stroke-width=\"1\"");
    svg.text(LABELS + 30, y, "receive linked to its send (\u2190tile: sender not drawn)", "");
  } else {
    svg.rect("key", LABELS, y - 10, 40, 12, tint(PALETTE[0]),
             "stroke=\"" + colour_text(PALETTE[0]) + "\" stroke-width=\"1\"");
    svg.text(LABELS + 2, y - 1, "\u21907", "font-size=\"9\" fill=\"#222222\"");
    svg.text(LABELS + 48, y, "receive from tile 7 (too many to link by lines)", "");
  }
  svg.line(LABELS + 380, y - 10, LABELS + 380, y + 2,
           "stroke=\"#333333\" stroke-dasharray=\"5 3\"");
  svg.line(LABELS + 392, y - 10, LABELS + 392, y + 2,
           "stroke=\"#333333\" stroke-dasharray=\"5 3\"");
  svg.text(LABELS + 410, y, "step boundary", "");
  // One swatch per named transfer, labelled from transfer_labels by its index.
  for (std::size_t i = 0; i < named; ++i) {
    y += 18;
    svg.rect("key", LABELS, y - 10, 24, 12, transfer_colour(transfers[i]));
    svg.text(LABELS + 30, y, timeline.transfer_labels[transfers[i]], "");
  }
  if (transfers.size() > NAMED) {
    y += 18;
    svg.text(LABELS, y,
             "and " + std::to_string(transfers.size() - NAMED) +
                 " more transfers sent from these lanes; the colours repeat every ten transfers",
             "fill=\"#444444\"");
  }
  svg.raw("</svg>\n");
  return std::move(svg).take();
}

}  // namespace corvex::tool
