// Reading words back: decode, encode through the validating encoders, one-line text, and listings
// that show the cycle of every word on its tile's event timeline.
#include "corvex/disassembly.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "corvex/exchange.hpp"
#include "corvex/host_programs.hpp"
#include "encoding.hpp"
#include "fail.hpp"
#include "instruction_layout.hpp"
#include "text_writer.hpp"

namespace corvex {

using detail::fail;
using K = InstructionKind;

namespace {

// ---- Decoding --------------------------------------------------------------------------------

// The kinds a word may be, by its top byte, in the order they are tried: the fixed role words
// before the forms they also belong to (the return word is a br_m).
struct Candidates {
  std::array<K, 4> kinds{};
  std::uint8_t count = 0;
};

constexpr Word TOP_BYTE = 0xFF000000;

constexpr bool top_byte_may_match(const encoding::Form& form, Word top) noexcept {
  return (top & form.mask & TOP_BYTE) == (form.bits & TOP_BYTE);
}

// Roles first, then the forms in kind order; the raw word is what is left.
constexpr std::array<K, layout::KIND_COUNT - 1> TRY_ORDER = [] {
  std::array<K, layout::KIND_COUNT - 1> order{};
  std::size_t next = 0;
  for (std::size_t pass = 0; pass < 2; ++pass) {
    for (std::size_t k = 0; k + 1 < layout::KIND_COUNT; ++k) {
      const bool role = layout::LAYOUTS[k].form.mask == ~Word{0};
      if (role == (pass == 0)) order[next++] = static_cast<K>(k);
    }
  }
  return order;
}();

constexpr std::size_t most_candidates() {
  std::size_t most = 0;
  for (Word top = 0; top < 256; ++top) {
    std::size_t count = 0;
    for (const K kind : TRY_ORDER) count += top_byte_may_match(layout::of(kind).form, top << 24);
    most = std::max(most, count);
  }
  return most;
}
static_assert(most_candidates() <= std::tuple_size_v<decltype(Candidates::kinds)>);

constexpr std::array<Candidates, 256> CANDIDATES = [] {
  std::array<Candidates, 256> table{};
  for (Word top = 0; top < 256; ++top) {
    Candidates& entry = table[top];
    for (const K kind : TRY_ORDER) {
      if (top_byte_may_match(layout::of(kind).form, top << 24)) entry.kinds[entry.count++] = kind;
    }
  }
  return table;
}();

// The operands of a word of kind `KIND`, with every field position a constant. The operands a
// kind lacks read as 0 from their empty fields.
template <std::size_t KIND>
Instruction read_as(Word word) noexcept {
  static constexpr layout::Layout FORM = layout::LAYOUTS[KIND];
  Instruction instruction{static_cast<K>(KIND), {}};
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((instruction.operands[I] = FORM.operands[I].read(word)), ...);
  }
  (std::make_index_sequence<MAX_OPERANDS>{});
  return instruction;
}

using Reader = Instruction (*)(Word) noexcept;

constexpr std::array<Reader, layout::KIND_COUNT> READERS =
    []<std::size_t... KIND>(std::index_sequence<KIND...>) {
  return std::array<Reader, layout::KIND_COUNT>{&read_as<KIND>...};
}
(std::make_index_sequence<layout::KIND_COUNT>{});

// ---- Encoding --------------------------------------------------------------------------------

// An operand as the encoder's parameter type. One that the type cannot hold becomes a value the
// encoder refuses as well (the type's extreme on its side), so the encoder gives its own error.
template <class T>
T saturate(std::int64_t value) noexcept {
  if (std::in_range<T>(value)) return static_cast<T>(value);
  if constexpr (std::is_signed_v<T>) {
    return value < 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
  } else {
    return std::numeric_limits<T>::max();
  }
}

constexpr std::uint32_t u32(std::int64_t value) noexcept {
  return static_cast<std::uint32_t>(value);
}

// The delays and the send_off form have only unchecked encoders, which would drop the bits of an
// operand beyond its field: such an operand is refused with the context of the kind's family.
Result<Word> encode_unchecked_kind(const Instruction& instruction, ScheduleContext context) {
  const layout::Layout& form = layout::of(instruction.kind);
  for (std::size_t i = 0; i < form.operand_count; ++i) {
    if (!form.operands[i].holds(instruction.operands[i])) return fail(context);
  }
  const auto& [first, second, third, unused] = instruction.operands;
  switch (instruction.kind) {
    case K::delay:
      return encoding::delay(u32(first));
    case K::delay_pic:
      return encoding::delay_pic(u32(first), u32(second), u32(third));
    case K::delay_xpic:
      return encoding::delay_xpic(u32(first), u32(second), u32(third));
    default:
      return encoding::send_off(u32(first), u32(second), u32(third));
  }
}

// What encode() refuses a raw word outside 32 bits, or a kind that is not an enumerator, with.
constexpr ExchangeError NOT_A_WORD = ExchangeError::schedule(ScheduleContext::plan_offset_range);

// ---- Text ------------------------------------------------------------------------------------

using text::Writer;

void write_operand(Writer& out, layout::Style style, std::int64_t value) {
  switch (style) {
    case layout::Style::reg:
      out.text("$m");
      out.decimal(value);
      break;
    case layout::Style::dec:
      out.decimal(value);
      break;
    case layout::Style::hex:
      out.hex(value);
      break;
    case layout::Style::word:
      out.word_hex(value);
      break;
  }
}

void write_instruction(Writer& out, const Instruction& instruction) {
  if (!layout::is_valid(instruction.kind)) {
    out.text("<invalid kind>");
    return;
  }
  const layout::Layout& form = layout::of(instruction.kind);
  out.text(form.mnemonic);
  for (std::size_t i = 0; i < form.operand_count; ++i) {
    out.text(i == 0 ? " " : ", ");
    write_operand(out, form.operands[i].style, instruction.operands[i]);
  }
  if (layout::is_send_kind(instruction.kind)) {
    if (const auto sent = text::sent_words(instruction)) {
      out.text(" ");
      text::write_sent_words(out, *sent);
    }
  }
}

// ---- Listings --------------------------------------------------------------------------------

// A physical tile number in an XPIC delay's c field: the chip has 1472 tiles. Larger values are
// settings (1600 switches a later XPIC stage off).
constexpr std::uint32_t PHYSICAL_TILES = 1472;

// Listing columns: `index: hexword  @cycle   text ... ; comment`.
constexpr std::size_t INDEX_WIDTH = 4;
constexpr std::size_t CYCLE_WIDTH = 9;
constexpr std::size_t TEXT_WIDTH = 46;

struct LineNotes {
  bool data = false;          // a word that does not run: shown as .word, with no cycle
  bool patched_tile = false;  // an XPIC delay whose tile the caller patches in later
  std::string_view comment;   // replaces the comment the word's kind would get

