/// @file
/// The single error value of the library, the context texts of scheduling errors, and the
/// Result / Status types that every fallible operation returns.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>

#include "corvex/export.hpp"

/// Everything the library offers.
namespace corvex {

/// Names the instruction field, timing value or program step that a Schedule error refers to.
/// Each context has one fixed text, given by context_text().
enum class ScheduleContext : std::uint8_t {
  branch_register,               ///< encode_br_m: a register above 15
  setzi_operand,                 ///< encode_setzi_m: a register or an immediate too wide
  put_source_register,           ///< encode_put_special_m: a register above 15
  ld32_operand,                  ///< encode_ld32_m_immediate: a register or an offset too wide
  st32_operand,                  ///< encode_st32_m_immediate: a register or an offset too wide
  add_immediate_operand,         ///< encode_add_m_immediate: an immediate outside 16 signed bits
  add_register_operand,          ///< encode_add_m_immediate: a register above 15
  and_operand,                   ///< encode_and_m_immediate: a register or an immediate too wide
  brz_operand,                   ///< encode_brz_m_immediate: a register or a target out of reach
  call_operand,                  ///< encode_call_m_immediate: a register or a target out of reach
  send_instruction_operand,      ///< a send whose count, direction or address does not fit
  zero_event_advance,            ///< set_instruction_advance: an advance of 0
  delay_advance_overflow,        ///< set_instruction_advance: beyond a plain delay's 19 bits
  pic_delay_advance_overflow,    ///< set_instruction_advance: beyond a PIC delay's 7 bits
  xpic_delay_advance_overflow,   ///< set_instruction_advance: beyond an XPIC delay's 12 bits
  first_event_not_a_delay,       ///< the word whose advance must change is not a delay
  plan_event_horizon_overflow,   ///< a sequence whose advances sum past 2^32 - 1
  exchange_row_entry,            ///< PlanProgramBuilder: a row without ROW_ENTRY_WORD first
  exchange_row_return,           ///< PlanProgramBuilder: a row without RETURN_WORD
  exchange_row_no_timed_event,   ///< PlanProgramBuilder: a later row with no timed word
  overlapping_exchange_roles,    ///< PlanProgramBuilder: a row that starts before the program ends
  plan_horizon_precedes_events,  ///< PlanProgramBuilder::finish: a horizon before the last event
  plan_offset_entry,             ///< offset_plan: a row without ROW_ENTRY_WORD first
  plan_offset_return,            ///< offset_plan: a row without RETURN_WORD
  plan_offset_range,             ///< offset_plan: no room for the delay, or too many cycles
  point_receiver_patch_index,    ///< finalize_point_receiver: a bad patch index or source tile
  sender_delay,                  ///< Topology::point_to_point: a sender delay out of range
  multicast_start_cycle,         ///< Topology::multicast: a start cycle above 4095
  multicast_receive_cycle,       ///< Topology::multicast: a receive cycle outside 0..4095
  host_target_operation_return,  ///< a host operation that does not end with RETURN_WORD
  local_host_operation_return,   ///< wrap_combined_host_operation: no RETURN_WORD at the end
  local_host_operation_prefix,   ///< wrap_combined_host_operation: a short body or bad address
};

/// The number of ScheduleContext values.
inline constexpr std::size_t SCHEDULE_CONTEXT_COUNT = 32;

/// A context's fixed text and the sentence that explains it to a person.
struct ScheduleContextWords {
  std::string_view text;         ///< the context text, as the debug text shows it
  std::string_view explanation;  ///< the limit that was broken, as explain() words it
};

/// Every context's text and explanation, indexed by ScheduleContext. They live in static storage
/// for the life of the program.
inline constexpr std::array<ScheduleContextWords, SCHEDULE_CONTEXT_COUNT> SCHEDULE_CONTEXTS{{
    {"branch register", "the register of br_m must be $m0 to $m15"},
    {"setzi operand", "setzi_m takes a register from $m0 to $m15 and an immediate below 0x100000"},
    {"put source register", "the source register of put_special_m must be $m0 to $m15"},
    {"ld32 operand",
     "ld32_m_immediate takes registers from $m0 to $m15 and a word offset below 4096"},
    {"st32 operand",
     "st32_m_immediate takes registers from $m0 to $m15 and a word offset below 4096"},
    {"add immediate operand", "the immediate of add_m_immediate must lie from -32768 to 32767"},
    {"add register operand", "add_m_immediate takes registers from $m0 to $m15"},
    {"and operand", "and_m_immediate takes registers from $m0 to $m15 and an immediate below 4096"},
    {"brz operand",
     "brz_m_immediate takes a register from $m0 to $m15 and a target address that is a multiple of "
     "4 below 0x200000"},
    {"call operand",
     "call_m_immediate takes a return register from $m0 to $m15 and a target address that is a "
     "multiple of 4 below 0x200000"},
    {"send instruction operand",
     "a send takes a count_minus_one from 0 to 63 (1 to 64 words), a direction from 0 to 7 and a "
     "base word up to 0x3ffff (byte address 0xffffc)"},
    {"zero event advance", "an instruction must advance its tile's timeline by at least 1 cycle"},
    {"delay advance overflow", "a plain delay advances at most 524288 cycles"},
    {"PIC delay advance overflow", "a PIC delay advances at most 128 cycles"},
    {"XPIC delay advance overflow", "an XPIC delay advances at most 4096 cycles"},
    {"first scheduled event is not a delay",
     "the first timed instruction of a row must be a delay (plain, PIC or XPIC), whose length can "
     "change"},
    {"plan event horizon overflow",
     "the instructions' advances add up to more than 4294967295 cycles"},
    {"exchange row entry", "a row must start with the row entry word 0x41800003"},
    {"exchange row return", "a row must hold the return word 0x43a00000"},
    {"exchange row has no timed event",
     "a row that follows others must hold a timed instruction between its entry and return words"},
    {"overlapping tile exchange roles",
     "a row's first event must start after the tile's earlier rows end: the tile would take part "
     "in two exchanges at once"},
    {"plan horizon precedes tile events",
     "the horizon must not come before the tile's last event ends"},
    {"plan offset entry", "a row that moves later must start with the row entry word 0x41800003"},
    {"plan offset return", "a row that moves later must hold the return word 0x43a00000"},
    {"plan offset range",
     "a row moves at most 524288 cycles later, and only with a free slot after its return word"},
    {"point receiver patch index",
     "the receiver row's patch index must be below 8 and its source a physical tile up to 0x1fff"},
    {"sender delay",
     "the sender's delay, computed from the route, must lie from -1 to 524287 cycles"},
    {"multicast start cycle",
     "the send must start by cycle 4095: the offset plus the lead that the earliest receiver needs "
     "is too large"},
    {"multicast receive cycle",
     "every receiver must receive between cycles 0 and 4095: the receivers' route times differ too "
     "much"},
    {"host target operation return", "a host operation must end with the return word 0x43a00000"},
    {"local host operation return",
     "a combined host operation must end with the return word 0x43a00000"},
    {"local host operation prefix",
     "a combined host operation needs at least two words before its return word and an xreq packet "
     "address that is a multiple of 8"},
}};

/// The context texts alone, indexed by ScheduleContext.
inline constexpr std::array<std::string_view, SCHEDULE_CONTEXT_COUNT> SCHEDULE_CONTEXT_TEXTS = [] {
  std::array<std::string_view, SCHEDULE_CONTEXT_COUNT> texts{};
  for (std::size_t i = 0; i < SCHEDULE_CONTEXT_COUNT; ++i) texts[i] = SCHEDULE_CONTEXTS[i].text;
  return texts;
}();

/// The fixed text of a context, as a Schedule error shows it: "branch register", ...
constexpr std::string_view context_text(ScheduleContext context) noexcept {
  return SCHEDULE_CONTEXT_TEXTS[static_cast<std::size_t>(context)];
}

/// The sentence that explains a context: "the register of br_m must be $m0 to $m15", ...
constexpr std::string_view context_explanation(ScheduleContext context) noexcept {
  return SCHEDULE_CONTEXTS[static_cast<std::size_t>(context)].explanation;
}

/// What an operation refused. A small value: a kind and, for four kinds, a payload.
class ExchangeError {
 public:
  /// Which limit was broken.
  enum class Kind : std::uint8_t {
    Tile,           ///< a logical tile the numbering does not contain; payload: that number
    DuplicateTile,  ///< sender and receiver are the same logical tile
    Count,          ///< a word count the planners do not accept; payload: the count
    ReceiverSet,    ///< an unusable multicast receiver list
    Schedule,       ///< a field, timing value or program shape that cannot be encoded
    Address,        ///< a byte address that cannot be patched into a row; payload: the address
    HostPacket,     ///< a host transfer, packet or program request that cannot be encoded
  };

