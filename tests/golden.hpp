// Golden cases read from the text files under tests/golden/: each case a library call and the
// words it must give, each word beside its disassembly, in the style of llvm-mc's golden lines.
//
//   # A comment line. Blank lines separate cases.
//   encode_send(1, 3, 0x14079)   0x782a03cb  # send 1, 3, 0x14079 <2 words from 0x501e4>
//
//   point_to_point(0, 1286, 3)
//     sender:
//       0x41800003  # row_entry
//       ...
//   tile_to_host_packet(0, 64, 64)
//     header (data):
//       0xa0000000  # word0: tile-to-host, Long, tile 0
//
// A call starts in the first column; its arguments are numbers (decimal or 0x, optionally
// negative) and lists of numbers in [ ]. A call that gives one word writes it on the call's own
// line; otherwise the call names its sections on indented lines ending in ':', each followed by
// its words, one a line: 0x and eight hex digits, then '#' and a comment.
//
// The words are the golden values, written by hand: the test calls the library with the file's
// arguments and compares. In an instruction section the comment must be what corvex::format
// prints for the word, so a stale comment fails the test; CORVEX_UPDATE_GOLDEN=1 in the
// environment rewrites those comments, and nothing else, instead. A section marked "(data)" holds
// data words such as packet headers, which are no instructions: its comments are notes for the
// reader that name the fields, and are not checked.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvex/disassembly.hpp"
#include "corvex/error.hpp"
#include "corvex/instructions.hpp"
#include "support.hpp"

namespace corvex::golden {

// ---- A golden file --------------------------------------------------------------------------

// An argument of a call: a number or a list of numbers.
struct Argument {
  bool is_list = false;
  std::int64_t number = 0;
  std::vector<std::int64_t> list;
};

struct WordLine {
  Word word = 0;
  std::string comment;       // the text after '#', empty without one
  std::size_t line = 0;      // from 1
  std::size_t word_end = 0;  // the offset just past the word, where a rewritten comment goes
};

struct Section {
  std::string name;  // empty for the word on a call's own line
  bool data = false;
  std::size_t line = 0;
  std::vector<WordLine> words;
};

struct Case {
  std::string call;  // as written: "encode_send(1, 3, 0x14079)"
  std::string function;
  std::vector<Argument> arguments;
  std::size_t line = 0;
  std::vector<Section> sections;
};

struct File {
  std::string path;
  std::vector<std::string> lines;
  std::vector<Case> cases;
};

namespace detail {

// A position in one line of a golden file; errors are messages without the file and line.
struct Cursor {
  std::string_view text;
  std::size_t at = 0;

