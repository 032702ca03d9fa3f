// Reading JSON with simdjson's on-demand parser, with messages that name the file and either the
// line and column of a syntax error or the path of a bad value (transfers[3].receivers[1]).
#pragma once

#include <simdjson.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

#include "corvex/instructions.hpp"
#include "input.hpp"

namespace corvex::tool::json {

using Value = simdjson::ondemand::value;
using Field = simdjson::ondemand::field;

// Where a value lies in the document. Paths are built on the stack as the reader descends and
// written out only when a value is refused.
class Path {
 public:
  Path() = default;  // the document itself
  Path field(std::string_view key) const noexcept { return Path{this, key, NO_INDEX}; }
  Path element(std::size_t index) const noexcept { return Path{this, {}, index}; }
  // transfers[3].count; "document" for the document itself.
  std::string text() const;

 private:
  static constexpr std::size_t NO_INDEX = std::numeric_limits<std::size_t>::max();
  Path(const Path* parent, std::string_view key, std::size_t index) noexcept
      : parent_{parent}, key_{key}, index_{index} {}
  void append_to(std::string& out) const;

  const Path* parent_ = nullptr;
  std::string_view key_;
  std::size_t index_ = NO_INDEX;
};

// One document, read front to back in a single pass: each value is read once, in document
// order. Every refusal throws InputError: "source: path: what" for a bad value,
// "source:line:column: what" for a syntax error. The parser checks the syntax of what is read;
// read() reads the top-level value and refuses anything after it.
class Reader {
 public:
  explicit Reader(const InputText& input);
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Calls visit(top-level value, path), which must read all of it, then refuses what follows.
  // The top-level value must be an object or an array.
  template <class Visit>
  void read(Visit&& visit) {
    const Path root;
    simdjson::ondemand::json_type type{};
    check(document_.type().get(type), root);
    if (type != simdjson::ondemand::json_type::object &&
        type != simdjson::ondemand::json_type::array) {
      std::string_view token;
      check(document_.raw_json_token().get(token), root);
      expected_scalar(token, root, "an object");
    }
    Value value;
    check(document_.get_value().get(value), root);
    visit(value, root);
    finish();
  }

  // Calls each(field, path) for every field of an object, in document order.
  template <class Each>
  void fields(Value value, const Path& path, Each&& each) {
    expect(value, path, simdjson::ondemand::json_type::object, "an object");
    simdjson::ondemand::object object;
    check(value.get_object().get(object), path);
    for (auto result : object) {
      Field field;
      check(std::move(result).get(field), path);
      each(field, path);
    }
  }

  // Reads an object that must have exactly `keys`: calls each(index of the key, value, path)
  // for every field in document order, and refuses an unknown, repeated or missing key. An
  // unknown key is first shown to unknown(key), which may refuse it in words of its own.
  template <std::size_t N, class Each, class Unknown>
  void exact_fields(Value value, const Path& path, const std::array<std::string_view, N>& keys,
                    Each&& each, Unknown&& unknown) {
    known_fields(value, path, keys, 0, each, unknown);
  }
  template <std::size_t N, class Each>
  void exact_fields(Value value, const Path& path, const std::array<std::string_view, N>& keys,
                    Each&& each) {
    exact_fields(value, path, keys, each, [](std::string_view) {});
  }

  // The same, but the keys whose bits are set in `optional` may be missing. Returns the keys
  // that were there, bit by bit.
  template <std::size_t N, class Each, class Unknown>
  std::uint32_t known_fields(Value value, const Path& path,
                             const std::array<std::string_view, N>& keys, std::uint32_t optional,
                             Each&& each, Unknown&& unknown) {
    static_assert(N <= 32);
    std::uint32_t seen = 0;
    fields(value, path, [&](Field& field, const Path&) {
      const std::size_t index = key_index(field, keys, path, unknown);
      const Path field_path = path.field(keys[index]);
      if ((seen >> index) & 1u) fail(field_path, "repeated key");
      seen |= 1u << index;
      each(index, field.value(), field_path);
    });
    for (std::size_t i = 0; i < N; ++i) {
      if (!(((seen | optional) >> i) & 1u)) fail(path.field(keys[i]), "missing");
    }
    return seen;
  }

  // Calls each(value, path) for every element of an array.
  template <class Each>
  void elements(Value value, const Path& path, Each&& each) {
    elements(value, path, each, nullptr);
  }
  // The same, telling counted(n) first how many elements there are; counting costs a pass over
  // the array's structure, not over its values.
  template <class Each, class Counted>
  void elements(Value value, const Path& path, Each&& each, Counted&& counted) {
    expect(value, path, simdjson::ondemand::json_type::array, "an array");
    simdjson::ondemand::array array;
    check(value.get_array().get(array), path);
    if constexpr (!std::is_null_pointer_v<std::remove_cvref_t<Counted>>) {
      std::size_t n = 0;
      check(array.count_elements().get(n), path);
      counted(n);
    }
    std::size_t index = 0;
    for (auto result : array) {
      const Path element_path = path.element(index++);
      Value element;
      check(std::move(result).get(element), element_path);
      each(element, element_path);
    }
  }

  // The type of a value about to be read.
  simdjson::ondemand::json_type type(Value value, const Path& path);

  // A JSON integer or a "0x..." (or decimal) string, from 0 to max.
  std::uint64_t number(Value value, const Path& path, std::uint64_t max);
  template <class T>
  T number_of(Value value, const Path& path) {
    return static_cast<T>(number(value, path, std::numeric_limits<T>::max()));
  }
  // A word: "0x%08x" as the tool writes it, read without the general number path; any other
  // number as number() reads it.
  Word word(Value value, const Path& path);

  // Reads a value whole without keeping it, so that a syntax error inside it is still found.
  void skip(Value value, const Path& path);

  // How far the reading has got, in bytes from the start.
  std::size_t position();

  [[noreturn]] void fail(const Path& path, const std::string& what) const;
  // Throws for a parser error: the syntax error at its line and column when the text has one,
  // or the parser's own message at the path.
  void check(simdjson::error_code error, const Path& path) const {
    if (error != simdjson::SUCCESS) refuse(error, path);
  }

 private:
  [[noreturn]] void refuse(simdjson::error_code error, const Path& path) const;
  void finish();
  void expect(Value value, const Path& path, simdjson::ondemand::json_type type, const char* what);
  // "expected <what>, got <the value>", once the value is known to be valid JSON.
  [[noreturn]] void expected(Value value, const Path& path, std::string_view what);
  [[noreturn]] void expected_scalar(std::string_view token, const Path& path,
                                    std::string_view what) const;

  template <std::size_t N, class Unknown>
  std::size_t key_index(Field& field, const std::array<std::string_view, N>& keys, const Path& path,
                        Unknown& unknown) {
    for (std::size_t i = 0; i < N; ++i) {
      if (field.key().is_equal(keys[i])) return i;
    }
    // A key written with escapes, or an unknown one.
    std::string_view text;
    check(field.unescaped_key().get(text), path);
    for (std::size_t i = 0; i < N; ++i) {
      if (text == keys[i]) return i;
    }
    unknown(text);
    fail(path.field(text), "unknown key");
  }

  const InputText& input_;
  simdjson::ondemand::parser parser_;
  simdjson::ondemand::document document_;
};

}  // namespace corvex::tool::json
