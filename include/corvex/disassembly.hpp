/// @file
/// Reading words back: the decoder, the one-line formatter, listings with cycles, and the
/// assembler that reads what the formatter and the listings print.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvex/error.hpp"
#include "corvex/export.hpp"
#include "corvex/instructions.hpp"

namespace corvex {

struct Plan;
struct MulticastPlan;
struct TileToHostProgram;

/// What a word is. Every word decodes to exactly one kind; a word that no layout below covers
/// bit for bit is a raw `word` (among them the send_off-class words with bit 20 set, which the
/// event timeline still counts as timed). Scalar instructions take their operands as their
/// validating encoders do; the fixed words with a role have no operands. docs/disassembly.md has
/// the table of all kinds.
enum class InstructionKind : std::uint8_t {
  // Scalar instructions, operands as their validating encoders take them.
  br_m,              ///< reg
  setzi_m,           ///< reg, immediate
  put_special_m,     ///< special, reg
  ld32_m_immediate,  ///< destination, base, delta, word_offset
  st32_m_immediate,  ///< source, base, delta, word_offset
  add_m_immediate,   ///< destination, source, immediate (signed)
  and_m_immediate,   ///< destination, source, immediate
  brz_m_immediate,   ///< reg, target_address (a byte address)
  call_m_immediate,  ///< return_register, target_address (a byte address)
  // Timed instructions.
  delay,       ///< cycles
  delay_pic,   ///< a, b, c
  delay_xpic,  ///< a, b, c
  send,        ///< count_minus_one, direction, base_word
  send_off,    ///< count_minus_one, direction, base_word
  // Fixed words with a role; no operands.
  row_entry,  ///< 0x41800003, first word of every plan row and program built from rows
  sync_all,   ///< 0x41800007, SYNC_ALL_INSTRUCTION
  sync_host,  ///< 0x4180000F, SYNC_HOST_INSTRUCTION
  sync_end,   ///< 0x41800000, closes the host programs before their return word
  ret,        ///< 0x43A00000, RETURN_WORD (br_m of register 10)
  // Anything else, kept as it is.
  word,  ///< any other word: operand `value`
};

/// The most operands an instruction kind has.
inline constexpr std::size_t MAX_OPERANDS = 4;

/// @name Typed views of decoded instructions
/// What an instruction's operands mean, field by field. Instruction::as_send() and its siblings
/// give them for the kinds they cover.
/// @{

/// br_m: a branch to the address held in a register.
struct BranchRegisterFields {
  std::uint8_t reg = 0;  ///< the register holding the target
  /// Equal when every field is.
  friend bool operator==(const BranchRegisterFields&, const BranchRegisterFields&) = default;
};

/// setzi_m: a register set to a zero-extended immediate.
struct SetziFields {
  std::uint8_t reg = 0;         ///< the register set
  std::uint32_t immediate = 0;  ///< its new value, 20 bits
  /// Equal when every field is.
  friend bool operator==(const SetziFields&, const SetziFields&) = default;
};

/// put_special_m: a register copied into a special register.
struct PutSpecialFields {
  std::uint8_t special = 0;  ///< the special register written
  std::uint8_t reg = 0;      ///< the register copied
  /// Equal when every field is.
  friend bool operator==(const PutSpecialFields&, const PutSpecialFields&) = default;
};

/// ld32_m_immediate and st32_m_immediate: a 32-bit load or store through a base and a delta
/// register plus a word offset.
struct MemoryAccessFields {
  bool store = false;             ///< st32_m_immediate rather than ld32_m_immediate
  std::uint8_t data = 0;          ///< the register loaded into, or stored from
  std::uint8_t base = 0;          ///< the base register
  std::uint8_t delta = 0;         ///< the delta register
  std::uint16_t word_offset = 0;  ///< the immediate offset in words, 12 bits
  /// Equal when every field is.
  friend bool operator==(const MemoryAccessFields&, const MemoryAccessFields&) = default;
};

/// add_m_immediate and and_m_immediate: destination = source op immediate.
struct ImmediateOperationFields {
  bool is_and = false;           ///< and_m_immediate rather than add_m_immediate
  std::uint8_t destination = 0;  ///< the register written
  std::uint8_t source = 0;       ///< the register read
  std::int32_t immediate = 0;    ///< add: -32768..32767; and: 12 bits
  /// Equal when every field is.
  friend bool operator==(const ImmediateOperationFields&,
                         const ImmediateOperationFields&) = default;
};

/// brz_m_immediate: a branch taken when a register is zero.
struct BranchIfZeroFields {
  std::uint8_t tested = 0;           ///< the register compared with zero
  std::uint32_t target_address = 0;  ///< the byte address branched to
  /// Equal when every field is.
  friend bool operator==(const BranchIfZeroFields&, const BranchIfZeroFields&) = default;
};

/// call_m_immediate: a call that leaves its return address in a register.
struct CallFields {
  std::uint8_t return_register = 0;  ///< the register that receives the return address
  std::uint32_t target_address = 0;  ///< the byte address called
  /// Equal when every field is.
  friend bool operator==(const CallFields&, const CallFields&) = default;
};

/// A plain delay.
struct DelayFields {
  std::uint32_t advance = 0;  ///< cycles it advances the tile's timeline, 1 to 524288
  /// Equal when every field is.
  friend bool operator==(const DelayFields&, const DelayFields&) = default;
};

/// A PIC delay: a delay that also sets the receive window, where a receive stores its words.
struct CORVEX_EXPORT PicDelayFields {
  std::uint32_t advance = 0;   ///< cycles it advances the tile's timeline, 1 to 128
  std::uint32_t flag = 0;      ///< the single-bit b setting
  std::uint32_t settings = 0;  ///< the 18-bit c setting that holds the window

