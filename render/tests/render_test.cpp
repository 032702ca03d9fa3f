// The pictures' model and drawings: timelines read from plans, programs and phases; the lanes a
// large timeline keeps; step labels that never overlap; the chip's tiles at their places; and
// text from the caller escaped in SVG and in the trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "corvex/exchange.hpp"
#include "corvex/host_programs.hpp"
#include "corvex/instructions.hpp"
#include "corvex/phase.hpp"
#include "corvex_render/render.hpp"

namespace corvex::render {
namespace {

const Topology& chip() {
  static const Topology topology = Topology::c600();
  return topology;
}

// Unwraps a Rendered result. On an error it records a failure that carries the error's message and
// returns a default T, so the test goes on to its later checks. gtest evaluates the streamed
// message only when the expectation fails, so error() is read only when there is no value.
template <class T>
T value(Rendered<T> rendered) {
  EXPECT_TRUE(rendered.has_value()) << rendered.error().message;
  return rendered ? std::move(*rendered) : T{};
}

// ---- SVG reading --------------------------------------------------------------------------------

struct Element {
  // Runs from the opening '<' through the '>' that ends the element's line, so a rect's nested
  // title is part of it.
  std::string text;  // the whole element, from '<' to the end of its content
  // Searches for ` name="` with the leading space, so "x" does not match inside " cx=". Returns -1
  // when the attribute is absent.
  double attribute(const std::string& name) const {
    const std::size_t at = text.find(" " + name + "=\"");
    // The offset of name.size() + 3 skips the space, '=' and '"'; for "x" that is 4 characters.
    // strtod then stops at the closing quote.
    return at == std::string::npos ? -1 : std::strtod(text.c_str() + at + name.size() + 3, nullptr);
  }
  // The character data, for <text>, or the hover title.
  std::string content(const std::string& tag) const {
    // Only the first `<tag` in the element counts. For a text element the match is the element
    // itself, at offset 0.
    const std::size_t open = text.find("<" + tag);
    if (open == std::string::npos) return {};
    const std::size_t start = text.find('>', open) + 1;
    // The content runs from just after the opening tag's '>' to the next `</tag`.
    return text.substr(start, text.find("</" + tag, start) - start);
  }
};

// The elements that open with `opening`, e.g. "<rect class=\"tile\"".
std::vector<Element> elements(const std::string& svg, const std::string& opening) {
  std::vector<Element> found;
  // Each search resumes one character past the last match, so every opening in the SVG is found in
  // document order.
  for (std::size_t at = svg.find(opening); at != std::string::npos;
       at = svg.find(opening, at + 1)) {
    // An element ends its line; a hover title may hold line breaks of its own.
    found.push_back({svg.substr(at, svg.find(">\n", at) + 1 - at)});
  }
  return found;
}

// ---- Timelines ----------------------------------------------------------------------------------

TEST(RenderTimeline, PointToPointPlanIsOneSendAndTheReceiveThatPicksItUp) {
  // A 64-word plan from logical tile 0 to 1286. It is dereferenced on the assumption that the
  // planner succeeds.
  const Plan plan = *chip().point_to_point(0, 1286, 64);
  // Logical tile 0 is physical 0, so 0 is the physical sender number the executable receiver row
  // is finalized for.
  PlanRow executable = *finalize_point_receiver(plan.receiver, 0);
  // The relocatable row the planner returns and the executable one draw the same timeline.
  for (const PlanRow& receiver : {plan.receiver, executable}) {
    // For the relocatable row, plan_timeline finalizes it itself, because its first word is not
    // ROW_ENTRY_WORD.
    const Timeline timeline = value(plan_timeline(chip(), Plan{plan.sender, receiver}, 0, 1286));
    // Lanes follow the step's program order: the sender's row first, then the receiver's.
    ASSERT_EQ(timeline.lanes.size(), 2u);
    // Logical 1286 sits on physical 53.
    EXPECT_EQ(timeline.lanes[1].physical, 53);
    ASSERT_EQ(timeline.bars.size(), 2u);
    const Timeline::Bar& send = timeline.bars[0];
    const Timeline::Bar& receive = timeline.bars[1];
    EXPECT_TRUE(send.send);
    EXPECT_EQ(send.length, 64u);
    EXPECT_FALSE(receive.send);
    // In finish(), a receive copies its transfer, sender lane, send start and length from the send
    // it is linked to.
    EXPECT_EQ(receive.transfer, send.transfer);
    EXPECT_EQ(receive.sender_lane, 0u);
    EXPECT_EQ(receive.send_start, send.start);
    EXPECT_EQ(receive.length, 64u);
    EXPECT_EQ(timeline.transfer_labels[send.transfer],
              "point-to-point: 64 words from tile 0 to tile 1286");
    // work_end is the latest end of any bar.
    EXPECT_EQ(timeline.work_end, std::max(send.start, receive.start) + 64);
    // The sender holds the end up: its send ends last, or it sends the receive that does.
    EXPECT_TRUE(timeline.lanes[0].critical);
    // The receiver is marked critical only if its own receive ends at work_end.
    EXPECT_EQ(timeline.lanes[1].critical, receive.start + 64 == timeline.work_end);
    // busy_cycles sums the lengths of a lane's bars; the sender has a single 64-word send.
    EXPECT_EQ(timeline.lanes[0].busy_cycles, 64u);
    // total_cycles is the larger of the summed step lengths and work_end.
    EXPECT_GE(timeline.total_cycles, timeline.work_end);
  }
}

TEST(RenderTimeline, MulticastLabelsAndRefusals) {
  const std::vector<std::uint16_t> receivers{1, 2, 274};
  const MulticastPlan plan = *chip().multicast(0, receivers, 16, 0);
  const Timeline timeline = value(multicast_timeline(chip(), plan, 0, receivers, "the label"));
  // One lane for the sender and one for each of the three receivers.
  EXPECT_EQ(timeline.lanes.size(), 4u);
  // rows_timeline registers exactly one known transfer, so all three receives link to transfer 0.
  EXPECT_EQ(std::count_if(timeline.bars.begin(), timeline.bars.end(),
                          [](const Timeline::Bar& bar) { return !bar.send && bar.transfer == 0; }),
            3);
  EXPECT_EQ(timeline.transfer_labels[0], "the label");
  // Without a label, the default names the word count and the receiver count, with "tiles" plural
  // for 3.
  EXPECT_EQ(value(multicast_timeline(chip(), plan, 0, receivers)).transfer_labels[0],
            "multicast: 16 words from tile 0 to 3 tiles");

  const std::vector<std::uint16_t> two{1, 2};
  // The count mismatch is refused before any row is read.
  EXPECT_EQ(multicast_timeline(chip(), plan, 0, two).error().message,
            "the plan has 3 receiver rows for 2 receivers");
  // 1472 is one past the last logical tile, 1471. The builder's lane lookup refuses it under the
  // prefix "timeline".
  const TileProgram off_chip{1472, plan.sender};
  EXPECT_EQ(programs_timeline(chip(), {&off_chip, 1}).error().message,
            "timeline: tile 1472 is not on the chip, whose logical tiles are 0 to 1471");
}

// The ring of docs/examples/ring.json, compiled.
std::vector<Transfer> ring() {
  // Transfers 0 to 4 each send 64 words to the next tile, with 4 wrapping to 0. Transfer 5 sends
  // 16 words from tile 0 to tiles 2, 3 and 4.
  std::vector<Transfer> transfers;
  for (std::uint16_t tile = 0; tile < 5; ++tile) {
    transfers.push_back({tile, {static_cast<std::uint16_t>((tile + 1) % 5)}, 64, 0x60000, 0x50000});
  }
  transfers.push_back({0, {2, 3, 4}, 16, 0x60100, 0x50100});
  return transfers;
}

TEST(RenderTimeline, PhaseNamesEveryTransferAndLinksEveryReceive) {
  const std::vector<Transfer> transfers = ring();
  const ExchangePhase phase = *compile_phase(chip(), transfers);
  const Timeline timeline = value(phase_timeline(chip(), phase, transfers));
  // The timeline's steps are laid end to end by their horizons, which add up to the phase's total.
  EXPECT_EQ(timeline.total_cycles, phase.total_cycles);
  // A send that matches no known (sender, start cycle) pair would append a default label and make
  // this list longer than 6.
  ASSERT_EQ(timeline.transfer_labels.size(), transfers.size()) << "every send is a known one";
  EXPECT_EQ(timeline.transfer_labels[5], "transfer 5: tile 0 to 2,3,4, 16 words");
  std::map<std::size_t, int> receives;
  for (const Timeline::Bar& bar : timeline.bars) {
    EXPECT_NE(bar.transfer, NONE);
    // A receive takes its length from its linked send, so it equals the transfer's count.
    EXPECT_EQ(bar.length, transfers[bar.transfer].count);
    EXPECT_EQ(bar.address, bar.send ? transfers[bar.transfer].source_address
                                    : transfers[bar.transfer].destination_address);
    if (!bar.send) ++receives[bar.transfer];
  }
  for (std::size_t i = 0; i < transfers.size(); ++i) {
    // Each transfer must be picked up once per receiver. Transfer 5, for example, needs 3
    // receives.
    EXPECT_EQ(receives[i], static_cast<int>(transfers[i].receivers.size())) << "transfer " << i;
  }

  // Without transfers every send gets the default label; with the wrong number, a refusal.
  EXPECT_TRUE(value(phase_timeline(chip(), phase)).transfer_labels[0].starts_with("send of tile"));
  // first(2) passes 2 transfers against the phase's 6 placements.
  EXPECT_EQ(phase_timeline(chip(), phase, std::span(transfers).first(2)).error().message,
            "the phase places 6 transfers, not the 2 given");
}

TEST(RenderTimeline, HostProgramRunsOnTheLogicalTileOfItsPhysicalTile) {
  const TileToHostProgram program = *assemble_host_xreq_program(260, 0x50120);
  // host_program_timeline searches for the logical tile whose physical number is 1409.
  const Timeline timeline = value(host_program_timeline(chip(), 1409, program));
  ASSERT_EQ(timeline.lanes.size(), 1u);
  // Physical 1409 belongs to logical tile 46.
  EXPECT_EQ(timeline.lanes[0].tile, 46);
  EXPECT_EQ(timeline.lanes[0].sends, 1u);
  // No logical tile maps to physical 1472, so the whole search fails.
  EXPECT_EQ(host_program_timeline(chip(), 1472, program).error().message,
            "physical tile 1472 is not on the chip");
}

// ---- Lane picture -------------------------------------------------------------------------------

TEST(RenderLanes, ALargeTimelineKeepsTheCriticalAndBusiestLanesAndSaysSo) {
  std::vector<std::uint16_t> receivers;
  // 199 receivers, tiles 1 to 199; with sender 0 that makes 200 lanes in the timeline.
  for (std::uint16_t tile = 1; tile < 200; ++tile) receivers.push_back(tile);
  const MulticastPlan plan = *chip().multicast(0, receivers, 16, 0);
  const Timeline timeline = value(multicast_timeline(chip(), plan, 0, receivers));
  PictureOptions options;
  // Caps the lanes drawn at 20, which is fewer than the timeline's 200.
  options.max_lanes = 20;
  const std::string svg = value(render_svg(timeline, chip(), options));
  EXPECT_EQ(elements(svg, "<rect class=\"lane\"").size(), 20u);
  EXPECT_NE(svg.find("lanes: 20 of 200 tiles: the critical, then the busiest and latest"),
            std::string::npos);
  // Every critical tile is among the lanes drawn.
  std::set<std::string> drawn;
  for (const Element& lane : elements(svg, "<rect class=\"lane\"")) {
    // Titles begin "tile N ...". Searching for a space from index 5, past "tile ", cuts after the
    // number: "tile 17 busy..." gives "tile 17".
    drawn.insert(lane.content("title").substr(0, lane.content("title").find(' ', 5)));
  }
  for (const Timeline::Lane& lane : timeline.lanes) {
    if (lane.critical) {
      EXPECT_TRUE(drawn.contains("tile " + std::to_string(lane.tile)));
    }
  }

  // A max_lanes of 0 means no cap, so all 200 lanes are drawn.
  options.max_lanes = 0;
  EXPECT_EQ(elements(value(render_svg(timeline, chip(), options)), "<rect class=\"lane\"").size(),
            200u);
  // An explicit tile list draws exactly those tiles, even one with no lane in the timeline.
  options.tiles = {0, 1, 1471};  // 1471 is idle: an empty lane
  EXPECT_EQ(elements(value(render_svg(timeline, chip(), options)), "<rect class=\"lane\"").size(),
            3u);
  // An off-chip tile in options.tiles is refused with the prefix "tiles".
  options.tiles = {0, 1472};
  EXPECT_EQ(render_svg(timeline, chip(), options).error().message,
            "tiles: tile 1472 is not on the chip, whose logical tiles are 0 to 1471");
}

TEST(RenderLanes, BarsCarryTheirTransferInAHoverTitle) {
  const std::vector<Transfer> transfers = ring();
  const ExchangePhase phase = *compile_phase(chip(), transfers);
  const std::string svg =
      value(render_svg(value(phase_timeline(chip(), phase, transfers)), chip(), {}));
  const std::vector<Element> sends = elements(svg, "<rect class=\"send\"");
  // The ring has six transfers, each with one send.
  ASSERT_EQ(sends.size(), 6u);
  const auto first = std::find_if(sends.begin(), sends.end(), [](const Element& send) {
    // A bar's title starts with its transfer's label and a line break, then describes the bar
    // itself.
    return send.content("title").starts_with("transfer 0: tile 0 to 1, 64 words\n");
  });
  ASSERT_NE(first, sends.end());
  EXPECT_NE(first->content("title").find("send on tile 0 (p0): cycles " +
                                         std::to_string(phase.placements[0].start_cycle) + " to " +
                                         std::to_string(phase.placements[0].start_cycle + 64) +
                                         ", 64 words from 0x60000"),
            std::string::npos);
  for (const Element& receive : elements(svg, "<rect class=\"receive\"")) {
    // Every receive in the ring writes to 0x50000 or 0x50100, so each title names an address that
    // begins "0x50".
    EXPECT_NE(receive.content("title").find(" to 0x50"), std::string::npos) << receive.text;
  }
}

// A timeline of `starts.size()` steps starting at the given cycles, one lane.
Timeline steps_at(const std::vector<std::uint64_t>& starts, std::uint64_t total) {
  Timeline timeline;
  // One lane, for logical tile 0 on physical 0, with no bars; only the step starts are drawn.
  timeline.lanes.push_back({0, 0});
  timeline.step_starts = starts;
  timeline.total_cycles = total;
  return timeline;
}

TEST(RenderLanes, StepLabelsNeverOverlap) {
  // Even steps, 54 crowded ones, and uneven ones with a burst of short steps.
  std::vector<std::uint64_t> even, crowded, uneven;
  // 39 steps, 100 cycles apart.
  for (std::uint64_t s = 0; s < 39; ++s) even.push_back(s * 100);
  // 54 steps, only 10 cycles apart.
  for (std::uint64_t s = 0; s < 54; ++s) crowded.push_back(s * 10);
  // 30 steps one cycle apart, then 30 steps 97 cycles apart; the last, s = 59, starts at 30 + 29 *
  // 97 = 2843.
  for (std::uint64_t s = 0; s < 60; ++s) uneven.push_back(s < 30 ? s : 30 + (s - 30) * 97);
  for (const auto& [starts, total] :
       {std::pair{even, 3900}, std::pair{crowded, 540}, std::pair{uneven, 3000}}) {
    const std::string svg =
        value(render_svg(steps_at(starts, static_cast<std::uint64_t>(total)), chip(), {}));
    // Every text element is read, and those without class "step" are skipped below.
    const std::vector<Element> labels = elements(svg, "<text x=");
    std::map<double, std::vector<std::pair<double, double>>> rows;  // y -> [x, x + width]
    std::vector<std::string> shown;
    for (const Element& label : labels) {
      if (label.text.find("class=\"step\"") == std::string::npos) continue;
      shown.push_back(label.content("text"));
      // Digits of DejaVu Sans at 10 pixels are 6.4 wide at most.
      const double x = label.attribute("x");
      // An estimate of the label's width: "38" comes to 12.8 pixels.
      const double width = 6.4 * static_cast<double>(label.content("text").size());
      // Labels are grouped by y, so labels on different rows may share an x range.
      rows[label.attribute("y")].push_back({x, x + width});
      // Each label must end by x = 1200.
      EXPECT_LE(x + width, 1200) << label.text;
    }
    // Thinning may drop labels, but never below 20, or below the number of steps when there are
    // fewer.
    EXPECT_GE(shown.size(), std::min<std::size_t>(starts.size(), 20)) << "thinned too far";
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), "0") << "the first step is named";
    EXPECT_EQ(shown.back(), std::to_string(starts.size() - 1)) << "and the last";
    for (auto& [y, spans] : rows) {
      std::sort(spans.begin(), spans.end());
      for (std::size_t i = 1; i < spans.size(); ++i) {
        // After sorting by start, each label must begin at least one pixel past the end of the one
        // before it in its row.
        EXPECT_GE(spans[i].first, spans[i - 1].second + 1) << "labels overlap at y " << y;
      }
    }
  }
}

