// The point-to-point and multicast planners with arbitrary tiles, counts, offsets and receiver
// lists. A refusal is the error of the first failing test and reports nothing; a plan has the
// event horizons the timing rules give and reports itself once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "corvex/diagnostics.hpp"
#include "corvex/exchange.hpp"
#include "corvex/instructions.hpp"
#include "fuzz_input.hpp"

namespace corvex::fuzz {
namespace {

// The cap for both multicast schedule refusals: the start cycle alone may not exceed it, nor may
// the start plus the latest route time.
constexpr std::uint32_t MAX_CYCLE = 4095;

// Counts the planners' events; installed once, for the whole run.
class EventCount final : public diagnostics::Subscriber {
 public:
  // Each check compares the count just before and just after one planner call, so only the
  // difference matters, never the running total.
  diagnostics::LevelSet levels() const noexcept override { return {diagnostics::Level::debug}; }
  void on_event(const diagnostics::Event&) override { ++count; }
  std::size_t count = 0;
};

EventCount& events() {
  // Built on the first call only, so the subscriber is set once per process; the static shared_ptr
  // keeps it alive for the whole run and every later call returns the same counter.
  static const std::shared_ptr<EventCount> installed = [] {
    auto subscriber = std::make_shared<EventCount>();
    diagnostics::set_subscriber(subscriber);
    return subscriber;
  }();
  return *installed;
}

// Every row a plan returns must have a computable horizon; a failure here is a finding, not a
// refusal path.
std::uint32_t horizon(std::span<const Word> row) {
  const Result<std::uint32_t> cycles = plan_event_cycles(row);
  FUZZ_CHECK(cycles.has_value());
  return *cycles;
}

// Twice the tile's row: the receiver's extra PIC cycles.
std::uint32_t receiver_phase(std::uint16_t physical) {
  // For example, physical tile 1471 gives (1471 >> 6) * 2 = 22 * 2 = 44 cycles, while tiles 0 to
  // 63 add none.
  return (std::uint32_t{physical} >> 6) * 2;
}

std::uint16_t take_tile(Input& in) {
  return in.take_near<std::uint16_t>({0, 1, 274, 781, 1286, 1471, 1472, 0xFFFF});
}
std::uint32_t take_count(Input& in) {
  // Includes 0, 4148 and 4149, the two edges of the count refusal below, and 0xFFFFFFFF.
  return in.take_near<std::uint32_t>({0, 1, 2, 51, 52, 53, 64, 65, 4148, 4149, 0xFFFFFFFF});
}

void fuzz_point_to_point(Input& in) {
  const std::uint16_t sender = take_tile(in);
  const std::uint16_t receiver = take_tile(in);
  const std::uint32_t count = take_count(in);
  const std::size_t before = events().count;
  const Result<Plan> plan = chip().point_to_point(sender, receiver, count);

  std::optional<ExchangeError> refusal;
  // The tests run in the planner's order, so only the first failing one is expected: sender ==
  // receiver == 0xFFFF must report duplicate_tile, not tile.
  if (count == 0 || count > 4148) {
    refusal = ExchangeError::count(count);
  } else if (sender == receiver) {
    refusal = ExchangeError::duplicate_tile();
  } else if (sender >= chip().tile_count()) {
    refusal = ExchangeError::tile(sender);
  } else if (receiver >= chip().tile_count()) {
    refusal = ExchangeError::tile(receiver);
  }
  if (refusal) {
    // A refusal must also emit no event.
    FUZZ_CHECK(!plan && plan.error() == *refusal && events().count == before);
    return;
  }
  FUZZ_CHECK(plan && events().count == before + 1);
  const std::uint16_t source = *chip().physical(sender);
  const std::uint16_t destination = *chip().physical(receiver);
  // Signed, because time_to_mux can exceed 111; the max with 6 then floors the horizon. With a
  // route time of 20 and a count of 1, the horizon is 91 + 1 + 1 = 93.
  const std::int64_t sender_delay = 111 - time_to_mux(source, destination);
  FUZZ_CHECK(horizon(plan->sender) == std::max<std::int64_t>(6, sender_delay + 1 + count));
  // Independent of the route: destination 64 with count 10 gives 170 + 2 + 10 = 182.
  const std::uint32_t receiver_horizon = 170 + receiver_phase(destination) + count;
  FUZZ_CHECK(horizon(plan->receiver) == receiver_horizon);
  // Finalizing must move no event, and must put the physical source tile in bits 0-12 of word 1.
  const Result<PlanRow> executable = finalize_point_receiver(plan->receiver, source);
  FUZZ_CHECK(executable && horizon(*executable) == receiver_horizon);
  FUZZ_CHECK(((*executable)[1] & 0x1FFF) == source);
}

// A receiver list: read one by one, a stride walk over the tile numbers, or every tile but the
// sender with some more after it (1472 entries and beyond).
std::vector<std::uint16_t> take_receivers(Input& in, std::uint16_t sender) {
  std::vector<std::uint16_t> receivers;
  switch (in.take<std::uint8_t>() % 3) {
    case 0:
      // At most 64 entries, fewer if the input runs out; an empty list is possible and must be
      // refused as a receiver set.
      while (!in.empty() && receivers.size() < 64) {
        const std::uint16_t value = in.take<std::uint16_t>();
        // With the high bit set, values up to 0x7FF reach past 1471; otherwise they are folded
        // into 0-1471.
        receivers.push_back((value & 0x8000) != 0 ? value & 0x7FF : value % 1472);
      }
      break;
    case 1: {
      const std::size_t length = in.take<std::uint16_t>() % 1600;
      const std::uint32_t start = in.take<std::uint16_t>();
      // Forced odd; with up to 1599 steps, the walk can repeat tiles, and modulo 1536 it reaches
      // 1472 and above.
      const std::uint32_t stride = in.take<std::uint16_t>() | 1u;
      const std::uint32_t tiles = in.take_bool() ? 1472 : 1536;
      for (std::size_t i = 0; i < length; ++i) {
        receivers.push_back(static_cast<std::uint16_t>((start + i * stride) % tiles));
      }
      break;
    }
    default:
      // 1471 entries when the sender is below 1472, else 1472; the extras may repeat a tile or lie
      // off the chip.
      for (std::uint16_t tile = 0; tile < 1472; ++tile) {
        if (tile != sender) receivers.push_back(tile);
      }
      for (std::size_t extra = in.take<std::uint8_t>() % 4; extra > 0; --extra) {
        receivers.push_back(in.take<std::uint16_t>());
      }
      break;
  }
  return receivers;
}

void fuzz_multicast(Input& in) {
  const std::uint16_t sender = take_tile(in);
  const std::uint32_t count = take_count(in);
  const std::uint32_t offset =
      in.take_near<std::uint32_t>({0, 1, 3983, 3984, 4095, 4096, 0xFFFFFFFF});
  const std::vector<std::uint16_t> receivers = take_receivers(in, sender);
  const std::size_t before = events().count;
  const Result<MulticastPlan> plan = chip().multicast(sender, receivers, count, offset);

  // The tests in their order; the route times are those of the receivers that pass the set test.
  std::optional<ExchangeError> refusal;
  std::vector<std::int32_t> mux_times;
  const std::size_t tiles = chip().tile_count();
  if (count == 0 || count > 4148) {
    refusal = ExchangeError::count(count);
  } else if (sender >= tiles) {
    refusal = ExchangeError::tile(sender);
  } else {
    // The sender is marked first, so a receiver equal to the sender counts as a repeat.
    std::vector<bool> used(tiles);
    used[sender] = true;
    for (const std::uint16_t receiver : receivers) {
      // Stops at the first bad receiver, so mux_times holds only the passing prefix, and a shorter
      // length signals the refusal.
      if (receiver >= tiles || used[receiver]) break;
      used[receiver] = true;
      mux_times.push_back(time_to_mux(*chip().physical(sender), *chip().physical(receiver)));
    }
    if (receivers.empty() || mux_times.size() != receivers.size()) {
      refusal = ExchangeError::receiver_set();
    }
  }
  std::uint64_t start = 0;
  if (!refusal) {
    const auto [lowest, highest] = std::minmax_element(mux_times.begin(), mux_times.end());
    // Held in 64 bits so an offset of 0xFFFFFFFF cannot wrap. A lowest route time of -5 with
    // offset 10 gives start 15; a lowest of 3 gives just the offset.
    start = std::uint64_t{static_cast<std::uint32_t>(std::max(-*lowest, 0))} + offset;
    if (start > MAX_CYCLE) {
      refusal = ExchangeError::schedule(ScheduleContext::multicast_start_cycle);
    } else if (static_cast<std::int64_t>(start) + *highest > MAX_CYCLE) {
      refusal = ExchangeError::schedule(ScheduleContext::multicast_receive_cycle);
    }
  }
  if (refusal) {
    FUZZ_CHECK(!plan && plan.error() == *refusal && events().count == before);
    return;
  }

  FUZZ_CHECK(plan && events().count == before + 1);
  FUZZ_CHECK(horizon(plan->sender) == std::max<std::uint64_t>(6, start + count));
  FUZZ_CHECK(plan->receivers.size() == receivers.size());
  const std::uint16_t source = *chip().physical(sender);
  for (std::size_t i = 0; i < receivers.size(); ++i) {
    const PlanRow& row = plan->receivers[i];
    const std::uint16_t destination = *chip().physical(receivers[i]);
    // Each receiver's horizon uses its own route time, matched by position in the list.
    const std::uint32_t receiver_horizon = static_cast<std::uint32_t>(
        static_cast<std::int64_t>(start) + mux_times[i] + 58 + receiver_phase(destination) + count);
    FUZZ_CHECK(horizon(row) == receiver_horizon);
    FUZZ_CHECK((row[1] & 0x1FFF) == source);
  }
  // Patching the receive address moves no event.
  PlanRow patched = plan->receivers.front();
  // (offset % 0x2000) * 4 is at most 0x7FFC, so the address is always 4-aligned and between
  // 0x50000 and 0x57FFC; front() exists because an empty list is refused above.
  FUZZ_CHECK(patch_receiver_address(patched, 0x50000 + 4 * (offset % 0x2000)));
  FUZZ_CHECK(horizon(patched) == horizon(plan->receivers.front()));
}

}  // namespace
}  // namespace corvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  corvex::fuzz::Input in(data, size);
  // One bit picks the target; the rest of the input drives it.
  if (in.take_bool()) {
    corvex::fuzz::fuzz_point_to_point(in);
  } else {
    corvex::fuzz::fuzz_multicast(in);
  }
  return 0;
}
