// The timeline as Chrome trace-event JSON: a track per tile, its sends and receives as slices, and
// a track of the steps. Cycles are written as nanoseconds (ts and dur count microseconds, so a
// cycle is 0.001), which both viewers show as they are with displayTimeUnit "ns".
#include <map>
#include <utility>

#include "corvex_render/render.hpp"
#include "corvex_render/text.hpp"
#include "svg_writer.hpp"

namespace corvex::render {
namespace {

// Turns a Timeline into Chrome trace-event JSON and streams it to a caller's sink. write_trace
// first emits metadata naming process 0 (the steps) and process 1 (the tiles, one thread per lane
// keyed by tile number). It then emits one complete slice per step and one per bar. EventWriter
// joins the events with commas, hands its buffer to the sink once it passes 64 KiB, and closes the
// document in finish. A map from (lane, start cycle) to the send bar links each send to the tiles
// that receive it, and each receive to its source address.
constexpr int STEPS_PID = 0;
constexpr int TILES_PID = 1;

// A JSON string of text from the caller: printable, with its quotes and backslashes escaped.
std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : printable(text)) {
    // The backslash goes in front of the character it escapes, so a"b comes out as "a\"b".
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Cycles as microseconds, exactly: "1.581".
std::string microseconds(std::uint64_t cycles) {
  std::string fraction = std::to_string(cycles % 1000);
  // Integer division keeps the value exact: 1581 cycles give 1 and "581", so "1.581"; 5 cycles
  // give 0 and "5", padded to "0.005".
  return std::to_string(cycles / 1000) + "." + std::string(3 - fraction.size(), '0') + fraction;
}

// Collects the events, handing them to the sink in pieces of a few tens of kilobytes.
class EventWriter {
 public:
  // The writer keeps a reference to the sink rather than a copy, so the sink must outlive it.
  explicit EventWriter(const std::function<void(std::string_view)>& sink) : sink_{sink} {
    buffer_ = "{\"traceEvents\": [\n";
  }

  // args is pasted in as raw JSON members, so callers pass it already quoted.
  void metadata(const char* name, int pid, std::size_t tid, const std::string& args) {
    event("{\"name\": \"" + std::string{name} +
          "\", \"ph\": \"M\", \"pid\": " + std::to_string(pid) +
          ", \"tid\": " + std::to_string(tid) + ", \"args\": {" + args + "}}");
  }

  void slice(std::string_view name, const char* category, int pid, std::size_t tid,
             std::uint64_t start, std::uint64_t length, const std::string& args) {
    // name is escaped; category is pasted in as it stands.
    event("{\"name\": " + json_string(name) + ", \"cat\": \"" + category +
          "\", \"ph\": \"X\", \"ts\": " + microseconds(start) +
          ", \"dur\": " + microseconds(length) + ", \"pid\": " + std::to_string(pid) +
          ", \"tid\": " + std::to_string(tid) + ", \"args\": {" + args + "}}");
  }

  // Must come last: it closes the array and sends whatever is still buffered.
  void finish(const std::string& other_data) {
    buffer_ += "\n],\n\"displayTimeUnit\": \"ns\",\n\"otherData\": {" + other_data + "}}\n";
    sink_(buffer_);
  }

 private:
  void event(const std::string& text) {
    // first_ survives flushes, so the first event after a flush still gets its leading comma even
    // though the buffer is empty.
    if (!first_) buffer_ += ",\n";
    first_ = false;
    buffer_ += text;
    // The size is checked after appending, so a piece may run past 65536 bytes, but a single event
    // is never split.
    if (buffer_.size() > 1 << 16) {
      sink_(buffer_);
      buffer_.clear();
    }
  }

  const std::function<void(std::string_view)>& sink_;
  std::string buffer_;
  bool first_ = true;
};

std::string address_text(std::uint32_t address) {
  // A bar without an address becomes JSON null rather than a quoted string.
  if (address == NO_ADDRESS) return "null";
  // Appended piece by piece: GCC 12 at -O3 misreads `"\"" + hex(...)` as overlapping.
  std::string text = "\"";
  text += detail::hex(address);
  text += '"';
  return text;
}

}  // namespace

void write_trace(const Timeline& timeline, std::string_view title,
                 const std::function<void(std::string_view)>& sink) {
  EventWriter out{sink};
  out.metadata("process_name", STEPS_PID, 0, "\"name\": \"steps\"");
  out.metadata("process_sort_index", STEPS_PID, 0, "\"sort_index\": 0");
  out.metadata("thread_name", STEPS_PID, 0, "\"name\": \"steps\"");
  out.metadata(
      "process_name", TILES_PID, 0,
      "\"name\": " + json_string(title.empty() ? "tiles" : "tiles: " + std::string{title}));
  out.metadata("process_sort_index", TILES_PID, 0, "\"sort_index\": 1");
  // A lane's thread id and its sort index are both its tile number, so the tracks appear in tile
  // order.
  for (const Timeline::Lane& lane : timeline.lanes) {
    out.metadata("thread_name", TILES_PID, lane.tile,
                 "\"name\": \"tile " + std::to_string(lane.tile) + " / p" +
                     std::to_string(lane.physical) + "\"");
    out.metadata("thread_sort_index", TILES_PID, lane.tile,
                 "\"sort_index\": " + std::to_string(lane.tile));
  }
  for (std::size_t step = 0; step < timeline.step_starts.size(); ++step) {
    const std::uint64_t start = timeline.step_starts[step];
    // Each step lasts until the next one starts, and the last step until total_cycles: starts {0,
    // 100, 250} with 400 cycles give 0–100, 100–250 and 250–400.
    const std::uint64_t end = step + 1 < timeline.step_starts.size()
                                  ? timeline.step_starts[step + 1]
                                  : timeline.total_cycles;
    out.slice("step " + std::to_string(step), "step", STEPS_PID, 0, start, end - start,
              "\"step\": " + std::to_string(step));
  }

  // Each send with the tiles that receive it.
  std::map<std::pair<std::size_t, std::uint64_t>, std::size_t> send_at;  // (lane, cycle) -> bar
  for (std::size_t b = 0; b < timeline.bars.size(); ++b) {
    // If two sends share a lane and start cycle, the later bar index wins.
    if (timeline.bars[b].send) send_at[{timeline.bars[b].lane, timeline.bars[b].start}] = b;
  }
  std::vector<std::string> receivers(timeline.bars.size());
  for (const Timeline::Bar& bar : timeline.bars) {
    if (bar.send || bar.sender_lane == NONE) continue;
    // map::at throws std::out_of_range when no send has this key. Receivers on tiles 5 then 7
    // build "5, 7".
    std::string& list = receivers[send_at.at({bar.sender_lane, bar.send_start})];
    list += (list.empty() ? "" : ", ") + std::to_string(timeline.lanes[bar.lane].tile);
  }

  for (std::size_t b = 0; b < timeline.bars.size(); ++b) {
    const Timeline::Bar& bar = timeline.bars[b];
    const Timeline::Lane& lane = timeline.lanes[bar.lane];
    const bool named = bar.transfer != NONE;
    const std::string label = named ? timeline.transfer_labels[bar.transfer] : std::string{};
    std::string args = "\"transfer\": " + (named ? std::to_string(bar.transfer) : "null") +
                       ", \"label\": " + (named ? json_string(label) : "null") +
                       ", \"tile\": " + std::to_string(lane.tile) +
                       ", \"physical\": " + std::to_string(lane.physical) +
                       ", \"step\": " + std::to_string(bar.step) +
                       ", \"words\": " + std::to_string(named ? bar.length : 0);
    // A send's slice carries that list as a JSON array and skips the receive-only fields.
    if (bar.send) {
      args += ", \"source_address\": " + address_text(bar.address) + ", \"receivers\": [" +
              receivers[b] + "]";
      out.slice("send: " + label, "send", TILES_PID, lane.tile, bar.start, bar.length, args);
      continue;
    }
    args += ", \"sender\": " + std::to_string(bar.sender);
    // Only a receive with a transfer looks up its send; any other receive gets the fallback name
    // below.
    if (named) {
      const Timeline::Bar& send = timeline.bars[send_at.at({bar.sender_lane, bar.send_start})];
      args += ", \"send_cycle\": " + std::to_string(bar.send_start) +
              ", \"source_address\": " + address_text(send.address);
    }
    args += ", \"destination_address\": " + address_text(bar.address);
    out.slice(named ? "receive: " + label : "receive: no send arrives", "receive", TILES_PID,
              lane.tile, bar.start, bar.length, args);
  }
  out.finish("\"title\": " + json_string(title) +
             ", \"total_cycles\": " + std::to_string(timeline.total_cycles) +
             ", \"steps\": " + std::to_string(timeline.step_starts.size()) +
             ", \"time_unit\": \"1 cycle = 1 ns (ts and dur in microseconds)\"");
}

std::string trace_json(const Timeline& timeline, std::string_view title) {
  std::string text;
  // The pieces are views into the writer's buffer, which is cleared after each flush, so they are
  // copied as they arrive.
  write_trace(timeline, title, [&](std::string_view piece) { text += piece; });
  return text;
}

}  // namespace corvex::render
