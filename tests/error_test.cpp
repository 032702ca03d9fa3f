// ExchangeError: equality by kind and payload, and the debug text.
#include "corvex/error.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace corvex {
namespace {

using Kind = ExchangeError::Kind;

// One row of the equality table: a label shown in the failure trace, two errors, and whether they
// must compare equal.
struct EqualityCase {
  const char* name;
  ExchangeError left;
  ExchangeError right;
  bool equal;
};

// Equality needs both the same kind and the same payload. count(5), address(5) and tile(5) share
// the number 5 yet differ, and two schedule errors differ when their contexts differ.
TEST(ExchangeError, EqualityComparesKindAndPayload) {
  const EqualityCase cases[] = {
      {"same schedule text", ExchangeError::schedule(ScheduleContext::and_operand),
       ExchangeError::schedule(ScheduleContext::and_operand), true},
      {"other schedule text", ExchangeError::schedule(ScheduleContext::and_operand),
       ExchangeError::schedule(ScheduleContext::brz_operand), false},
      {"count payloads differ", ExchangeError::count(0), ExchangeError::count(1), false},
      {"count vs address", ExchangeError::count(5), ExchangeError::address(5), false},
      {"count vs tile", ExchangeError::count(5), ExchangeError::tile(5), false},
      {"duplicate tile", ExchangeError::duplicate_tile(), ExchangeError::duplicate_tile(), true},
      {"receiver set vs host packet", ExchangeError::receiver_set(), ExchangeError::host_packet(),
       false},
      {"same tile", ExchangeError::tile(1472), ExchangeError::tile(1472), true},
      {"tile vs receiver set", ExchangeError::tile(0), ExchangeError::receiver_set(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.left == c.right, c.equal);
    // Comparing in both orders catches an operator== that is not symmetric, such as one that reads
    // only the left operand's payload.
    EXPECT_EQ(c.right == c.left, c.equal);
  }
}

TEST(ExchangeError, DebugTextOfEveryKind) {
  // Tile, Count and Address print their number in parentheses, and Schedule prints its context
  // text in quotes. The largest values here, 65535 and 4294967295, must print in full as plain
  // decimals.
  const std::pair<ExchangeError, std::string> cases[] = {
      {ExchangeError::tile(1472), "Tile(1472)"},
      {ExchangeError::tile(65535), "Tile(65535)"},
      {ExchangeError::duplicate_tile(), "DuplicateTile"},
      {ExchangeError::count(0), "Count(0)"},
      {ExchangeError::count(4294967295), "Count(4294967295)"},
      {ExchangeError::receiver_set(), "ReceiverSet"},
      {ExchangeError::schedule(ScheduleContext::branch_register), R"(Schedule("branch register"))"},
      {ExchangeError::schedule(ScheduleContext::zero_event_advance),
       R"(Schedule("zero event advance"))"},
      {ExchangeError::schedule(ScheduleContext::pic_delay_advance_overflow),
       R"(Schedule("PIC delay advance overflow"))"},
      {ExchangeError::address(2), "Address(2)"},
      {ExchangeError::host_packet(), "HostPacket"},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(to_string(error), text);
  }
}

TEST(ExchangeError, PayloadAccessors) {
  EXPECT_EQ(ExchangeError::address(0x52042).number(), 0x52042u);
  EXPECT_EQ(ExchangeError::tile(7).kind(), Kind::Tile);
  // A kind without a number reports 0, and an error that is not a schedule error reports an empty
  // context text.
  EXPECT_EQ(ExchangeError::receiver_set().number(), 0u);
  const auto error = ExchangeError::schedule(ScheduleContext::multicast_receive_cycle);
  EXPECT_EQ(error.kind(), Kind::Schedule);
  EXPECT_EQ(error.context(), ScheduleContext::multicast_receive_cycle);
  EXPECT_EQ(error.context_text(), "multicast receive cycle");
  EXPECT_EQ(ExchangeError::count(3).context_text(), "");
}

// Schedule errors compare by text, so two contexts must never share one.
TEST(ExchangeError, ContextTextsAreDistinctAndPrintable) {
  // Every insert must be new, and the final size must equal SCHEDULE_CONTEXT_COUNT, so the table
  // holds exactly one distinct text per context.
  std::set<std::string_view> seen;
  for (const std::string_view text : SCHEDULE_CONTEXT_TEXTS) {
    EXPECT_FALSE(text.empty());
    EXPECT_TRUE(seen.insert(text).second) << text;
    // Only printable characters other than a quote or backslash are allowed, so the quoted form in
    // the debug text, as in Schedule("branch register"), needs no escaping.
    for (const char c : text) EXPECT_TRUE(c >= 0x20 && c != '"' && c != '\\') << text;
  }
  EXPECT_EQ(seen.size(), SCHEDULE_CONTEXT_COUNT);
}

}  // namespace
}  // namespace corvex