  void blanks() {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  }
  bool done() {
    blanks();
    return at == text.size();
  }
  bool take(char c) {
    blanks();
    if (at == text.size() || text[at] != c) return false;
    ++at;
    return true;
  }
  std::string_view rest() {
    blanks();
    return text.substr(at);
  }
};

using Parsed = std::expected<void, std::string>;

inline bool is_word_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

inline std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

inline std::expected<std::int64_t, std::string> number(Cursor& in) {
  const bool negative = in.take('-');
  const std::string_view rest = in.rest();
  const int base = rest.starts_with("0x") ? 16 : 10;
  const std::string_view digits = rest.substr(base == 16 ? 2 : 0);
  std::uint64_t value = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  const auto length = static_cast<std::size_t>(end - digits.data());
  if (error == std::errc::result_out_of_range || value > INT64_MAX) {
    return std::unexpected("a number beyond 63 bits");
  }
  if (error != std::errc{} || (length < digits.size() && is_word_char(digits[length]))) {
    return std::unexpected("expected a decimal or 0x number");
  }
  in.at += rest.size() - digits.size() + length;
  return negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
}

inline std::expected<Argument, std::string> argument(Cursor& in) {
  if (!in.take('[')) {
    const auto value = number(in);
    if (!value) return std::unexpected(value.error());
    return Argument{false, *value, {}};
  }
  Argument list{true, 0, {}};
  if (in.take(']')) return list;
  do {
    const auto value = number(in);
    if (!value) return std::unexpected(value.error() + " in a list");
    list.list.push_back(*value);
  } while (in.take(','));
  if (!in.take(']')) return std::unexpected("expected ',' or ']' in a list");
  return list;
}

inline std::expected<Case, std::string> call(Cursor& in, std::size_t line) {
  Case out;
  out.line = line;
  const std::size_t start = in.at;
  while (in.at < in.text.size() && is_word_char(in.text[in.at])) ++in.at;
  out.function = std::string(in.text.substr(start, in.at - start));
  if (out.function.empty()) {
    return std::unexpected("expected a call such as encode_send(1, 3, 0x14079)");
  }
  if (!in.take('(')) return std::unexpected("expected '(' after '" + out.function + "'");
  if (!in.take(')')) {
    do {
      auto value = argument(in);
      if (!value) {
        return std::unexpected(value.error() + " as argument " +
                               std::to_string(out.arguments.size() + 1) + " of '" + out.function +
                               "'");
      }
      out.arguments.push_back(std::move(*value));
    } while (in.take(','));
    if (!in.take(')')) return std::unexpected("expected ',' or ')' after an argument");
  }
  out.call = std::string(in.text.substr(start, in.at - start));
  return out;
}

// 0x and exactly eight hex digits, then an optional '#' and comment.
inline std::expected<WordLine, std::string> word_line(Cursor& in, std::size_t line) {
  const std::string_view rest = in.rest();
  const bool hex = rest.size() >= 10 && rest.starts_with("0x") &&
                   std::all_of(rest.begin() + 2, rest.begin() + 10, [](char c) {
                     return std::isxdigit(static_cast<unsigned char>(c)) != 0;
                   });
  if (!hex || (rest.size() > 10 && rest[10] != ' ' && rest[10] != '\t')) {
    return std::unexpected("expected a word: 0x and eight hex digits");
  }
  WordLine out;
  std::from_chars(rest.data() + 2, rest.data() + 10, out.word, 16);
  in.at += 10;
  out.line = line;
  out.word_end = in.at;
  if (in.done()) return out;
  if (!in.take('#')) return std::unexpected("expected '#' and a comment after the word");
  out.comment = std::string(trimmed(in.text.substr(in.at)));
  return out;
}

// An indented line of a case: a section name ending in ':' or a word of the last section.
inline Parsed case_line(Cursor& in, Case& current, std::size_t line) {
  std::vector<Section>& sections = current.sections;
  if (in.rest().starts_with("0x")) {
    if (sections.empty()) return std::unexpected("a word before the first section name");
    if (sections.back().name.empty()) {
      return std::unexpected("the call gave its word on its own line; give it sections instead");
    }
    auto word = word_line(in, line);
    if (!word) return std::unexpected(word.error());
    sections.back().words.push_back(std::move(*word));
    return {};
  }
  std::string_view name = trimmed(in.rest());
  if (!name.ends_with(':') || trimmed(name.substr(0, name.size() - 1)).empty()) {
    return std::unexpected("expected a word or a section name ending in ':'");
  }
  name = trimmed(name.substr(0, name.size() - 1));
  Section section{std::string(name), name.ends_with("(data)"), line, {}};
  if (section.data) section.name = std::string(trimmed(name.substr(0, name.size() - 6)));
  if (section.name.empty()) return std::unexpected("expected a section name before '(data)'");
  if (!sections.empty() && sections.back().name.empty()) {
    return std::unexpected("the call gave its word on its own line; it has no sections");
  }
  for (const Section& other : sections) {
    if (other.name == section.name) {
      return std::unexpected("section '" + section.name + "' again; first at line " +
                             std::to_string(other.line));
    }
  }
  sections.push_back(std::move(section));
  return {};
}

// Every section of a case holds a word, and the case a section.
inline std::optional<std::pair<std::size_t, std::string>> empty_part(const Case& c) {
  if (c.sections.empty()) return std::pair{c.line, "'" + c.call + "' lists no words"};
  for (const Section& section : c.sections) {
    if (section.words.empty()) {
      return std::pair{section.line, "section '" + section.name + "' lists no words"};
    }
  }
  return std::nullopt;
}

}  // namespace detail

// Reads a golden file's text; an error names the file and line: "encoders.txt:12: ...".
inline std::expected<File, std::string> parse(std::string path, std::string_view text) {
  File file{std::move(path), {}, {}};
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    file.lines.emplace_back(line);
    start = end + 1;
  }
  const auto at = [&file](std::size_t line, const std::string& message) {
    return std::unexpected(file.path + ":" + std::to_string(line) + ": " + message);
  };
  std::map<std::string, std::size_t> calls;
  for (std::size_t i = 0; i < file.lines.size(); ++i) {
    const std::size_t line = i + 1;
    detail::Cursor in{file.lines[i]};
    if (in.done() || in.text.front() == '#') continue;
    if (in.text.front() != ' ' && in.text.front() != '\t') {
      if (!file.cases.empty()) {
        if (const auto empty = detail::empty_part(file.cases.back())) {
          return at(empty->first, empty->second);
        }
      }
      auto c = detail::call(in, line);
      if (!c) return at(line, c.error());
      if (const auto [first, added] = calls.emplace(c->call, line); !added) {
        return at(line, "the same call as line " + std::to_string(first->second));
      }
      if (!in.done()) {
        auto word = detail::word_line(in, line);
        if (!word) return at(line, word.error());
        c->sections.push_back({"", false, line, {std::move(*word)}});
      }
      file.cases.push_back(std::move(*c));
      continue;
    }
    if (file.cases.empty()) return at(line, "an indented line before the first call");
    if (const auto parsed = detail::case_line(in, file.cases.back(), line); !parsed) {
      return at(line, parsed.error());
    }
  }
  if (file.cases.empty()) return at(file.lines.size(), "no cases");
  if (const auto empty = detail::empty_part(file.cases.back())) {
    return at(empty->first, empty->second);
  }
  return file;
}