  /// Whether the settings enable the receive window (bits 14 and 16 both set).
  bool window_enabled() const noexcept;
  /// The word of the 8192-word receive window at which a receive starts (bits 0-12).
  std::uint32_t window_word() const noexcept;
  /// The byte address of that window word: 0x50000 + 4 * window_word().
  std::uint32_t destination_address() const noexcept;
  /// Equal when every field is.
  friend bool operator==(const PicDelayFields&, const PicDelayFields&) = default;
};

/// An XPIC delay: a delay that also selects the tile whose data the receive multiplexer takes.
struct XpicDelayFields {
  std::uint32_t advance = 0;  ///< cycles it advances the tile's timeline, 1 to 4096
  std::uint32_t flag = 0;     ///< the single-bit b setting
  /// The physical tile selected (13 bits). A number that no tile has (1600) is a setting that
  /// selects none, as the later stages of a long receive use.
  std::uint32_t source_physical = 0;

  /// Cycles from the word's start to its last cycle, the receive cycle when it opens a receive.
  std::uint32_t cycles_to_receive() const noexcept { return advance - 1; }
  /// Equal when every field is.
  friend bool operator==(const XpicDelayFields&, const XpicDelayFields&) = default;
};

/// A send, or the send_off form that continues one.
struct SendFields {
  bool continuation = false;       ///< a send_off form rather than a send
  std::uint32_t count = 0;         ///< words sent: 1 to 64, or 1 to 4096 for a send_off form
  std::uint32_t direction = 0;     ///< the route direction code, 0 to 7
  std::uint32_t word_address = 0;  ///< the tile-memory word address of the first word sent

  /// The byte address of the first word sent: word_address * 4.
  std::uint32_t byte_address() const noexcept { return word_address * 4; }
  /// Equal when every field is.
  friend bool operator==(const SendFields&, const SendFields&) = default;
};

/// @}

/// A decoded word: its kind and its operands in the order of the matching encoder's parameters.
/// Operands a kind does not use are 0.
///
/// The as_...() views give the operands by meaning. Each gives nothing when the instruction is
/// of another kind, or when an operand lies outside its field (an instruction built by hand that
/// encode() would refuse); decode() always gives operands within their fields.
struct CORVEX_EXPORT Instruction {
  InstructionKind kind = InstructionKind::word;       ///< what the word is
  std::array<std::int64_t, MAX_OPERANDS> operands{};  ///< in the order of operand_names(kind)

  /// Cycles the word advances a tile's event timeline; equals instruction_advance of its word
  /// (for a raw word, instruction_advance of `value`). Meaningful for instructions that encode.
  std::uint32_t advance() const noexcept;

  /// A br_m.
  std::optional<BranchRegisterFields> as_br_m() const noexcept;
  /// A setzi_m.
  std::optional<SetziFields> as_setzi_m() const noexcept;
  /// A put_special_m.
  std::optional<PutSpecialFields> as_put_special_m() const noexcept;
  /// An ld32_m_immediate or st32_m_immediate.
  std::optional<MemoryAccessFields> as_memory_access() const noexcept;
  /// An add_m_immediate or and_m_immediate.
  std::optional<ImmediateOperationFields> as_immediate_operation() const noexcept;
  /// A brz_m_immediate.
  std::optional<BranchIfZeroFields> as_brz_m() const noexcept;
  /// A call_m_immediate.
  std::optional<CallFields> as_call_m() const noexcept;
  /// A plain delay.
  std::optional<DelayFields> as_delay() const noexcept;
  /// A PIC delay.
  std::optional<PicDelayFields> as_pic_delay() const noexcept;
  /// An XPIC delay.
  std::optional<XpicDelayFields> as_xpic_delay() const noexcept;
  /// A send or a send_off form.
  std::optional<SendFields> as_send() const noexcept;
  /// A raw word: its value.
  std::optional<Word> as_raw_word() const noexcept;

