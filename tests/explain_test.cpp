// Refusals in words: every kind of error and every schedule context explained with its limit, and
// the transfer-level explanations naming the receiver or address at fault, as the planners and
// the phase compiler report them.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "corvex/error.hpp"
#include "corvex/exchange.hpp"
#include "corvex/phase.hpp"

namespace corvex {
namespace {

// Each explanation quotes the chip's limits: logical tiles run 0 to 1471, and counts run 1 to
// 4148, so both 0 and 5000 fall outside. A receiver-set error lists every way a list can be
// refused, since the error alone does not carry which one.
TEST(Explain, EveryKind) {
  const std::pair<ExchangeError, std::string> cases[] = {
      {ExchangeError::tile(1472),
       "tile 1472 is not on the chip, whose logical tiles are 0 to 1471"},
      {ExchangeError::duplicate_tile(),
       "the sender and the receiver are the same tile: a tile cannot send to itself"},
      {ExchangeError::count(0), "count 0 is outside 1 to 4148"},
      {ExchangeError::count(5000), "count 5000 is outside 1 to 4148"},
      {ExchangeError::receiver_set(),
       "the receiver list is empty, repeats a tile, names the sender or names a tile that is not "
       "on the chip"},
      {ExchangeError::schedule(ScheduleContext::multicast_start_cycle),
       "the send must start by cycle 4095: the offset plus the lead that the earliest receiver "
       "needs is too large"},
      {ExchangeError::host_packet(),
       "the tile cannot reach the host, or a size, offset or address does not fit the host packet "
       "encoding"},
  };
  for (const auto& [error, text] : cases) {
    // The debug text labels each row, so a mismatch names the error it came from.
    SCOPED_TRACE(to_string(error));
    EXPECT_EQ(explain(error), text);
  }
}

// An Address error does not say which patch refused it: every reason that fits the value.
TEST(Explain, AddressGivesEveryReasonThatApplies) {
  // Reasons are joined in a fixed order: misaligned, beyond 0xffffc, outside the window. 0x100001
  // is odd, above 0xffffc and above 0x57ffc, so all three apply. 0x57ffc + 4 is 0x58000, just past
  // the window's last word. An aligned address inside the window, such as 0x57ffc, has no fault in
  // its value, so the text blames the row instead.
  const std::pair<std::uint32_t, std::string> cases[] = {
      {0x52042, "address 0x52042 is not 4-byte aligned"},
      {0x60002,
       "address 0x60002 is not 4-byte aligned and lies outside the receive window 0x50000 to "
       "0x57ffc, where a destination must lie"},
      {0x60000,
       "address 0x60000 lies outside the receive window 0x50000 to 0x57ffc, where a destination "
       "must lie"},
      {0x57ffc + 4,
       "address 0x58000 lies outside the receive window 0x50000 to 0x57ffc, where a destination "
       "must lie"},
      {0x4fffc,
       "address 0x4fffc lies outside the receive window 0x50000 to 0x57ffc, where a destination "
       "must lie"},
      {0x100001,
       "address 0x100001 is not 4-byte aligned, lies beyond 0xffffc, the last address a send "
       "reads from (as a source) and lies outside the receive window 0x50000 to 0x57ffc, where a "
       "destination must lie"},
      {0x57ffc,
       "address 0x57ffc has no instruction to take it: the row has no send (for a source "
       "address) or no PIC delay (for a destination)"},
  };
  for (const auto& [address, text] : cases) {
    SCOPED_TRACE(address);
    EXPECT_EQ(explain(ExchangeError::address(address)), text);
  }
}

// Each context's sentence carries the limit that its encoder or planner tests.
TEST(Explain, EveryContextNamesItsLimit) {
  using C = ScheduleContext;
  // Each pair holds a fragment that must appear in the context's sentence: a register, an operand
  // range, a cycle limit, or an expected instruction word such as the row entry 0x41800003.
  const std::pair<C, std::string_view> cases[] = {
      {C::branch_register, "$m15"},
      {C::setzi_operand, "below 0x100000"},
      {C::put_source_register, "$m15"},
      {C::ld32_operand, "below 4096"},
      {C::st32_operand, "below 4096"},
      {C::add_immediate_operand, "-32768 to 32767"},
      {C::add_register_operand, "$m15"},
      {C::and_operand, "below 4096"},
      {C::brz_operand, "multiple of 4 below 0x200000"},
      {C::call_operand, "multiple of 4 below 0x200000"},
      {C::send_instruction_operand, "0 to 63"},
      {C::zero_event_advance, "at least 1 cycle"},
      {C::delay_advance_overflow, "524288 cycles"},
      {C::pic_delay_advance_overflow, "128 cycles"},
      {C::xpic_delay_advance_overflow, "4096 cycles"},
      {C::first_event_not_a_delay, "must be a delay"},
      {C::plan_event_horizon_overflow, "4294967295 cycles"},
      {C::exchange_row_entry, "0x41800003"},
      {C::exchange_row_return, "0x43a00000"},
      {C::exchange_row_no_timed_event, "timed instruction"},
      {C::overlapping_exchange_roles, "after the tile's earlier rows end"},
      {C::plan_horizon_precedes_events, "last event"},
      {C::plan_offset_entry, "0x41800003"},
      {C::plan_offset_return, "0x43a00000"},
      {C::plan_offset_range, "524288 cycles"},
      {C::point_receiver_patch_index, "below 8"},
      {C::sender_delay, "-1 to 524287"},
      {C::multicast_start_cycle, "cycle 4095"},
      {C::multicast_receive_cycle, "0 and 4095"},
      {C::host_target_operation_return, "0x43a00000"},
      {C::local_host_operation_return, "0x43a00000"},
      {C::local_host_operation_prefix, "multiple of 8"},
  };
  // There is one row per context, checked against the count, so adding a context without a row
  // here fails rather than going unchecked.
  ASSERT_EQ(std::size(cases), SCHEDULE_CONTEXT_COUNT);
  std::set<std::string> seen;
  for (const auto& [context, limit] : cases) {
    const std::string text = explain(ExchangeError::schedule(context));
    SCOPED_TRACE(context_text(context));
    EXPECT_NE(text.find(limit), std::string::npos) << text;
    // Explaining a schedule error must give exactly context_explanation's sentence, and the set
    // checks that no two contexts share one.
    EXPECT_EQ(text, context_explanation(context));
    EXPECT_TRUE(seen.insert(text).second) << "two contexts share a sentence";
  }
}

// The debug text is untouched by the explanations.
TEST(Explain, DebugTextStaysCompact) {
  // 393218 is 0x60002 (6 × 65536 + 2). The debug text keeps it as a plain decimal, while the
  // explanation writes it in hex.
  EXPECT_EQ(to_string(ExchangeError::count(5000)), "Count(5000)");
  EXPECT_EQ(to_string(ExchangeError::address(393218)), "Address(393218)");
}

// The defaults pass every check: a count of 4 lies within 1 to 4148, source 0x60000 is aligned and
// below 0xffffc, and destination 0x50000 is the first address of the receive window.
Transfer transfer(std::uint16_t sender, std::vector<std::uint16_t> receivers,
                  std::uint32_t count = 4, std::uint32_t source = 0x60000,
                  std::uint32_t destination = 0x50000) {
  return {sender, std::move(receivers), count, source, destination};
}

class ExplainTransfer : public ::testing::Test {
 protected:
  // The phase compiler's explanation of its refusal of `t` placed after a valid transfer.
  std::string compiled(const Transfer& t) const {
    // The valid transfer from tile 0 to tile 1 comes first, so the transfer under test sits at
    // index 1 and every expected refusal begins "transfer 1:". This shows the compiler reports the
    // index of the transfer at fault.
    const std::vector<Transfer> transfers{transfer(0, {1}), t};
    const auto phase = compile_phase(topology_, transfers);
    // "compiled" matches none of the expected texts, so a transfer that should have been refused
    // fails the comparison.
    if (phase) return "compiled";
    // Given the whole list, the explanation finds the transfer by the phase error's index and can
    // name the receiver or address at fault.
    return explain(phase.error(), transfers);
  }