inline std::string path_of(std::string_view name) {
  return std::string(CORVEX_GOLDEN_DIR) + "/" + std::string(name);
}

// Reads tests/golden/<name>.
inline std::expected<File, std::string> read(std::string_view name) {
  const std::string path = path_of(name);
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(path + ": cannot read the golden file");
  std::ostringstream text;
  text << in.rdbuf();
  return parse(path, std::move(text).str());
}

// ---- Running the cases ----------------------------------------------------------------------

// The arguments of a case as a runner reads them: by position, as the parameter types of the
// library call. A missing, unused or out-of-range argument is a problem of the case.
class Arguments {
 public:
  explicit Arguments(const std::vector<Argument>& given) : given_(given) {}

  template <class T>
  T number(std::size_t i) {
    const Argument* argument = at(i, false);
    if (argument == nullptr) return T{};
    if (!std::in_range<T>(argument->number)) {
      note(i, "does not fit its parameter");
      return T{};
    }
    return static_cast<T>(argument->number);
  }

  template <class T>
  std::vector<T> list(std::size_t i) {
    std::vector<T> out;
    const Argument* argument = at(i, true);
    if (argument == nullptr) return out;
    for (const std::int64_t value : argument->list) {
      if (!std::in_range<T>(value)) {
        note(i, "holds a number that does not fit its parameter");
        return {};
      }
      out.push_back(static_cast<T>(value));
    }
    return out;
  }

  // Records a problem of argument i that the runner finds, such as a list of the wrong length.
  void note(std::size_t i, std::string_view what) {
    if (!problem_) problem_ = "argument " + std::to_string(i + 1) + " " + std::string(what);
  }

  std::optional<std::string> problem() const {
    if (problem_) return problem_;
    if (read_ < given_.size()) {
      return "the call takes " + std::to_string(read_) + " arguments; the file gives " +
             std::to_string(given_.size());
    }
    return std::nullopt;
  }

 private:
  const Argument* at(std::size_t i, bool list) {
    read_ = std::max(read_, i + 1);
    if (i >= given_.size()) {
      note(i, "is missing");
      return nullptr;
    }
    if (given_[i].is_list != list) {
      note(i, list ? "should be a [list]" : "should be a number");
      return nullptr;
    }
    return &given_[i];
  }
  const std::vector<Argument>& given_;
  std::size_t read_ = 0;
  std::optional<std::string> problem_;
};

// A section of what a call gave.
struct Output {
  std::string name;
  bool data = false;
  std::vector<Word> words;
};
using Outputs = std::vector<Output>;

// Calls the library for one case; keyed by the function name the files use.
using Runner = std::function<Result<Outputs>(Arguments&)>;
using Runners = std::map<std::string, Runner, std::less<>>;

// The output of a call that gives one word, written on the call's own line.
inline Result<Outputs> one_word(const Result<Word>& word) {
  if (!word) return std::unexpected(word.error());
  return Outputs{{"", false, {*word}}};
}

// Calls a library function of number parameters with a case's arguments.
template <class R, class... P>
R invoke(R (*function)(P...), Arguments& arguments) {
  const auto call = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return function(arguments.number<P>(I)...);
  };
  return call(std::index_sequence_for<P...>{});
}

// A runner for a library function of number parameters that gives one word or its refusal.
template <class R, class... P>
Runner word_of(R (*function)(P...)) {
  return [function](Arguments& arguments) { return one_word(invoke(function, arguments)); };
}

namespace detail {

inline std::string label(std::string_view name, bool data) {
  return std::string(name) + (data ? " (data)" : "");
}

// A word as the files write it: 0x and eight lowercase hex digits.
inline std::string file_word(Word word) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08x", word);
  return text;
}

inline std::string shown(Word word, bool data) {
  return file_word(word) + (data ? "" : " (" + format(word) + ")");
}

