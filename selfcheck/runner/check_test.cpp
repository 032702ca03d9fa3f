// The messages of the check assertions (runner/check.hpp): the failed condition and its source
// position, both sides of an equality with the first difference of two word lists (differing
// words shown with their disassembly), and the error a required result returned.
#include "runner/check.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <source_location>
#include <string>
#include <utility>
#include <vector>

#include "corvex/error.hpp"

namespace corvex::runner {
namespace {

// Where the assertions of this file say they failed.
const std::string kFile = std::source_location::current().file_name();

// Returns the message of the Failure the assertion throws, or "(no failure)", which then fails the
// file-prefix expectation below. Any other exception is left to gtest.
template <class F>
std::string failure_of(F assertion) {
  try {
    assertion();
  } catch (const check::Failure& failure) {
    return failure.message();
  }
  return "(no failure)";
}

// Each case pairs a message with parts that must all appear in it, so the expectations fix pieces
// of each message, not its whole text.
TEST(CheckAssertions, MessagesShowBothSidesAndErrors) {
  // row and other differ only at index 1, and 0x0000abcd has no decoding, so both differing words
  // show as .word there.
  const std::vector<std::uint32_t> row{0x41800003, 0x0000abcd, 0x43A00000};
  const std::vector<std::uint32_t> other{0x41800003, 0x0000abce, 0x43A00000};
  const std::vector<std::uint32_t> shorter{0x41800003, 0x0000abcd};
  // The two words differ only in bit 4, inside the address field of bits 3 to 20, so the
  // disassembly shows word index 0x14079 against 0x1407b and byte address 0x501e4 against 0x501ec.
  const std::uint32_t send = 0x782A03CB;
  const std::uint32_t other_send = 0x782A03DB;
  const Result<int> refused =
      std::unexpected(ExchangeError::schedule(ScheduleContext::branch_register));
  const Result<int> planned = 5;
  const std::optional<int> nothing;
  const std::vector<std::uint32_t> empty;
  // Its expected text is a bare Ok, which comes from describe's branch for a void value type.
  const Status done;
  const std::unexpected<ExchangeError> refused_status{ExchangeError::host_packet()};
  // Comparing empty with shorter never enters the difference loop, so the message gives lengths 0
  // != 2 and left: [].
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {failure_of([&] { REQUIRE_EQ(row, other); }),
       {"requirement failed: `row == other`\n",
        "  first difference at index 1: 0x0000abcd (.word 0x0000abcd) != 0x0000abce (.word "
        "0x0000abce)\n",
        "   left: [0x41800003, 0x0000abcd, 0x43a00000]\n",
        "  right: [0x41800003, 0x0000abce, 0x43a00000]"}},
      {failure_of([&] { REQUIRE_EQ(row, shorter); }), {"  lengths differ: 3 != 2\n"}},
      {failure_of([&] { REQUIRE_EQ(send, other_send); }),
       {"requirement failed: `send == other_send`\n",
        "   left: 0x782a03cb (send 1, 3, 0x14079 <2 words from 0x501e4>)\n",
        "  right: 0x782a03db (send 1, 3, 0x1407b <2 words from 0x501ec>)"}},
      {failure_of([&] { (void)REQUIRE_OK(refused); }),
       {"`refused` returned the error Schedule(\"branch register\")"}},
      {failure_of([&] { REQUIRE(row.size() == 2); }), {"requirement failed: `row.size() == 2`"}},
      {failure_of([&] { REQUIRE_EQ(planned, refused); }),
       {"   left: Ok(5)\n", "  right: Err(Schedule(\"branch register\"))"}},
      {failure_of([&] { REQUIRE_EQ(done, Status(refused_status)); }),
       {"   left: Ok\n", "  right: Err(HostPacket)"}},
      {failure_of([&] { (void)REQUIRE_SOME(nothing); }), {"`nothing` returned nothing"}},
      {failure_of([&] { REQUIRE_EQ(empty, shorter); }),
       {"  lengths differ: 0 != 2\n", "   left: []\n"}},
      {failure_of([&] { (void)REQUIRE_FAILS(planned); }),
       {"`planned` succeeded where an error was required"}},
      {failure_of([&] { REQUIRE_ERROR(planned, ExchangeError::host_packet()); }),
       {"`planned` succeeded where the error HostPacket was required"}},
      {failure_of([&] { REQUIRE_ERROR(refused, ExchangeError::host_packet()); }),
       {"`refused` returned the error Schedule(\"branch register\") where HostPacket was "
        "required"}},
  };
  // Every message must start with this file's path and a colon. This shows that the default
  // source_location arguments name the calling file rather than check.hpp.
  for (const auto& [message, parts] : cases) {
    EXPECT_TRUE(message.starts_with(kFile + ":")) << message;
    for (const std::string& part : parts)
      EXPECT_NE(message.find(part), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace corvex::runner