  /// Equal when the kinds and every operand are.
  friend bool operator==(const Instruction&, const Instruction&) = default;
};

/// The canonical mnemonic of a kind, as format() prints it and assemble() reads it (".word" for
/// the raw word); empty for a value that is not an enumerator.
CORVEX_EXPORT std::string_view mnemonic(InstructionKind kind) noexcept;
/// The names of a kind's operands: the parameter names of its encoder ("reg", "immediate", ...).
CORVEX_EXPORT std::span<const std::string_view> operand_names(InstructionKind kind) noexcept;
/// The value of the named operand, or nothing when the kind has no operand of that name.
CORVEX_EXPORT std::optional<std::int64_t> operand(const Instruction& instruction,
                                                  std::string_view name) noexcept;

/// Decodes any word; never fails. encode(decode(w)) == w for every word. The fixed words decode
/// to their role kinds, so br_m of register 10 decodes as `ret`.
CORVEX_EXPORT Instruction decode(Word word) noexcept;

/// Encodes through the validating encoders, so an out-of-range operand gives the encoder's own
/// Schedule error. The kinds with only unchecked encoders refuse an operand beyond its field with
/// the context of their family: "delay advance overflow", "PIC delay advance overflow", "XPIC
/// delay advance overflow", "send instruction operand" (send_off). A raw word outside 32 bits, or
/// a kind that is not an enumerator, gives Schedule("plan offset range"). Operands a kind does not
/// use are ignored.
CORVEX_EXPORT Result<Word> encode(const Instruction& instruction);

/// One line in the style of llvm-mc: mnemonic, then comma-separated operands, for example
/// `send 1, 3, 0x14079 <2 words from 0x501e4>`. An instruction that encode() refuses still
/// prints, its operands as they are.
CORVEX_EXPORT std::string format(Word word);
/// The line of format(Word) for an instruction already decoded.
CORVEX_EXPORT std::string format(const Instruction& instruction);

/// One line per word: `index: hexword  \@cycle  text  ; comment`, where \@cycle is the cycle on
/// the tile's event timeline at which the word starts and the comment tells which cycles a timed
/// word covers. The listings of plans and programs hold each row or word list under a comment
/// header: sender row then receiver row(s); instructions then packet words (as data, with their
/// byte offsets in the packet area). assemble() of any listing gives back the listed words,
/// sections concatenated in order.
CORVEX_EXPORT std::string format_listing(std::span<const Word> words);
/// The listing of a point-to-point plan's rows.
CORVEX_EXPORT std::string format_listing(const Plan& plan);
/// The listing of a multicast plan's rows.
CORVEX_EXPORT std::string format_listing(const MulticastPlan& plan);
/// The listing of a host program.
CORVEX_EXPORT std::string format_listing(const TileToHostProgram& program);

/// Where and why assembly text was refused. Lines and columns count from 1.
struct AssemblyError {
  std::size_t line = 0;    ///< the line of the first bad text, from 1
  std::size_t column = 0;  ///< its column, from 1
  std::string message;     ///< what was wrong there

  /// Equal when position and message are.
  friend bool operator==(const AssemblyError&, const AssemblyError&) = default;
};

/// Writes `line:column: message`, for example `3:14: expected ',' after the first operand`.
CORVEX_EXPORT std::ostream& operator<<(std::ostream& out, const AssemblyError& error);
/// The text operator<< writes.
CORVEX_EXPORT std::string to_string(const AssemblyError& error);

/// What assemble() does with the parts of a line that repeat its text: a listing line's hexword
/// and a send's `<N words from ADDRESS>` note.
enum class ListingCheck : std::uint8_t {
  must_agree,   ///< a hexword or note that disagrees with the text refuses the line
  prefer_text,  ///< the mnemonic and operands decide; a disagreeing hexword or note is read over
};

/// Assembles text: one instruction per line as format() and format_listing() print it, `.word`,
/// decimal and 0x numbers, blank lines and `;` or `#` comments. A listing line's `index: hexword
/// \@cycle` prefix is read over, but its hexword, and a send's note, must agree with what the
/// line's text assembles to. Refuses the whole text at its first bad line, reporting the line's
/// first fault in this order: its syntax, an operand out of range (with explain() of the
/// encoder's error), a malformed note, then a hexword or note that disagrees with the text (the
/// message says which part to fix).
CORVEX_EXPORT std::expected<std::vector<Word>, AssemblyError> assemble(std::string_view text);
/// assemble(text), with the hexwords and notes checked as `check` says.
CORVEX_EXPORT std::expected<std::vector<Word>, AssemblyError> assemble(std::string_view text,
                                                                       ListingCheck check);

}  // namespace corvex