  const Topology topology_ = Topology::c600();
};

TEST_F(ExplainTransfer, PhaseRefusalsNameTheFault) {
  // Receivers are numbered from 0. In {7, 1472, 9}, tile 1472 is receiver 1, and a lone receiver
  // reads "the receiver" with no number. A repeat names its earlier position: in {7, 8, 9, 8},
  // receiver 3 repeats receiver 1. Address faults name one reason and say whether the address is
  // the source or the destination.
  const std::pair<Transfer, std::string> cases[] = {
      {transfer(5, {}), "transfer 1: the transfer has no receivers"},
      {transfer(5, {7, 1472, 9}),
       "transfer 1: receiver 1 (tile 1472) is not on the chip, whose logical tiles are 0 to 1471"},
      {transfer(5, {1472}),
       "transfer 1: the receiver (tile 1472) is not on the chip, whose logical tiles are 0 to "
       "1471"},
      {transfer(5, {7, 8, 5}),
       "transfer 1: receiver 2 (tile 5) is the sender itself: a tile cannot send to itself"},
      {transfer(5, {5}),
       "transfer 1: the receiver (tile 5) is the sender itself: a tile cannot send to itself"},
      {transfer(5, {7, 8, 9, 8}), "transfer 1: receiver 3 (tile 8) repeats receiver 1"},
      {transfer(1472, {7}),
       "transfer 1: the sender (tile 1472) is not on the chip, whose logical tiles are 0 to 1471"},
      {transfer(5, {7}, 5000), "transfer 1: count 5000 is outside 1 to 4148"},
      {transfer(5, {7}, 4, 0x60002), "transfer 1: source address 0x60002 is not 4-byte aligned"},
      {transfer(5, {7}, 4, 0x100000),
       "transfer 1: source address 0x100000 lies beyond 0xffffc, the last address a send reads "
       "from"},
      {transfer(5, {7}, 4, 0x60000, 0x60000),
       "transfer 1: destination address 0x60000 lies outside the receive window 0x50000 to "
       "0x57ffc"},
      {transfer(5, {7}, 4, 0x60000, 0x50002),
       "transfer 1: destination address 0x50002 is not 4-byte aligned"},
  };
  for (const auto& [t, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(compiled(t), text);
  }
}

// A repeated receiver list made of 1472 entries is refused before any receiver is looked at; the
// explanation still finds the first repeat.
TEST_F(ExplainTransfer, ListAsLongAsTheChip) {
  // Index 0 is tile 2 and every other entry is tile 3, so the first repeat is index 2 matching
  // index 1.
  std::vector<std::uint16_t> receivers(1472, 3);
  receivers[0] = 2;
  EXPECT_EQ(compiled(transfer(5, receivers)), "transfer 1: receiver 2 (tile 3) repeats receiver 1");
}

// A tile sending to itself reads the same whichever way it was asked for.
TEST_F(ExplainTransfer, SendingToItselfReadsTheSameEverywhere) {
  const Transfer self = transfer(5, {5}, 3);
  const auto p2p = topology_.point_to_point(5, 5, 3);
  // The same self-send is requested three ways: point_to_point, multicast, and the phase compiler.
  const auto multicast = topology_.multicast(5, self.receivers, 3, 0);
  ASSERT_FALSE(p2p.has_value());
  ASSERT_FALSE(multicast.has_value());
  // The two planners refuse with different errors, yet both explanations must read the same.
  // Reaching the same words relies on the transfer, which shows the receiver equals the sender.
  EXPECT_NE(p2p.error(), multicast.error());
  const std::string words =
      "the receiver (tile 5) is the sender itself: a tile cannot send to itself";
  EXPECT_EQ(explain(p2p.error(), self), words);
  EXPECT_EQ(explain(multicast.error(), self), words);
  EXPECT_EQ(compiled(self), "transfer 1: " + words);
}

TEST_F(ExplainTransfer, PlannerTileErrorsNameTheSide) {
  // Tile 1500 lies past 1471. The transfer lets the explanation say that the receiver, not the
  // sender, is off the chip.
  const auto receiver = topology_.point_to_point(5, 1500, 3);
  ASSERT_FALSE(receiver.has_value());
  EXPECT_EQ(explain(receiver.error(), transfer(5, {1500}, 3)),
            "the receiver (tile 1500) is not on the chip, whose logical tiles are 0 to 1471");
}

// Errors the transfer cannot account for read as the error alone, and an index outside the list
// does not read past it.
TEST_F(ExplainTransfer, FallsBackToTheErrorAlone) {
  // Tile 900 is neither sender 5 nor receiver 7, 0x60002 is neither the source 0x60000 nor the
  // destination 0x50000, and the sender and receiver differ, so none of these errors can be pinned
  // on the transfer.
  const Transfer t = transfer(5, {7});
  EXPECT_EQ(explain(ExchangeError::tile(900), t), explain(ExchangeError::tile(900)));
  EXPECT_EQ(explain(ExchangeError::address(0x60002), t), explain(ExchangeError::address(0x60002)));
  EXPECT_EQ(explain(ExchangeError::duplicate_tile(), t), explain(ExchangeError::duplicate_tile()));
  // Index 3 lies past the one-transfer list, so only the index is quoted and the count explanation
  // stands alone.
  const std::vector<Transfer> one{t};
  EXPECT_EQ(explain(PhaseError{3, ExchangeError::count(0)}, one),
            "transfer 3: count 0 is outside 1 to 4148");
}

}  // namespace
}  // namespace corvex
