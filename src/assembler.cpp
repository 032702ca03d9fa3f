// The assembler: reads what format() and format_listing() print, line by line, and encodes each
// instruction through the validating encoders. The first bad line refuses the whole text.
#include <charconv>
#include <optional>
#include <ostream>
#include <string>

#include "corvex/disassembly.hpp"
#include "debug_text.hpp"
#include "instruction_layout.hpp"
#include "text_writer.hpp"

namespace corvex {

namespace {

using K = InstructionKind;

constexpr bool is_space(char c) noexcept {
  return c == ' ' || c == '\t';
}
constexpr bool is_digit(char c) noexcept {
  return c >= '0' && c <= '9';
}
constexpr bool is_hex_digit(char c) noexcept {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr bool is_letter(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '.';
}
constexpr bool is_name_char(char c) noexcept {
  return is_letter(c) || is_digit(c);
}

std::string word_text(Word word) {
  text::Writer out;
  out.word_hex(word);
  return std::string(out.view());
}

std::optional<K> kind_of(std::string_view name) noexcept {
  for (std::size_t k = 0; k < layout::KIND_COUNT; ++k) {
    if (layout::LAYOUTS[k].mnemonic == name) return static_cast<K>(k);
  }
  return std::nullopt;
}

// A listing line's hexword, or a send's `<N words from ADDRESS>` note: both repeat what the text
// says, and are checked against it once the text has assembled.
struct ListedWord {
  Word word = 0;
  std::size_t column = 0;
};
struct SentNote {
  text::SentWords sent;
  std::size_t column = 0;
  bool well_formed = false;
};

// Reads one line. Each read returns false after recording the line's error; columns count from 1.
// The line's faults are reported in the order a person fixes them: its syntax, then an operand
// out of range, then a note or hexword that disagrees with the text.
class LineAssembler {
 public:
  LineAssembler(std::string_view line, std::size_t line_number, ListingCheck check)
      : line_{line}, line_number_{line_number}, check_{check} {}

  // The line's word, nothing for a blank or comment line, or the error.
  std::expected<std::optional<Word>, AssemblyError> run() {
    std::optional<Word> word;
    if (!read_line(word)) return std::unexpected(std::move(*error_));
    return word;
  }

 private:
  bool read_line(std::optional<Word>& word) {
    skip_space();
    if (at_end()) return true;
    std::optional<ListedWord> listed;
    if (is_digit(peek()) && !read_listing_prefix(listed)) return false;
    Instruction instruction;
    std::array<std::size_t, MAX_OPERANDS> columns{};
    std::optional<SentNote> note;
    const std::size_t mnemonic_column = column();
    if (!read_statement(instruction, columns, note)) return false;
    const Result<Word> encoded = encode(instruction);
    if (!encoded) return refuse_operands(instruction, columns, mnemonic_column, encoded.error());
    if (!check_repeats(instruction, *encoded, listed, note)) return false;
    word = *encoded;
    return true;
  }

  // `12: 41800003  @135` in front of the text of a listing line. The index and cycle are read
  // over; the word is kept to check against the text.
  bool read_listing_prefix(std::optional<ListedWord>& listed) {
    skip_while(is_digit);
    if (!take(':')) return fail(column(), "expected ':' after the listing index");
    skip_space();
    const std::size_t listed_column = column();
    const std::string_view digits = skip_while(is_hex_digit);
    if (digits.size() != 8 || (!at_end() && !is_space(peek()))) {
      return fail(listed_column, "expected the listing's word as 8 hex digits");
    }
    Word value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    listed = ListedWord{value, listed_column};
    skip_space();
    if (take('@')) {
      if (skip_while(is_digit).empty()) return fail(column(), "expected a cycle after '@'");
      if (!at_end() && !is_space(peek())) return fail(column(), "expected a cycle after '@'");
      skip_space();
    }
    if (at_end()) return fail(column(), "expected an instruction after the listing prefix");
    return true;
  }

  // The note and the hexword against the text that assembled to `encoded`. With
  // ListingCheck::prefer_text only a malformed note is refused.
  bool check_repeats(const Instruction& instruction, Word encoded,
                     const std::optional<ListedWord>& listed, const std::optional<SentNote>& note) {
    const std::optional<text::SentWords> sent = text::sent_words(instruction);
    if (note && (!note->well_formed || !sent)) {
      return fail(note->column, "expected ", sent_text(sent), ", the words the operands send");
    }
    if (check_ == ListingCheck::prefer_text) return true;
    const bool note_agrees = !note || note->sent == *sent;
    if (listed && listed->word != encoded) {
      if (!note_agrees) {
        return fail(listed->column, "listing word ", word_text(listed->word), " and note ",
                    sent_text(note->sent), " disagree with the operands, which assemble to ",
                    word_text(encoded), " ", sent_text(sent),
                    ": fix the operands, or the word and the note");
      }
      return fail(listed->column, "listing word ", word_text(listed->word), " (",
                  format(listed->word), ") disagrees with its text, which assembles to ",
                  word_text(encoded), ": fix the word or the text");
    }
    if (!note_agrees) {
      return fail(note->column, "expected ", sent_text(sent), ", the words the operands send");
    }
    return true;
  }

  static std::string sent_text(const std::optional<text::SentWords>& sent) {
    if (!sent) return "<N words from ADDRESS>";
    text::Writer note;
    text::write_sent_words(note, *sent);
    return std::string(note.view());
  }

  bool read_statement(Instruction& instruction, std::array<std::size_t, MAX_OPERANDS>& columns,
                      std::optional<SentNote>& note) {
    const std::size_t mnemonic_column = column();
    if (!is_letter(peek())) return fail(mnemonic_column, "expected a mnemonic");
    const std::string_view name = skip_while(is_name_char);
    const std::optional<K> kind = kind_of(name);
    if (!kind) return fail(mnemonic_column, "unknown mnemonic '", name, "'");
    instruction.kind = *kind;
    const layout::Layout& form = layout::of(*kind);
    for (std::size_t i = 0; i < form.operand_count; ++i) {
      skip_space();
      if (i > 0) {
        if (!take(',')) return fail(column(), "expected ',' and operand '", form.names[i], "'");
        skip_space();
      }
      columns[i] = column();
      if (at_end()) return fail(column(), "expected operand '", form.names[i], "'");
      if (!read_operand(form.operands[i].style, form.names[i], instruction.operands[i])) {
        return false;
      }
    }
    skip_space();
    if (layout::is_send_kind(*kind) && peek() == '<') note = read_sent_words();
    skip_space();
    if (at_end()) return true;
    if (form.operand_count == 0) {
      return fail(column(), "expected the end of the line: '", name, "' takes no operands");
    }
    if (peek() == ',') {
      return fail(column(), "unexpected operand: '", name, "' takes ",
                  std::to_string(form.operand_count),
                  form.operand_count == 1 ? " operand" : " operands");
    }
    return fail(column(), "expected the end of the line after the operands");
  }

  bool read_operand(layout::Style style, std::string_view name, std::int64_t& value) {
    const std::size_t start = column();
    if (style == layout::Style::reg) {
      // $m and a decimal number; encode() refuses numbers above 15 with the encoder's error.
      const bool prefix = take('$') && take('m');
      const std::string_view digits = skip_while(is_digit);
      std::uint64_t number = 0;
      const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), number);
      if (!prefix || digits.empty() || parsed.ec != std::errc{} ||
          !std::in_range<std::int64_t>(number) || (!at_end() && is_name_char(peek()))) {
        return fail(start, "expected a register such as $m8 for operand '", name, "'");
      }
      value = static_cast<std::int64_t>(number);
      return true;
    }
    if (!read_number(value)) return false;
    if (style == layout::Style::word && !std::in_range<Word>(value)) {
      return fail(start, "expected a word from 0 to 0xffffffff");
    }
    return true;
  }