  static LineNotes data_word(std::string_view comment) noexcept { return {true, false, comment}; }
};

void write_until(Writer& out, std::uint64_t end) {
  out.text("until @");
  out.decimal(end);
}

// What a timed word does on the timeline, from the cycle it starts.
void write_comment(Writer& out, const Instruction& instruction, std::uint64_t cycle,
                   bool patched_tile) {
  const std::uint64_t advance = instruction.advance();
  switch (instruction.kind) {
    case K::send:
    case K::send_off:
      out.text(advance == 1 ? "word " : "words ");
      out.decimal(cycle);
      if (advance > 1) {
        out.text("-");
        out.decimal(cycle + advance - 1);
      }
      return;
    case K::delay_xpic: {
      const std::uint32_t tile =
          instruction.as_xpic_delay().value_or(XpicDelayFields{}).source_physical;
      if (!patched_tile && tile >= PHYSICAL_TILES) return write_until(out, cycle + advance);
      if (patched_tile) {
        out.text("sending tile (patched in later)");
      } else {
        out.text("tile ");
        out.decimal(tile);
      }
      // The receive cycle: the cycle the word starts plus its a field.
      out.text(", receive @");
      out.decimal(cycle + advance - 1);
      return;
    }
    case K::delay_pic:
      write_until(out, cycle + advance);
      if (const auto pic = instruction.as_pic_delay(); pic && pic->window_enabled()) {
        out.text(", window ");
        out.hex(pic->destination_address());
      }
      return;
    case K::delay:
      return write_until(out, cycle + advance);
    case K::word:
      // A raw word of the send_off class still takes time.
      if (advance > 0) write_until(out, cycle + advance);
      return;
    default:
      return;
  }
}

// Appends one listing line and returns the cycle after the word.
std::uint64_t append_line(std::string& listing, std::size_t index, Word word, std::uint64_t cycle,
                          const LineNotes& notes = {}) {
  Writer out;
  out.decimal_right(index, INDEX_WIDTH);
  out.text(": ");
  out.word_digits(word);
  out.text("  ");
  const std::size_t cycle_start = out.size();
  if (!notes.data) {
    out.text("@");
    out.decimal(cycle);
  }
  out.pad_to(cycle_start + CYCLE_WIDTH);
  const std::size_t text_start = out.size();
  const Instruction instruction = notes.data ? Instruction{K::word, {word}} : decode(word);
  write_instruction(out, instruction);
  const std::size_t text_end = out.size();
  out.pad_to(text_start + TEXT_WIDTH);
  out.text("  ; ");
  const std::size_t comment_start = out.size();
  if (!notes.comment.empty()) {
    out.text(notes.comment);
  } else if (!notes.data) {
    write_comment(out, instruction, cycle, notes.patched_tile);
  }
  // No comment: the line ends with its text.
  if (out.size() == comment_start) out.truncate(text_end);
  out.text("\n");
  listing.append(out.view());
  return notes.data ? cycle : cycle + instruction.advance();
}

// Room for a typical listing line, so that a long listing grows its buffer a few times only.
constexpr std::size_t TYPICAL_LINE = 96;

void append_words(std::string& listing, std::span<const Word> words) {
  listing.reserve(listing.size() + words.size() * TYPICAL_LINE);
  std::uint64_t cycle = 0;
  for (std::size_t i = 0; i < words.size(); ++i) cycle = append_line(listing, i, words[i], cycle);
}

void append_header(std::string& listing, std::string_view header) {
  if (!listing.empty()) listing += '\n';
  listing += "; ";
  listing += header;
  listing += '\n';
}

}  // namespace

