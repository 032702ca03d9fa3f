// The single error value of the library, the context texts of scheduling errors, and the
// Result / Status types that every fallible operation returns.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>

namespace corvex {

// Names the instruction field, timing value or program step that a Schedule error refers to.
// Each context has one fixed text, given by context_text().
enum class ScheduleContext : std::uint8_t {
  branch_register,
  setzi_operand,
  put_source_register,
  ld32_operand,
  st32_operand,
  add_immediate_operand,
  add_register_operand,
  and_operand,
  brz_operand,
  call_operand,
  send_instruction_operand,
  zero_event_advance,
  delay_advance_overflow,
  pic_delay_advance_overflow,
  xpic_delay_advance_overflow,
  first_event_not_a_delay,
  plan_event_horizon_overflow,
  exchange_row_entry,
  exchange_row_return,
  exchange_row_no_timed_event,
  overlapping_exchange_roles,
  plan_horizon_precedes_events,
  plan_offset_entry,
  plan_offset_return,
  plan_offset_range,
  point_receiver_patch_index,
  sender_delay,
  multicast_start_cycle,
  multicast_receive_cycle,
  host_target_operation_return,
  local_host_operation_return,
  local_host_operation_prefix,
};

inline constexpr std::size_t SCHEDULE_CONTEXT_COUNT = 32;

// The context texts, indexed by ScheduleContext. They live in static storage for the life of
// the program.
inline constexpr std::array<std::string_view, SCHEDULE_CONTEXT_COUNT> SCHEDULE_CONTEXT_TEXTS{
    "branch register",
    "setzi operand",
    "put source register",
    "ld32 operand",
    "st32 operand",
    "add immediate operand",
    "add register operand",
    "and operand",
    "brz operand",
    "call operand",
    "send instruction operand",
    "zero event advance",
    "delay advance overflow",
    "PIC delay advance overflow",
    "XPIC delay advance overflow",
    "first scheduled event is not a delay",
    "plan event horizon overflow",
    "exchange row entry",
    "exchange row return",
    "exchange row has no timed event",
    "overlapping tile exchange roles",
    "plan horizon precedes tile events",
    "plan offset entry",
    "plan offset return",
    "plan offset range",
    "point receiver patch index",
    "sender delay",
    "multicast start cycle",
    "multicast receive cycle",
    "host target operation return",
    "local host operation return",
    "local host operation prefix",
};

constexpr std::string_view context_text(ScheduleContext context) noexcept {
  return SCHEDULE_CONTEXT_TEXTS[static_cast<std::size_t>(context)];
}

// What an operation refused. A small value: a kind and, for four kinds, a payload.
class ExchangeError {
 public:
  enum class Kind : std::uint8_t {
    Tile,           // a logical tile the numbering does not contain; payload: that number
    DuplicateTile,  // sender and receiver are the same logical tile
    Count,          // a word count the planners do not accept; payload: the count
    ReceiverSet,    // an unusable multicast receiver list
    Schedule,       // a field, timing value or program shape that cannot be encoded
    Address,        // a byte address that cannot be patched into a row; payload: the address
    HostPacket,     // a host transfer, packet or program request that cannot be encoded
  };

  static constexpr ExchangeError tile(std::uint16_t logical) noexcept {
    return {Kind::Tile, logical};
  }
  static constexpr ExchangeError duplicate_tile() noexcept { return {Kind::DuplicateTile, 0}; }
  static constexpr ExchangeError count(std::uint32_t count) noexcept {
    return {Kind::Count, count};
  }
  static constexpr ExchangeError receiver_set() noexcept { return {Kind::ReceiverSet, 0}; }
  static constexpr ExchangeError schedule(ScheduleContext context) noexcept {
    return {Kind::Schedule, static_cast<std::uint32_t>(context)};
  }
  static constexpr ExchangeError address(std::uint32_t byte_address) noexcept {
    return {Kind::Address, byte_address};
  }
  static constexpr ExchangeError host_packet() noexcept { return {Kind::HostPacket, 0}; }

  constexpr Kind kind() const noexcept { return kind_; }

  // The payload of Tile, Count and Address; 0 for the other kinds.
  constexpr std::uint32_t number() const noexcept { return has_number() ? payload_ : 0; }

  // The context of a Schedule error. Meaningful only when kind() is Kind::Schedule.
  constexpr ScheduleContext context() const noexcept {
    return static_cast<ScheduleContext>(payload_);
  }

  // The context text of a Schedule error; empty for the other kinds.
  constexpr std::string_view context_text() const noexcept {
    return kind_ == Kind::Schedule ? corvex::context_text(context()) : std::string_view{};
  }

  friend constexpr bool operator==(const ExchangeError& a, const ExchangeError& b) noexcept {
    if (a.kind_ != b.kind_) return false;
    if (a.kind_ == Kind::Schedule) return a.context_text() == b.context_text();
    return a.number() == b.number();
  }

 private:
  constexpr ExchangeError(Kind kind, std::uint32_t payload) noexcept
      : kind_{kind}, payload_{payload} {}

  constexpr bool has_number() const noexcept {
    return kind_ == Kind::Tile || kind_ == Kind::Count || kind_ == Kind::Address;
  }

  Kind kind_;
  std::uint32_t payload_;
};

// The debug text: Tile(1472), DuplicateTile, Schedule("branch register"), ...
std::ostream& operator<<(std::ostream& out, const ExchangeError& error);
std::string to_string(const ExchangeError& error);

// The name of a kind as it appears in the debug text ("Tile", "Schedule", ...).
std::string_view kind_name(ExchangeError::Kind kind) noexcept;

// A refusal is a value, never an exception, and is found before the result is built, so it costs
// little however large the request. The one exception the library lets through is
// std::bad_alloc, when memory runs out while a result is built, as the standard containers do.
template <class T>
using Result = std::expected<T, ExchangeError>;
using Status = std::expected<void, ExchangeError>;

}  // namespace corvex