  // A decimal or 0x number, with an optional '-'.
  bool read_number(std::int64_t& value) {
    const std::size_t start = column();
    const bool negative = take('-');
    int base = 10;
    if (pos_ + 1 < line_.size() && line_[pos_] == '0' &&
        (line_[pos_ + 1] == 'x' || line_[pos_ + 1] == 'X')) {
      base = 16;
      pos_ += 2;
    }
    std::uint64_t magnitude = 0;
    const char* first = line_.data() + pos_;
    const auto [end, status] = std::from_chars(first, line_.data() + line_.size(), magnitude, base);
    pos_ += static_cast<std::size_t>(end - first);
    if (status == std::errc::invalid_argument || (!at_end() && is_name_char(peek()))) {
      return fail(start, "expected a decimal or 0x number");
    }
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    if (status == std::errc::result_out_of_range || magnitude > limit) {
      return fail(start, "expected a number within 64 bits");
    }
    value =
        negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
  }

  // `<2 words from 0x501e4>` after a send's operands. A malformed note is read up to its '>' (or
  // the end of the line) and refused only once the operands have assembled.
  SentNote read_sent_words() {
    SentNote note;
    note.column = column();
    std::int64_t count = 0;
    std::int64_t address = 0;
    take('<');
    skip_space();
    bool ok = read_number(count);
    skip_space();
    const std::string_view unit = skip_while(is_letter);
    skip_space();
    ok = ok && (unit == "word" || unit == "words") && skip_while(is_letter) == "from";
    skip_space();
    ok = ok && read_number(address);
    skip_space();
    ok = ok && take('>');
    error_.reset();
    if (!ok) {
      while (!at_end() && !take('>')) ++pos_;
    }
    note.well_formed = ok && count >= 0 && address >= 0;
    if (note.well_formed) {
      note.sent = {static_cast<std::uint64_t>(count), static_cast<std::uint64_t>(address)};
    }
    return note;
  }