// ---- Public operations -----------------------------------------------------------------------

std::uint32_t Instruction::advance() const noexcept {
  // The timed kinds hold their advance less one; a raw word is read as the word it is.
  const auto operand = [this](std::size_t index) { return static_cast<Word>(operands[index]); };
  switch (kind) {
    case K::delay:
      return operand(layout::operand_index(K::delay, "cycles")) + 1;
    case K::delay_pic:
      return operand(layout::operand_index(K::delay_pic, "a")) + 1;
    case K::delay_xpic:
      return operand(layout::operand_index(K::delay_xpic, "a")) + 1;
    case K::send:
    case K::send_off:
      return operand(layout::SEND_COUNT_OPERAND) + 1;
    case K::word:
      return encoding::instruction_advance(operand(layout::operand_index(K::word, "value")));
    default:
      return 0;
  }
}

std::string_view mnemonic(InstructionKind kind) noexcept {
  return layout::is_valid(kind) ? layout::of(kind).mnemonic : std::string_view{};
}

std::span<const std::string_view> operand_names(InstructionKind kind) noexcept {
  if (!layout::is_valid(kind)) return {};
  const layout::Layout& form = layout::of(kind);
  return std::span(form.names).first(form.operand_count);
}

std::optional<std::int64_t> operand(const Instruction& instruction,
                                    std::string_view name) noexcept {
  const std::span<const std::string_view> names = operand_names(instruction.kind);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return instruction.operands[i];
  }
  return std::nullopt;
}

Instruction decode(Word word) noexcept {
  const Candidates& candidates = CANDIDATES[word >> 24];
  for (std::size_t i = 0; i < candidates.count; ++i) {
    const K kind = candidates.kinds[i];
    if (layout::of(kind).form.matches(word)) return READERS[layout::index_of(kind)](word);
  }
  return {K::word, {word}};
}

