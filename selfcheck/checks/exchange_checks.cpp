// Checks of the tile numbering, the point-to-point and multicast planners against reference
// rows, and the operations that patch plan rows.
#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <span>
#include <tuple>
#include <vector>

#include "checks/checks.hpp"
#include "checks/support.hpp"
#include "corvex/exchange.hpp"
#include "corvex/instructions.hpp"
#include "runner/check.hpp"

namespace corvex::tests {

// Checks the c600 topology: that its logical-to-physical tile numbering is a permutation, and that
// point-to-point and multicast plans give the expected rows. The plan-row operations are checked
// as well, namely patching addresses, offsetting cycles, finalizing a point receiver and
// normalizing a sender word, along with plan_event_cycles and plan_horizon, which read timing back
// from rows. Every check builds its plans fresh from Topology::c600().
void c600_mapping_is_a_permutation() {
  const Topology topology = Topology::c600();
  std::set<std::uint16_t> physical;
  for (std::size_t logical = 0; logical < topology.tile_count(); ++logical) {
    physical.insert(REQUIRE_OK(topology.physical(static_cast<std::uint16_t>(logical))));
  }
  // The set drops duplicates, so 1472 entries that all lie below 1472 means each physical number
  // from 0 to 1471 appears exactly once.
  REQUIRE_EQ(physical.size(), std::size_t{1472});
  REQUIRE_EQ(REQUIRE_OK(topology.physical(46)), std::uint16_t{1409});
  REQUIRE(std::all_of(physical.begin(), physical.end(), [](std::uint16_t p) { return p < 1472; }));
}

void point_to_point_matches_cpp_oracle_vectors() {
  using Case = std::tuple<std::uint16_t, std::uint16_t, std::uint32_t, PlanRow, PlanRow>;
  // Each case holds the sender, the receiver, the word count and the expected sender and receiver
  // rows.
  const std::array<Case, 4> cases{{
      {0,
       1286,
       3,
       {0x41800003, 0x40A00086, 0x78400001, 0x43A00000, 0, 0, 0, 0, 0},
       {0x00000001, 0x41800003, 0x641C0000, 0x64008640, 0x61800000, 0x40A00007, 0x43A00000, 0, 0}},
      {736,
       100,
       52,
       {0x41800003, 0x40A0003E, 0x7E600002, 0x43A00000, 0, 0, 0, 0, 0},
       {0x00000001, 0x41800003, 0x641C0000, 0x61D00000, 0x64000640, 0x40A00038, 0x43A00000, 0, 0}},
      {1286,
       1471,
       65,
       {0x41800003, 0x40A0007D, 0x7FE00002, 0x70000002, 0x43A00000, 0, 0, 0, 0},
       {0x00000001, 0x41800003, 0x641C0000, 0x61980000, 0x64030640, 0x40A00038, 0x43A00000, 0, 0}},
      {32,
       0,
       4148,
       {0x41800003, 0x40A0006C, 0x7FE00001, 0x766FC001, 0x43A00000, 0, 0, 0, 0},
       {0x00000001, 0x41800003, 0x641C0000, 0x61980000, 0x67FFC640, 0x40A00038, 0x43A00000, 0, 0}},
  }};
  const Topology topology = Topology::c600();
  for (const auto& [sender, receiver, count, expected_sender, expected_receiver] : cases) {
    const Plan plan = REQUIRE_OK(topology.point_to_point(sender, receiver, count));
    REQUIRE_EQ(plan.sender, expected_sender);
    REQUIRE_EQ(plan.receiver, expected_receiver);
  }
}

void multicast_matches_cpp_oracle_vectors() {
  const Topology topology = Topology::c600();

  const std::array<std::uint16_t, 2> pair{274, 1286};
  const MulticastPlan first = REQUIRE_OK(topology.multicast(0, pair, 3, 0));
  REQUIRE_EQ(first.sender[0], 0x41800003u);
  REQUIRE_EQ(first.sender[1], 0x40A00016u);
  REQUIRE_EQ(first.sender[2], 0x78400003u);
  REQUIRE_EQ(first.receivers[0][1], 0x64000000u);
  REQUIRE_EQ(first.receivers[0][2], 0x64008640u);
  REQUIRE_EQ(first.receivers[0][3], 0x61814000u);

  const std::array<std::uint16_t, 2> other{100, 900};
  const MulticastPlan second = REQUIRE_OK(topology.multicast(736, other, 52, 0));
  REQUIRE_EQ(second.receivers[0][2], 0x61D14000u);
  REQUIRE_EQ(second.receivers[0][3], 0x64000640u);
}

void one_word_multicast_omits_zero_length_xpic_stage() {
  const Topology topology = Topology::c600();
  std::vector<std::uint16_t> receivers;
  // Every logical tile except the sender, tile 0.
  for (std::size_t logical = 1; logical < topology.tile_count(); ++logical) {
    receivers.push_back(static_cast<std::uint16_t>(logical));
  }
  const MulticastPlan plan = REQUIRE_OK(topology.multicast(0, receivers, 1, 0));
  for (const PlanRow& row : plan.receivers) {
    // The mask keeps the top six bits, so exactly one word per row may match this pattern.
    REQUIRE_EQ(std::ranges::count_if(row, [](Word w) { return (w & 0xFC000000u) == 0x64000000u; }),
               std::ptrdiff_t{1});
    const std::uint32_t before = REQUIRE_OK(plan_event_cycles(row));
    PlanRow copy = row;
    REQUIRE_OK(patch_receiver_address(copy, 0x50000));
    // Patching the destination must not move any event in time.
    REQUIRE_EQ(REQUIRE_OK(plan_event_cycles(copy)), before);
    const auto last = std::find_if(copy.rbegin(), copy.rend(), [](Word w) { return w != 0; });
    REQUIRE(last != copy.rend());
    // This is the same word that ends the expected rows above.
    REQUIRE_EQ(*last, 0x43A00000u);
  }
}

void single_receiver_uses_the_directional_send_route() {
  const Topology topology = Topology::c600();
  const std::array<std::uint16_t, 1> one{1};
  const std::array<std::uint16_t, 2> two{1, 2};
  const MulticastPlan directional = REQUIRE_OK(topology.multicast(0, one, 16, 0));
  const MulticastPlan broadcast = REQUIRE_OK(topology.multicast(0, two, 16, 0));
  // The low three bits hold the direction, the field encode_send rejects at 8: 1 for one receiver,
  // 3 for two.
  REQUIRE_EQ(directional.sender[2] & 7u, 1u);
  REQUIRE_EQ(broadcast.sender[2] & 7u, 3u);
}

void event_horizon_tracks_transfer_size_and_route() {
  const Topology topology = Topology::c600();
  const std::array<std::uint16_t, 2> receivers{736, 1286};
  const MulticastPlan short_plan = REQUIRE_OK(topology.multicast(0, receivers, 1, 0));
  const MulticastPlan long_plan = REQUIRE_OK(topology.multicast(0, receivers, 1024, 0));
  const std::uint32_t short_horizon = plan_horizon(short_plan);
  const std::uint32_t long_horizon = plan_horizon(long_plan);
  REQUIRE(short_horizon > 0);
  REQUIRE(long_horizon > short_horizon);
  // The two receivers sit at different distances, so their events fall on different cycles.
  REQUIRE(REQUIRE_OK(plan_event_cycles(short_plan.receivers[0])) !=
          REQUIRE_OK(plan_event_cycles(short_plan.receivers[1])));
}

void validates_limits_and_patches_addresses() {
  const Topology topology = Topology::c600();
  REQUIRE_ERROR(topology.point_to_point(0, 1, 0), ExchangeError::count(0));
  const std::array<std::uint16_t, 2> repeated{1, 1};
  REQUIRE_ERROR(topology.multicast(0, repeated, 1, 0), ExchangeError::receiver_set());

  const std::array<std::uint16_t, 1> one{274};
  MulticastPlan plan = REQUIRE_OK(topology.multicast(0, one, 65, 0));
  REQUIRE_OK(patch_sender_address(plan.sender, 0x52040));
  REQUIRE_OK(patch_receiver_address(plan.receivers[0], 0x53080));
  // Both fields hold word addresses: 0x52040 / 4 = 0x14810 shifted up three bits is 0xA4080, and
  // the low 13 bits of 0x53080 / 4 = 0x14C20 are 0xC20.
  REQUIRE_EQ(plan.sender[2] & 0x1FFFF8u, 0xA4080u);
  REQUIRE_EQ(plan.receivers[0][2] & 0x1FFFu, 0xC20u);
}

void plan_offsets_extend_beyond_route_timing_fields() {
  const Topology topology = Topology::c600();
  const std::array<std::uint16_t, 2> receivers{1, 2};
  MulticastPlan plan = REQUIRE_OK(topology.multicast(0, receivers, 4096, 0));
  const std::uint32_t sender_before = REQUIRE_OK(plan_event_cycles(plan.sender));
  const std::uint32_t receiver_before = REQUIRE_OK(plan_event_cycles(plan.receivers[0]));
  REQUIRE_OK(offset_plan(plan.sender, 5000));
  REQUIRE_OK(offset_plan(plan.receivers[0], 5000));
  // Offsets of 5000 cycles must move every event, even on a row built for 4096 words.
  REQUIRE_EQ(REQUIRE_OK(plan_event_cycles(plan.sender)), sender_before + 5000);
  REQUIRE_EQ(REQUIRE_OK(plan_event_cycles(plan.receivers[0])), receiver_before + 5000);
}

void finalizes_point_receiver_for_direct_execution() {
  const Topology topology = Topology::c600();
  const Plan plan = REQUIRE_OK(topology.point_to_point(274, 1286, 64));
  const std::uint16_t source = REQUIRE_OK(topology.physical(274));
  REQUIRE_EQ(source, std::uint16_t{9});
  const PlanRow executable = REQUIRE_OK(finalize_point_receiver(plan.receiver, source));
  REQUIRE_EQ(executable[0], 0x41800003u);
  // Logical 274 maps to physical 9, and that is what lands in the low 13 bits.
  REQUIRE_EQ(executable[1] & 0x1FFFu, 9u);
  REQUIRE_EQ(executable[5], 0x43A00000u);
}

void normalizes_only_the_sender_address_field() {
  std::array<Word, 3> row{0x41800003, REQUIRE_OK(encode_send(1, 3, 0x1A048)), 0x43A00000};
  const std::array<Word, 3> copy = row;
  const auto [index, previous] = REQUIRE_SOME(normalize_sender_instruction(row));
  REQUIRE_EQ(index, std::size_t{1});
  REQUIRE_EQ(previous, copy[1]);
  // The changed bits are exactly the bits the original set under 0x1FFFF8, so the base field ends
  // up zero and nothing else moves.
  REQUIRE_EQ(row[1] ^ copy[1], copy[1] & 0x1FFFF8u);
  REQUIRE_EQ(row[0], copy[0]);
  REQUIRE_EQ(row[2], copy[2]);
}

}  // namespace corvex::tests
