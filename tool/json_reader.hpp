// Reading JSON with simdjson's parser, with messages that name the file and either the line and
// column of a syntax error or the path of a bad value (transfers[3].receivers[1]).
#pragma once

#include <simdjson.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "corvex/instructions.hpp"
#include "input.hpp"

namespace corvex::tool::json {

using Value = simdjson::dom::element;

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

// One document, parsed whole (simdjson checks all of its syntax first) and then walked. Every
// refusal throws InputError: "source: path: what" for a bad value, "source:line:column: what"
// for a syntax error. The values live as long as the reader.
class Reader {
 public:
  explicit Reader(const InputText& input);
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The top-level value.
  Value root() const noexcept { return root_; }

  // Calls each(key, value, path) for every field of an object, in document order.
  template <class Each>
  void fields(Value value, const Path& path, Each&& each) const {
    simdjson::dom::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) expected(value, path, "an object");
    for (const auto [key, field] : object) each(key, field, path.field(key));
  }

  // Reads an object that must have exactly `keys`: calls each(index of the key, value, path)
  // for every field in document order, and refuses an unknown, repeated or missing key. An
  // unknown key is first shown to unknown(key), which may refuse it in words of its own.
  template <std::size_t N, class Each, class Unknown>
  void exact_fields(Value value, const Path& path, const std::array<std::string_view, N>& keys,
                    Each&& each, Unknown&& unknown) const {
    static_assert(N <= 32);
    std::uint32_t seen = 0;
    fields(value, path, [&](std::string_view key, Value field, const Path& field_path) {
      std::size_t index = 0;
      while (index < N && keys[index] != key) ++index;
      if (index == N) {
        unknown(key);
        fail(field_path, "unknown key");
      }
      if ((seen >> index) & 1u) fail(field_path, "repeated key");
      seen |= 1u << index;
      each(index, field, field_path);
    });
    for (std::size_t i = 0; i < N; ++i) {
      if (!((seen >> i) & 1u)) fail(path.field(keys[i]), "missing");
    }
  }
  template <std::size_t N, class Each>
  void exact_fields(Value value, const Path& path, const std::array<std::string_view, N>& keys,
                    Each&& each) const {
    exact_fields(value, path, keys, each, [](std::string_view) {});
  }

  // Calls each(value, path) for every element of an array.
  template <class Each>
  void elements(Value value, const Path& path, Each&& each) const {
    simdjson::dom::array array;
    if (value.get_array().get(array) != simdjson::SUCCESS) expected(value, path, "an array");
    std::size_t index = 0;
    for (const Value element : array) {
      each(element, path.element(index));
      ++index;
    }
  }
  // The number of elements of an array, or 0 for any other value.
  static std::size_t size(Value value) noexcept;

  // A JSON integer or a "0x..." (or decimal) string, from 0 to max.
  std::uint64_t number(Value value, const Path& path, std::uint64_t max) const;
  template <class T>
  T number_of(Value value, const Path& path) const {
    return static_cast<T>(number(value, path, std::numeric_limits<T>::max()));
  }
  // A word: "0x%08x" as the tool writes it, read without the general number path; any other
  // number as number() reads it.
  Word word(Value value, const Path& path) const;

  [[noreturn]] void fail(const Path& path, const std::string& what) const;

 private:
  [[noreturn]] void expected(Value value, const Path& path, const char* what) const;

  const InputText& input_;
  simdjson::dom::parser parser_;
  Value root_;
};

}  // namespace corvex::tool::json