// ---- Chip picture -------------------------------------------------------------------------------

TEST(RenderChip, EveryTileSitsAtItsPlace) {
  // Eight words from logical 46 (physical 1409) to logical 1471 (physical 63).
  const Plan plan = *chip().point_to_point(46, 1471, 8);
  const Timeline timeline = value(plan_timeline(chip(), plan, 46, 1471));
  PictureOptions options;
  options.view = View::chip;
  const std::string svg = value(render_svg(timeline, chip(), options));
  const std::vector<Element> tiles = elements(svg, "<rect class=\"tile\"");
  // The chip view draws one rect for every tile on the chip, whether or not it works.
  ASSERT_EQ(tiles.size(), 1472u);
  // Each tile by its physical number, read from its hover title.
  std::map<int, const Element*> by_physical;
  std::set<std::pair<double, double>> places;
  for (const Element& tile : tiles) {
    const std::string title = tile.content("title");
    // The physical number is parsed just past "physical ", which is 9 characters.
    by_physical[std::atoi(title.c_str() + title.find("physical ") + 9)] = &tile;
    places.insert({tile.attribute("x"), tile.attribute("y")});
  }
  EXPECT_EQ(by_physical.size(), 1472u);
  EXPECT_EQ(places.size(), 1472u) << "no two tiles on one place";
  const auto x = [&](int physical) { return by_physical.at(physical)->attribute("x"); };
  const auto y = [&](int physical) { return by_physical.at(physical)->attribute("y"); };
  // Positions 0-3 side by side, column groups left to right, rows top to bottom.
  EXPECT_EQ(y(0), y(3));
  EXPECT_LT(x(0), x(1));
  EXPECT_LT(x(3), x(4));
  // Moving one step from 3 to 4 crosses a group boundary; the step must still be shorter than the
  // four steps from 59 to 63.
  EXPECT_LT(x(4) - x(3), x(63) - x(59)) << "a gap between groups only";
  // A row holds 64 physical tiles, so 64 is drawn directly below 0.
  EXPECT_EQ(x(0), x(64));
  EXPECT_LT(y(0), y(64));
  // 1408 = 22 * 64, so 1408 to 1471 fill the last row, row 22.
  EXPECT_EQ(y(1408), y(1471));

  // The two working tiles: logical 46 is physical 1409, 1471 is 63.
  EXPECT_NE(by_physical.at(1409)->content("title").find("tile 46 (physical 1409, row 22, column "
                                                        "group 0, position 1): busy 8 of"),
            std::string::npos);
  // Physical 5 does no work in this plan.
  EXPECT_NE(by_physical.at(5)->content("title").find("no sends or receives"), std::string::npos);
  std::set<std::pair<double, double>> marked, critical;
  for (const Element& mark : elements(svg, "<circle class=\"critical\"")) {
    marked.insert({mark.attribute("cx"), mark.attribute("cy")});
  }
  for (const Timeline::Lane& lane : timeline.lanes) {
    // A critical mark is centred 7 pixels right of and below its tile's rect corner.
    if (lane.critical) critical.insert({x(lane.physical) + 7, y(lane.physical) + 7});
  }
  EXPECT_FALSE(critical.empty());
  // Marks sit on exactly the critical tiles, with none missing and none extra.
  EXPECT_EQ(marked, critical);
  // Idle tiles are filled #e4e4e4; a working tile is not.
  EXPECT_NE(by_physical.at(5)->text.find("fill=\"#e4e4e4\""), std::string::npos);
  EXPECT_EQ(by_physical.at(1409)->text.find("fill=\"#e4e4e4\""), std::string::npos);
}

