// The reader's numbers, messages and syntax errors. simdjson finds that a document is bad but not
// where a person would look; nlohmann's parser, run over the text only then, gives the line, the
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

using simdjson::ondemand::json_type;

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

bool is_space(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// A value's text for a message, from where it starts: one line, at most 40 characters. An
// object or array is cut where it closes.
std::string shown(std::string_view text) {
  std::string out;
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (out.size() == 40) {
      out.resize(37);
      return out + "...";
    }
    if (!in_string && is_space(c)) {
      if (depth == 0) break;
      if (!out.empty() && out.back() != ' ') out += ' ';
      continue;
    }
    // What follows a scalar.
    if (!in_string && depth == 0 && !out.empty() && (c == ',' || c == '}' || c == ']')) break;
    out += c;
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
        if (depth == 0) break;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth <= 0) break;
    }
  }
  return out;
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
    // Appended piece by piece: GCC 12 warns of an overlap in "..." + std::string at -O3.
    out.append(1, '[').append(std::to_string(index_)).append(1, ']');
    return;
  }
  if (!out.empty()) out += '.';
  out += key_;
}

Reader::Reader(const InputText& input) : input_{input} {
  const simdjson::padded_string_view text{input.data(), input.text().size(), input.capacity()};
  check(parser_.iterate(text).get(document_), Path{});
}

void Reader::finish() {
  // Anything left after the top-level value is a syntax error.
  const char* at = nullptr;
  if (document_.current_location().get(at) == simdjson::SUCCESS) {
    refuse(simdjson::TRAILING_CONTENT, Path{});
  }
}

json_type Reader::type(Value value, const Path& path) {
  json_type t{};
  check(value.type().get(t), path);
  return t;
}

std::uint64_t Reader::number(Value value, const Path& path, std::uint64_t max) {
  // A plain decimal integer, as most numbers of a transfer list are: read from the text itself
  // and left for the parser to step over. A leading zero, a sign, a fraction or an exponent goes
  // the parser's way.
  const std::string_view token = value.raw_json_token();
  if (!token.empty() && token[0] >= '0' && token[0] <= '9' && token.size() <= 19 &&
      (token[0] != '0' || token.size() == 1 || is_space(token[1]))) {
    std::uint64_t n = 0;
    std::size_t i = 0;
    while (i < token.size() && token[i] >= '0' && token[i] <= '9') {
      n = n * 10 + static_cast<std::uint64_t>(token[i] - '0');
      ++i;
    }
    if ((i == token.size() || is_space(token[i])) && n <= max) return n;
  }
  const json_type t = type(value, path);
  if (t == json_type::string) {
    std::string_view text;
    check(value.get_string().get(text), path);
    const auto n = parse_number(text, max);
    if (!n) fail(path, n.error());
    return *n;
  }
  std::uint64_t n = 0;
  if (t == json_type::number && value.get_uint64().get(n) == simdjson::SUCCESS) {
    if (n > max) {
      fail(path, std::to_string(n) + " is out of range (at most " + std::to_string(max) + ")");
    }
    return n;
  }
  expected(value, path,
           "a number from 0 to " + std::to_string(max) + " (an integer or a \"0x\" string)");
}

Word Reader::word(Value value, const Path& path) {
  // "0x" and eight hex digits in quotes, as the tool writes words: read from the text itself and
  // left for the parser to step over. Anything else is read as number() reads it.
  const std::string_view token = value.raw_json_token();
  if (token.size() >= 12 && token.starts_with("\"0x") && token[11] == '"') {
    Word word = 0;
    bool hex = true;
    for (std::size_t i = 3; i < 11 && hex; ++i) {
      const int digit = hex_digit(token[i]);
      hex = digit >= 0;
      word = (word << 4) | static_cast<Word>(digit);
    }
    if (hex) return word;
  }
  return number_of<Word>(value, path);
}

std::size_t Reader::position() {
  const char* at = nullptr;
  if (document_.current_location().get(at) != simdjson::SUCCESS) return input_.text().size();
  return static_cast<std::size_t>(at - input_.data());
}

void Reader::fail(const Path& path, const std::string& what) const {
  throw InputError{input_.name() + ": " + path.text() + ": " + what};
}

void Reader::refuse(simdjson::error_code error, const Path& path) const {
  if (auto syntax = syntax_error(input_.text(), input_.name())) throw InputError{*syntax};
  fail(path, simdjson::error_message(error));
}

void Reader::expect(Value value, const Path& path, json_type wanted, const char* what) {
  if (type(value, path) != wanted) expected(value, path, what);
}

void Reader::expected(Value value, const Path& path, std::string_view what) {
  const std::string_view token = value.raw_json_token();
  skip(value, path);
  expected_scalar(token, path, what);
}

void Reader::expected_scalar(std::string_view token, const Path& path,
                             std::string_view what) const {
  const auto start = static_cast<std::size_t>(token.data() - input_.data());
  fail(path, "expected " + std::string{what} + ", got " + shown(input_.text().substr(start)));
}

void Reader::skip(Value value, const Path& path) {
  switch (type(value, path)) {
    case json_type::object:
      fields(value, path, [&](Field& field, const Path&) {
        std::string_view key;
        check(field.unescaped_key().get(key), path);
        skip(field.value(), path.field(key));
      });
      break;
    case json_type::array:
      elements(value, path, [&](Value element, const Path& at) { skip(element, at); });
      break;
    case json_type::string: {
      std::string_view text;
      check(value.get_string().get(text), path);
      break;
    }
    case json_type::number: {
      double number = 0;
      check(value.get_double().get(number), path);
      break;
    }
    case json_type::boolean: {
      bool truth = false;
      check(value.get_bool().get(truth), path);
      break;
    }
    case json_type::null: {
      bool null = false;
      check(value.is_null().get(null), path);
      if (!null) refuse(simdjson::N_ATOM_ERROR, path);
      break;
    }
  }
}

}  // namespace corvex::tool::json