  /// Tile(logical): a logical tile the numbering does not contain.
  static constexpr ExchangeError tile(std::uint16_t logical) noexcept {
    return {Kind::Tile, logical};
  }
  /// DuplicateTile: sender and receiver are the same tile.
  static constexpr ExchangeError duplicate_tile() noexcept { return {Kind::DuplicateTile, 0}; }
  /// Count(count): a word count outside 1..4148.
  static constexpr ExchangeError count(std::uint32_t count) noexcept {
    return {Kind::Count, count};
  }
  /// ReceiverSet: an empty receiver list, or one that repeats a tile, names the sender or names
  /// a tile the numbering does not contain.
  static constexpr ExchangeError receiver_set() noexcept { return {Kind::ReceiverSet, 0}; }
  /// Schedule(context): what could not be encoded, named by its context.
  static constexpr ExchangeError schedule(ScheduleContext context) noexcept {
    return {Kind::Schedule, static_cast<std::uint32_t>(context)};
  }
  /// Address(byte_address): an address that cannot be patched into a row.
  static constexpr ExchangeError address(std::uint32_t byte_address) noexcept {
    return {Kind::Address, byte_address};
  }
  /// HostPacket: a host transfer, packet or program request that cannot be encoded.
  static constexpr ExchangeError host_packet() noexcept { return {Kind::HostPacket, 0}; }