TEST(RenderChip, ColoursFollowTheChosenMeasure) {
  // Tile 0 sends twice as much as tiles 1 and 2 each receive, and the two receives end apart.
  const std::vector<Transfer> transfers{{0, {1}, 400, 0x60000, 0x50000},
                                        {0, {2}, 400, 0x60000, 0x50000}};
  const ExchangePhase phase = *compile_phase(chip(), transfers);
  const Timeline timeline = value(phase_timeline(chip(), phase, transfers));
  // Renders the chip with the given measure and returns the fill of the tile whose title contains
  // "(physical N,". It returns empty if no tile matches.
  const auto fill_of = [&](ChipColour colour, std::uint16_t physical) {
    PictureOptions options;
    options.view = View::chip;
    options.colour = colour;
    const std::string svg = value(render_svg(timeline, chip(), options));
    for (const Element& tile : elements(svg, "<rect class=\"tile\"")) {
      if (tile.content("title").find("(physical " + std::to_string(physical) + ",") !=
          std::string::npos) {
        // The 7 characters after fill=" are a "#rrggbb" colour.
        return tile.text.substr(tile.text.find("fill=\"") + 6, 7);
      }
    }
    return std::string{};
  };
  // Logical 0, 1 and 2 are physical 0, 2 and 64.
  EXPECT_NE(fill_of(ChipColour::busy, 0), fill_of(ChipColour::busy, 2));
  // Each receiver receives 400 words, so both get the same busy colour.
  EXPECT_EQ(fill_of(ChipColour::busy, 2), fill_of(ChipColour::busy, 64)) << "equally busy";
  // The scale of ends runs from the earliest to the latest.
  const auto [earliest, latest] =
      std::minmax_element(timeline.lanes.begin(), timeline.lanes.end(),
                          [](const Timeline::Lane& a, const Timeline::Lane& b) {
                            return a.finish_cycle < b.finish_cycle;
                          });
  ASSERT_LT(earliest->finish_cycle, latest->finish_cycle);
  // The finish scale maps the earliest finish to one end colour and the latest to the other.
  EXPECT_EQ(fill_of(ChipColour::finish, earliest->physical), "#440154");
  EXPECT_EQ(fill_of(ChipColour::finish, latest->physical), "#fde725");

  // The busy scale is fixed at 0 to 100%, so its legend says where the working tiles lie: a
  // spread, or one share when a chip is all of one colour.
  const Plan plan = *chip().point_to_point(46, 1471, 8);
  const Timeline equal = value(plan_timeline(chip(), plan, 46, 1471));
  const auto share = [](std::uint64_t busy, const Timeline& of) {
    // The percentage is truncated by integer division: 400 busy cycles of 1000 gives "40%".
    return std::to_string(busy * 100 / of.total_cycles) + "%";
  };
  PictureOptions options;
  options.view = View::chip;
  for (const auto& [of, legend] :
       {std::pair{&timeline, "; from " + share(400, timeline) + " to " + share(800, timeline)},
        std::pair{&equal, "; " + share(8, equal) + " on every working tile"}}) {
    // The legend must be the end of a text element's content.
    EXPECT_NE(value(render_svg(*of, chip(), options)).find(legend + "</text>"), std::string::npos)
        << legend;
  }
}

