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

/// A decoded word: its kind and its operands in the order of the matching encoder's parameters.
/// Operands a kind does not use are 0.
struct Instruction {
  InstructionKind kind = InstructionKind::word;       ///< what the word is
  std::array<std::int64_t, MAX_OPERANDS> operands{};  ///< in the order of operand_names(kind)

  /// Cycles the word advances a tile's event timeline; equals instruction_advance of its word
  /// (for a raw word, instruction_advance of `value`). Meaningful for instructions that encode.
  std::uint32_t advance() const noexcept;

  /// Equal when the kinds and every operand are.
  friend bool operator==(const Instruction&, const Instruction&) = default;
};

/// The canonical mnemonic of a kind, as format() prints it and assemble() reads it (".word" for
/// the raw word); empty for a value that is not an enumerator.
std::string_view mnemonic(InstructionKind kind) noexcept;
/// The names of a kind's operands: the parameter names of its encoder ("reg", "immediate", ...).
std::span<const std::string_view> operand_names(InstructionKind kind) noexcept;
/// The value of the named operand, or nothing when the kind has no operand of that name.
std::optional<std::int64_t> operand(const Instruction& instruction, std::string_view name) noexcept;

/// Decodes any word; never fails. encode(decode(w)) == w for every word. The fixed words decode
/// to their role kinds, so br_m of register 10 decodes as `ret`.
Instruction decode(Word word) noexcept;

/// Encodes through the validating encoders, so an out-of-range operand gives the encoder's own
/// Schedule error. The kinds with only unchecked encoders refuse an operand beyond its field with
/// the context of their family: "delay advance overflow", "PIC delay advance overflow", "XPIC
/// delay advance overflow", "send instruction operand" (send_off). A raw word outside 32 bits, or
/// a kind that is not an enumerator, gives Schedule("plan offset range"). Operands a kind does not
/// use are ignored.
Result<Word> encode(const Instruction& instruction);

/// One line in the style of llvm-mc: mnemonic, then comma-separated operands, for example
/// `send 1, 3, 0x14079 <2 words from 0x501e4>`. An instruction that encode() refuses still
/// prints, its operands as they are.
std::string format(Word word);
/// The line of format(Word) for an instruction already decoded.
std::string format(const Instruction& instruction);

/// One line per word: `index: hexword  \@cycle  text  ; comment`, where \@cycle is the cycle on
/// the tile's event timeline at which the word starts and the comment tells which cycles a timed
/// word covers. The listings of plans and programs hold each row or word list under a comment
/// header: sender row then receiver row(s); instructions then packet words (as data, with their
/// byte offsets in the packet area). assemble() of any listing gives back the listed words,
/// sections concatenated in order.
std::string format_listing(std::span<const Word> words);
/// The listing of a point-to-point plan's rows.
std::string format_listing(const Plan& plan);
/// The listing of a multicast plan's rows.
std::string format_listing(const MulticastPlan& plan);
/// The listing of a host program.
std::string format_listing(const TileToHostProgram& program);

/// Where and why assembly text was refused. Lines and columns count from 1.
struct AssemblyError {
  std::size_t line = 0;    ///< the line of the first bad text, from 1
  std::size_t column = 0;  ///< its column, from 1
  std::string message;     ///< what was wrong there

  /// Equal when position and message are.
  friend bool operator==(const AssemblyError&, const AssemblyError&) = default;
};

/// Writes `line:column: message`, for example `3:14: expected ',' after the first operand`.
std::ostream& operator<<(std::ostream& out, const AssemblyError& error);
/// The text operator<< writes.
std::string to_string(const AssemblyError& error);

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
std::expected<std::vector<Word>, AssemblyError> assemble(std::string_view text);
/// assemble(text), with the hexwords and notes checked as `check` says.
std::expected<std::vector<Word>, AssemblyError> assemble(std::string_view text, ListingCheck check);

}  // namespace corvex