Result<Word> encode(const Instruction& instruction) {
  const auto& op = instruction.operands;
  const auto reg = [&](std::size_t i) { return saturate<std::uint8_t>(op[i]); };
  const auto u16 = [&](std::size_t i) { return saturate<std::uint16_t>(op[i]); };
  const auto u32 = [&](std::size_t i) { return saturate<std::uint32_t>(op[i]); };
  switch (instruction.kind) {
    case K::br_m:
      return encode_br_m(reg(0));
    case K::setzi_m:
      return encode_setzi_m(reg(0), u32(1));
    case K::put_special_m:
      // Every 8-bit special index is valid; the encoder has a single context for its operands.
      if (!std::in_range<std::uint8_t>(op[0])) return fail(ScheduleContext::put_source_register);
      return encode_put_special_m(reg(0), reg(1));
    case K::ld32_m_immediate:
      return encode_ld32_m_immediate(reg(0), reg(1), reg(2), u16(3));
    case K::st32_m_immediate:
      return encode_st32_m_immediate(reg(0), reg(1), reg(2), u16(3));
    case K::add_m_immediate:
      return encode_add_m_immediate(reg(0), reg(1), saturate<std::int32_t>(op[2]));
    case K::and_m_immediate:
      return encode_and_m_immediate(reg(0), reg(1), u16(2));
    case K::brz_m_immediate:
      return encode_brz_m_immediate(reg(0), u32(1));
    case K::call_m_immediate:
      return encode_call_m_immediate(reg(0), u32(1));
    case K::delay:
      return encode_unchecked_kind(instruction, ScheduleContext::delay_advance_overflow);
    case K::delay_pic:
      return encode_unchecked_kind(instruction, ScheduleContext::pic_delay_advance_overflow);
    case K::delay_xpic:
      return encode_unchecked_kind(instruction, ScheduleContext::xpic_delay_advance_overflow);
    case K::send:
      return encode_send(u32(0), u32(1), u32(2));
    case K::send_off:
      return encode_unchecked_kind(instruction, ScheduleContext::send_instruction_operand);
    case K::row_entry:
    case K::sync_all:
    case K::sync_host:
    case K::sync_end:
    case K::ret:
      return layout::of(instruction.kind).form.bits;
    case K::word:
      if (!std::in_range<Word>(op[0])) return fail(NOT_A_WORD);
      return static_cast<Word>(op[0]);
  }
  return fail(NOT_A_WORD);
}

std::string format(Word word) {
  return format(decode(word));
}

std::string format(const Instruction& instruction) {
  Writer out;
  write_instruction(out, instruction);
  return std::string(out.view());
}

std::string format_listing(std::span<const Word> words) {
  std::string listing;
  append_words(listing, words);
  return listing;
}

std::string format_listing(const Plan& plan) {
  std::string listing;
  append_header(listing, "point-to-point plan: sender row");
  append_words(listing, plan.sender);
  append_header(listing, "receiver row, relocatable: word 0 is the patch index");
  // Word 0 names the word of the executable row (the row without word 0) that takes the sending
  // tile's number; the row's timeline starts at its entry word.
  const Word patch_index = plan.receiver[0];
  const std::size_t patched_line = patch_index < plan.receiver.size() - 1 ? patch_index + 1 : 0;
  std::string patch_note = "patch index: out of range";
  if (patched_line != 0) {
    Writer note;
    note.text("patch index: the sending tile goes into line ");
    note.decimal(patched_line);
    patch_note = note.view();
  }
  std::uint64_t cycle = append_line(listing, 0, patch_index, 0, LineNotes::data_word(patch_note));
  for (std::size_t i = 1; i < plan.receiver.size(); ++i) {
    cycle =
        append_line(listing, i, plan.receiver[i], cycle, LineNotes{false, i == patched_line, {}});
  }
  return listing;
}

std::string format_listing(const MulticastPlan& plan) {
  std::string listing;
  append_header(listing, "multicast plan: sender row");
  append_words(listing, plan.sender);
  for (std::size_t r = 0; r < plan.receivers.size(); ++r) {
    Writer header;
    header.text("receiver ");
    header.decimal(r);
    header.text(" row");
    append_header(listing, header.view());
    append_words(listing, plan.receivers[r]);
  }
  return listing;
}

std::string format_listing(const TileToHostProgram& program) {
  std::string listing;
  append_header(listing, "host program: instructions");
  append_words(listing, program.instructions);
  append_header(listing, "packet words, stored from the packet address");
  for (std::size_t i = 0; i < program.packet_words.size(); ++i) {
    Writer note;
    note.text("packet area +");
    note.hex(4 * i);
    append_line(listing, i, program.packet_words[i], 0, LineNotes::data_word(note.view()));
  }
  return listing;
}

}  // namespace corvex