  // Points at the operand that the encoder refuses: the first whose value alone, the others 0,
  // gives the same error.
  bool refuse_operands(const Instruction& instruction,
                       const std::array<std::size_t, MAX_OPERANDS>& columns,
                       std::size_t mnemonic_column, const ExchangeError& error) {
    const layout::Layout& form = layout::of(instruction.kind);
    for (std::size_t i = 0; i < form.operand_count; ++i) {
      Instruction alone{instruction.kind, {}};
      alone.operands[i] = instruction.operands[i];
      const Result<Word> encoded = encode(alone);
      if (!encoded && encoded.error() == error) {
        return fail(columns[i], "operand '", form.names[i], "' out of range: ", explain(error));
      }
    }
    return fail(mnemonic_column, "operands out of range: ", explain(error));
  }

  // ---- Scanning ----

  std::size_t column() const noexcept { return pos_ + 1; }
  char peek() const noexcept { return pos_ < line_.size() ? line_[pos_] : '\0'; }
  // At the end of the line or at a comment.
  bool at_end() const noexcept {
    return pos_ == line_.size() || line_[pos_] == ';' || line_[pos_] == '#';
  }
  bool take(char c) noexcept {
    if (pos_ >= line_.size() || line_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  template <class Predicate>
  std::string_view skip_while(Predicate predicate) noexcept {
    const std::size_t start = pos_;
    while (pos_ < line_.size() && predicate(line_[pos_])) ++pos_;
    return line_.substr(start, pos_ - start);
  }
  void skip_space() noexcept { skip_while(is_space); }

  // Records the line's first error, its message the parts joined.
  template <class... Parts>
  bool fail(std::size_t column, const Parts&... parts) {
    if (!error_) {
      std::string message;
      (message.append(std::string_view(parts)), ...);
      error_ = AssemblyError{line_number_, column, std::move(message)};
    }
    return false;
  }

  std::string_view line_;
  std::size_t line_number_;
  ListingCheck check_;
  std::size_t pos_ = 0;
  std::optional<AssemblyError> error_;
};

}  // namespace

std::ostream& operator<<(std::ostream& out, const AssemblyError& error) {
  return out << error.line << ':' << error.column << ": " << error.message;
}

std::string to_string(const AssemblyError& error) {
  return detail::debug_text(error);
}

std::expected<std::vector<Word>, AssemblyError> assemble(std::string_view text) {
  return assemble(text, ListingCheck::must_agree);
}

std::expected<std::vector<Word>, AssemblyError> assemble(std::string_view text,
                                                         ListingCheck check) {
  std::vector<Word> words;
  std::size_t line_number = 0;
  while (!text.empty()) {
    ++line_number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto word = LineAssembler(line, line_number, check).run();
    if (!word) return std::unexpected(std::move(word.error()));
    if (*word) words.push_back(**word);
  }
  return words;
}

}  // namespace corvex