inline void compare(const std::string& path, const Case& c, const Outputs& got) {
  if (got.size() != c.sections.size()) {
    ADD_FAILURE() << path << ':' << c.line << ": " << c.call << " gives " << got.size()
                  << " sections; the file lists " << c.sections.size();
    return;
  }
  for (std::size_t s = 0; s < got.size(); ++s) {
    const Section& want = c.sections[s];
    const Output& out = got[s];
    const std::string where = path + ":" + std::to_string(want.line) + ": " + c.call +
                              (want.name.empty() ? "" : ", " + want.name);
    if (out.name != want.name || out.data != want.data) {
      ADD_FAILURE() << where << ": the call's section " << s + 1 << " is '"
                    << label(out.name, out.data) << "'; the file names '"
                    << label(want.name, want.data) << "'";
      continue;
    }
    std::ostringstream differences;
    const std::size_t longer = std::max(out.words.size(), want.words.size());
    for (std::size_t i = 0; i < longer; ++i) {
      const bool have = i < out.words.size(), wanted = i < want.words.size();
      if (have && wanted && out.words[i] == want.words[i].word) continue;
      differences << "\n  word " << i << ": " << (have ? shown(out.words[i], out.data) : "none")
                  << ", want " << (wanted ? shown(want.words[i].word, want.data) : "none");
    }
    if (!differences.str().empty()) {
      ADD_FAILURE() << where << ": "
                    << (out.words.size() == want.words.size()
                            ? "words differ from the file:"
                            : "gives " + std::to_string(out.words.size()) +
                                  " words; the file lists " + std::to_string(want.words.size()) +
                                  ":")
                    << differences.str();
    }
  }
}

}  // namespace detail

// The lines of a file with the comment of every instruction word made what corvex::format
// prints for it. Nothing else changes: not the words, not the notes of data words.
inline std::vector<std::string> with_fresh_comments(const File& file) {
  std::vector<std::string> lines = file.lines;
  for (const Case& c : file.cases) {
    for (const Section& section : c.sections) {
      if (section.data) continue;
      for (const WordLine& word : section.words) {
        const std::string text = format(word.word);
        if (word.comment != text) {
          lines[word.line - 1] = lines[word.line - 1].substr(0, word.word_end) + "  # " + text;
        }
      }
    }
  }
  return lines;
}

// Runs every case through the runner of its function and compares the words; with `comments`,
// checks every instruction word's comment against its disassembly too. Each mismatch, a case
// that names no runner and a runner that no case calls is a test failure.
inline void check(const File& file, const Runners& runners, bool comments = true) {
  std::set<std::string_view> called;
  for (const Case& c : file.cases) {
    for (const Section& section : c.sections) {
      for (const WordLine& word : section.words) {
        const std::string text = format(word.word);
        if (!comments || section.data || word.comment == text) continue;
        ADD_FAILURE() << file.path << ':' << word.line << ": the comment of "
                      << detail::file_word(word.word) << " reads '" << word.comment
                      << "'; the word disassembles to '" << text
                      << "' (CORVEX_UPDATE_GOLDEN=1 rewrites the comments)";
      }
    }
    const auto runner = runners.find(c.function);
    if (runner == runners.end()) {
      ADD_FAILURE() << file.path << ':' << c.line << ": this test runs no '" << c.function << "'";
      continue;
    }
    called.insert(runner->first);
    Arguments arguments(c.arguments);
    const Result<Outputs> got = runner->second(arguments);
    if (const auto problem = arguments.problem()) {
      ADD_FAILURE() << file.path << ':' << c.line << ": " << c.call << ": " << *problem;
    } else if (!got) {
      ADD_FAILURE() << file.path << ':' << c.line << ": " << c.call << " refused with "
                    << got.error();
    } else {
      detail::compare(file.path, c, *got);
    }
  }
  for (const auto& [function, runner] : runners) {
    if (!called.contains(function)) {
      ADD_FAILURE() << file.path << ": no case calls '" << function << "'";
    }
  }
}

// Checks tests/golden/<name>; fails when the file is missing or malformed. With
// CORVEX_UPDATE_GOLDEN=1 in the environment it rewrites the stale comments instead of failing on
// them; the words stay as they are and are still compared.
inline void check_file(std::string_view name, const Runners& runners) {
  const auto file = read(name);
  ASSERT_TRUE(file.has_value()) << file.error();
  if (std::getenv("CORVEX_UPDATE_GOLDEN") == nullptr) {
    check(*file, runners);
    return;
  }
  if (const std::vector<std::string> lines = with_fresh_comments(*file); lines != file->lines) {
    std::ofstream out(file->path, std::ios::binary);
    for (const std::string& line : lines) out << line << '\n';
  }
  check(*file, runners, false);
}

}  // namespace corvex::golden