TEST(RenderChip, NoWorkDrawsAnIdleChip) {
  // Programs that neither send nor receive, and no programs at all: both pictures and the trace
  // are still whole, with every tile idle.
  const std::vector<Word> wait{delay(10)};
  const TileProgram idle{5, wait};
  for (const std::span<const TileProgram> programs :
       {std::span<const TileProgram>{&idle, 1}, std::span<const TileProgram>{}}) {
    const Timeline timeline = value(programs_timeline(chip(), programs));
    EXPECT_TRUE(timeline.bars.empty());
    PictureOptions options;
    options.view = View::chip;
    const std::string svg = value(render_svg(timeline, chip(), options));
    const std::vector<Element> tiles = elements(svg, "<rect class=\"tile\"");
    EXPECT_EQ(tiles.size(), 1472u);
    EXPECT_TRUE(std::all_of(tiles.begin(), tiles.end(), [](const Element& tile) {
      return tile.text.find("fill=\"#e4e4e4\"") != std::string::npos;
    }));
    EXPECT_NE(svg.find("0 of 1472 tiles send or receive"), std::string::npos);
    EXPECT_TRUE(value(render_svg(timeline, chip(), {})).ends_with("</svg>\n"));
    // The trace stays well formed even with an empty title.
    EXPECT_TRUE(trace_json(timeline, "").ends_with("}}\n"));
  }
}

