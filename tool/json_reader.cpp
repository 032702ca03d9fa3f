// The reader's parsing, numbers and messages. simdjson finds that a document is bad but not where
// a person would look; nlohmann's parser, run over the text only then, gives the line, the
// column and a message that says what it expected.
#include "json_reader.hpp"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "errors.hpp"
#include "numbers.hpp"

namespace corvex::tool::json {
namespace {

static_assert(InputText::PADDING >= simdjson::SIMDJSON_PADDING);

// Listens to nlohmann's parser only for its first syntax error.
class SyntaxErrorFinder : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& error) override {
    byte = position;
    what = error.what();
    return false;
  }

  std::size_t byte = 0;  // 1-based: the character the parser stopped at
  std::string what;
};

// "source:line:column: what" for the first syntax error of the text, or nothing.
std::optional<std::string> syntax_error(std::string_view text, const std::string& source) {
  SyntaxErrorFinder finder;
  nlohmann::json::sax_parse(text.begin(), text.end(), &finder);
  if (finder.what.empty()) return std::nullopt;
  const std::size_t byte = std::min<std::size_t>(finder.byte, text.size() + 1);
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i + 1 < byte; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  // nlohmann's text reads "[json.exception.parse_error.101] parse error at line 1, column 2:
  // syntax error ..."; keep what follows the position.
  std::string what = std::move(finder.what);
  const std::size_t column_text = what.find("column ");
  const std::size_t colon = what.find(": ", column_text == std::string::npos ? 0 : column_text);
  if (colon != std::string::npos) what = what.substr(colon + 2);
  return source + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + what;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value as JSON on one line, at most 40 characters.
std::string shown(Value value) {
  std::string text = simdjson::minify(value);
  if (text.size() > 40) text = text.substr(0, 37) + "...";
  return text;
}

}  // namespace

std::string Path::text() const {
  std::string out;
  append_to(out);
  return out.empty() ? std::string{"document"} : out;
}

void Path::append_to(std::string& out) const {
  if (parent_ == nullptr) return;
  parent_->append_to(out);
  if (index_ != NO_INDEX) {
    out += "[" + std::to_string(index_) + "]";
    return;
  }
  if (!out.empty()) out += '.';
  out += key_;
}

Reader::Reader(const InputText& input) : input_{input} {
  const simdjson::error_code error =
      parser_.parse(input.data(), input.text().size(), false).get(root_);
  if (error == simdjson::SUCCESS) return;
  if (auto syntax = syntax_error(input.text(), input.name())) throw InputError{*syntax};
  throw InputError{input.name() + ": " + simdjson::error_message(error)};
}

std::size_t Reader::size(Value value) noexcept {
  simdjson::dom::array array;
  return value.get_array().get(array) == simdjson::SUCCESS ? array.size() : 0;
}

std::uint64_t Reader::number(Value value, const Path& path, std::uint64_t max) const {
  std::uint64_t n = 0;
  if (value.get_uint64().get(n) == simdjson::SUCCESS) {
    if (n > max) {
      fail(path, std::to_string(n) + " is out of range (at most " + std::to_string(max) + ")");
    }
    return n;
  }
  std::string_view text;
  if (value.get_string().get(text) == simdjson::SUCCESS) {
    const auto parsed = parse_number(text, max);
    if (!parsed) fail(path, parsed.error());
    return *parsed;
  }
  fail(path, "expected a number from 0 to " + std::to_string(max) +
                 " (an integer or a \"0x\" string), got " + shown(value));
}

Word Reader::word(Value value, const Path& path) const {
  std::string_view text;
  if (value.get_string().get(text) == simdjson::SUCCESS && text.size() == 10 &&
      text.starts_with("0x")) {
    Word word = 0;
    bool hex = true;
    for (std::size_t i = 2; i < 10 && hex; ++i) {
      const int digit = hex_digit(text[i]);
      hex = digit >= 0;
      word = (word << 4) | static_cast<Word>(digit);
    }
    if (hex) return word;
  }
  return number_of<Word>(value, path);
}

void Reader::fail(const Path& path, const std::string& what) const {
  throw InputError{input_.name() + ": " + path.text() + ": " + what};
}

void Reader::expected(Value value, const Path& path, const char* what) const {
  fail(path, std::string{"expected "} + what + ", got " + shown(value));
}

}  // namespace corvex::tool::json