  /// Which limit was broken.
  constexpr Kind kind() const noexcept { return kind_; }

  /// The payload of Tile, Count and Address; 0 for the other kinds.
  constexpr std::uint32_t number() const noexcept { return has_number() ? payload_ : 0; }

  /// The context of a Schedule error. Meaningful only when kind() is Kind::Schedule.
  constexpr ScheduleContext context() const noexcept {
    return static_cast<ScheduleContext>(payload_);
  }

  /// The context text of a Schedule error; empty for the other kinds.
  constexpr std::string_view context_text() const noexcept {
    return kind_ == Kind::Schedule ? corvex::context_text(context()) : std::string_view{};
  }

  /// Equal when the kinds are, and the contexts of two Schedule errors or the payloads of the
  /// others.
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

/// Writes the debug text: Tile(1472), DuplicateTile, Schedule("branch register"), ...
CORVEX_EXPORT std::ostream& operator<<(std::ostream& out, const ExchangeError& error);
/// The debug text, as operator<< writes it.
CORVEX_EXPORT std::string to_string(const ExchangeError& error);

/// The error in words for a person, with the limit that was broken and numbers as people write
/// them (addresses in hex): "count 5000 is outside 1 to 4148", "tile 1472 is not on the chip,
/// whose logical tiles are 0 to 1471", "address 0x60002 is not 4-byte aligned". An Address error
/// does not say whether a source or a destination was refused, so its sentence gives every reason
/// that applies to the address. One line, no final full stop; the debug text stays the compact
/// form for logs and tests.
CORVEX_EXPORT std::string explain(const ExchangeError& error);

/// The name of a kind as it appears in the debug text ("Tile", "Schedule", ...).
CORVEX_EXPORT std::string_view kind_name(ExchangeError::Kind kind) noexcept;

/// The value of a fallible operation, or the error that refused it. A refusal is a value, never
/// an exception, and is found before the result is built, so it costs little however large the
/// request. The one exception the library lets through is std::bad_alloc, when memory runs out
/// while a result is built, as the standard containers do.
template <class T>
using Result = std::expected<T, ExchangeError>;
/// The outcome of a fallible operation that yields nothing: success or the error.
using Status = std::expected<void, ExchangeError>;

}  // namespace corvex
