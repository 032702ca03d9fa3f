// Checks a Chrome trace-event file as `--trace` writes it: it parses; every event has the fields
// its kind needs; every track is named; every slice lies within the timeline and the steps cover
// it; the slices of a tile do not overlap; and each receive belongs to a send of its sender that
// lists it among its receivers.
//   trace_check FILE.json SENDS RECEIVES STEPS
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;

// Shared by expect and main. A failed check is counted and reported but does not stop the run, so
// a single pass lists every fault in the trace, and the exit code is 1 only if the count is
// non-zero.
int failures = 0;

void expect(bool condition, const std::string& what) {
  if (!condition) {
    std::cerr << "FAIL: " << what << '\n';
    ++failures;
  }
}

// Microseconds back to cycles (1 cycle = 1 ns).
long long cycles(const Json& microseconds) {
  // Rounding to the nearest cycle absorbs the error of the decimal microseconds: 0.0129 µs times
  // 1000 is 12.9, which becomes 13 cycles.
  return std::llround(microseconds.get<double>() * 1000);
}

// A half-open interval in cycles, so one slice ending at 40 and the next starting at 40 do not
// overlap.
struct Slice {
  long long start, end;
  std::string name;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: trace_check FILE.json SENDS RECEIVES STEPS\n";
    return 2;
  }
  std::ifstream file{argv[1]};
  Json trace;
  try {
    trace = Json::parse(file);
  } catch (const Json::exception& error) {
    std::cerr << "FAIL: " << argv[1] << " is not JSON: " << error.what() << '\n';
    return 1;
  }
  // expect does not return early, so a file without an events array still reaches the loop and the
  // counts below, which then report the shortfall.
  expect(trace.is_object() && trace["traceEvents"].is_array(), "{\"traceEvents\": [...]}");
  expect(trace.value("displayTimeUnit", "") == "ns", "displayTimeUnit ns");
  // The -1 default makes a missing total fail the next check and every slice bound check, instead
  // of passing silently.
  const long long total = trace["otherData"].value("total_cycles", -1LL);
  expect(total > 0, "otherData names the timeline's cycles");

  // Filled while events are read in file order, so a track's thread_name event must come before
  // any slice on that track, or the check at 424 fails.
  std::set<std::pair<int, int>> named;  // (pid, tid) of thread_name events
  std::set<int> processes;
  std::map<int, std::vector<Slice>> tiles;  // tid -> slices
  std::vector<Slice> steps;
  // (sender, send cycle) -> the send's receivers; and the receives that name them.
  std::map<std::pair<int, long long>, std::set<int>> sends;
  std::vector<std::tuple<int, long long, int>> receives;  // sender, send cycle, receiver
  std::size_t unmatched = 0;
  for (const Json& event : trace["traceEvents"]) {
    const std::string ph = event.value("ph", "");
    expect(event.contains("name") && event.contains("pid") && event.contains("tid"),
           "every event has a name, a pid and a tid: " + event.dump());
    // Metadata only names tracks and processes. It is recorded and skipped, so none of the slice
    // checks below apply to it.
    if (ph == "M") {
      expect(event["args"].is_object(), "metadata has args: " + event.dump());
      if (event["name"] == "thread_name")
        named.insert({event["pid"].get<int>(), event["tid"].get<int>()});
      if (event["name"] == "process_name") processes.insert(event["pid"].get<int>());
      continue;
    }
    expect(ph == "X", "events are metadata or complete slices: " + event.dump());
    // The end is the rounded start plus the rounded duration, in the same cycle units as total.
    const Slice slice{cycles(event["ts"]), cycles(event["ts"]) + cycles(event["dur"]),
                      event["name"]};
    expect(slice.start >= 0 && slice.end > slice.start && slice.end <= total,
           "slice within the timeline of " + std::to_string(total) + " cycles: " + event.dump());
    expect(named.contains({event["pid"].get<int>(), event["tid"].get<int>()}),
           "the track is named: " + event.dump());
    const std::string cat = event.value("cat", "");
    const Json& args = event["args"];
    // Step slices sit on their own track and need no tile args. They are kept for the coverage
    // check after the loop.
    if (cat == "step") {
      steps.push_back(slice);
      continue;
    }
    expect(cat == "send" || cat == "receive", "a slice is a step, a send or a receive");
    expect(args["tile"] == event["tid"], "a tile's slices are on its track: " + event.dump());
    for (const char* key : {"transfer", "label", "physical", "step", "words"}) {
      expect(args.contains(key), std::string{"args has "} + key + ": " + event.dump());
    }
    tiles[event["tid"].get<int>()].push_back(slice);
    if (cat == "send") {
      expect(args["receivers"].is_array() && args.contains("source_address"),
             "a send names its receivers and source: " + event.dump());
      expect(cycles(event["dur"]) == args["words"].get<long long>(), "a send lasts its words");
      // Keyed by (tile, start cycle), so two sends with the same key count once and the later
      // one's receivers win.
      sends[{event["tid"].get<int>(), slice.start}] = args["receivers"].get<std::set<int>>();
    } else if (args["transfer"].is_null()) {
      ++unmatched;
    } else {
      expect(args.contains("sender") && args.contains("send_cycle") &&
                 args.contains("destination_address"),
             "a receive names its sender, send and destination: " + event.dump());
      // Linked only after the loop, because a receive may come before its send in the file.
      receives.emplace_back(args["sender"].get<int>(), args["send_cycle"].get<long long>(),
                            event["tid"].get<int>());
    }
  }
  expect(processes == std::set<int>{0, 1}, "the steps and tiles processes are named");
  expect(sends.size() == std::strtoul(argv[2], nullptr, 10),
         std::to_string(sends.size()) + " sends");
  // Matched and unmatched receives together must equal the expected count.
  expect(receives.size() + unmatched == std::strtoul(argv[3], nullptr, 10),
         std::to_string(receives.size() + unmatched) + " receives");
  for (const auto& [sender, cycle, receiver] : receives) {
    const auto send = sends.find({sender, cycle});
    expect(send != sends.end() && send->second.contains(receiver),
           "the receive on tile " + std::to_string(receiver) + " belongs to the send of tile " +
               std::to_string(sender) + " at cycle " + std::to_string(cycle));
  }
  // Once the slices are sorted by start, checking neighbours is enough: if each slice starts at or
  // after the previous end, the ends rise too, so no earlier slice can reach a later one.
  for (auto& [tile, slices] : tiles) {
    std::sort(slices.begin(), slices.end(),
              [](const Slice& a, const Slice& b) { return a.start < b.start; });
    for (std::size_t i = 1; i < slices.size(); ++i) {
      expect(slices[i].start >= slices[i - 1].end, "tile " + std::to_string(tile) + ": " +
                                                       slices[i - 1].name + " and " +
                                                       slices[i].name + " overlap");
    }
  }
  expect(steps.size() == std::strtoul(argv[4], nullptr, 10),
         std::to_string(steps.size()) + " steps");
  // Steps must follow each other in file order from cycle 0 with no gap. For example, [0,100) and
  // [100,250) leave covered at 250, which must equal total.
  long long covered = 0;
  for (const Slice& step : steps) {
    expect(step.start == covered, "the steps follow each other");
    covered = step.end;
  }
  expect(covered == total, "the steps cover the timeline");
  if (failures == 0) {
    std::cout << "trace checked: " << sends.size() << " sends, " << receives.size() + unmatched
              << " receives, " << steps.size() << " steps, " << tiles.size() << " tiles\n";
  }
  return failures == 0 ? 0 : 1;
}