// ---- Text from the caller ----------------------------------------------------------------------

TEST(RenderText, TitlesAreEscapedInTheSvgAndTheTrace) {
  const Plan plan = *chip().point_to_point(0, 1, 3);
  // The label holds markup characters, both kinds of quote and an ESC byte.
  const Timeline timeline = value(plan_timeline(chip(), plan, 0, 1, "a <b> & \"c\" 'd'\x1b[31m"));
  for (const View view : {View::lanes, View::chip}) {
    PictureOptions options;
    options.view = view;
    // The title holds a closing tag, an opening script tag and the control byte 0x01.
    options.title = "x</text><script>\x01";
    const std::string svg = value(render_svg(timeline, chip(), options));
    // Markup becomes entities, and the control byte is spelled out as text, \x01.
    EXPECT_NE(svg.find("x&lt;/text&gt;&lt;script&gt;\\x01"), std::string::npos);
    EXPECT_EQ(svg.find("<script>"), std::string::npos);
    // No control byte other than newline reaches the SVG.
    EXPECT_EQ(
        std::count_if(svg.begin(), svg.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\n'; }),
        0);
  }
  const std::string lanes = value(render_svg(timeline, chip(), {}));
  // The lane view draws the plan's label with both quote kinds as entities and ESC spelled out as
  // \x1b.
  EXPECT_NE(lanes.find("a &lt;b&gt; &amp; &quot;c&quot; &apos;d&apos;\\x1b[31m"),
            std::string::npos);
  const std::string trace = trace_json(timeline, "t\"\\\n");
  // The newline is first spelled as the two characters \n; then, in JSON, the quote is escaped and
  // every backslash is doubled.
  EXPECT_NE(trace.find(R"("title": "t\"\\\\n")"), std::string::npos);
  // The trace leaves markup characters as they are and only escapes for JSON.
  EXPECT_NE(trace.find(R"("label": "a <b> & \"c\" 'd'\\x1b[31m")"), std::string::npos);
}

}  // namespace
}  // namespace corvex::render
