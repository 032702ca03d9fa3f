// Assertions for self-check checks. A failed assertion ends the check on its own thread with a
// message that gives file:line, the failed expression and, for an equality, both sides.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <expected>
#include <iterator>
#include <optional>
#include <ostream>
#include <ranges>
#include <source_location>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "corvex/disassembly.hpp"
#include "corvex/error.hpp"

namespace corvex::check {

// Thrown by a failed assertion and caught by the runner on the check's thread.
class Failure {
 public:
  // Failure derives from no exception class, so a handler for std::exception misses it; only a
  // catch naming check::Failure, or catch (...), stops it.
  explicit Failure(std::string message) : message_{std::move(message)} {}
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

// Prefixes the message with "file:line: " from where and throws Failure; [[noreturn]] lets callers
// go on as if the check held.
[[noreturn]] void fail(std::string_view what, const std::source_location& where);

// ---- Describing values in failure messages -------------------------------------------------

template <class T>
concept Streamable = requires(std::ostream& out, const T& value) {
  out << value;
};

// Types convertible to std::string_view are left out, so require_eq gives two strings no
// per-element difference line.
template <class T>
concept WordRange = std::ranges::input_range<const T> && !std::convertible_to<T, std::string_view>;

// Declared ahead because describe_compared, defined before it, calls it.
template <class T>
void describe(std::ostream& out, const T& value);

// 32-bit unsigned values are instruction words: shown as 0x%08x.
inline void describe_word(std::ostream& out, std::uint32_t word) {
  static constexpr char hex[] = "0123456789abcdef";
  out << "0x";
  // Eight nibbles from the top, lowercase with leading zeros kept, so 0xabcd shows as 0x0000abcd
  // and 0x43A00000 as 0x43a00000.
  for (int shift = 28; shift >= 0; shift -= 4) out << hex[(word >> shift) & 0xF];
}

// A word of a failed comparison: its hex and its disassembly, 0x782a03cb (send 1, 3, ...).
inline void describe_word_text(std::ostream& out, std::uint32_t word) {
  describe_word(out, word);
  out << " (" << format(word) << ')';
}

// A side of a failed comparison: words with their disassembly, other values as describe() does.
template <class T>
void describe_compared(std::ostream& out, const T& value) {
  // Only a lone std::uint32_t gets its disassembly. A list of words goes to describe() and shows
  // hex only, though describe_difference passes its two differing elements here one at a time.
  if constexpr (std::is_same_v<T, std::uint32_t>) {
    describe_word_text(out, value);
  } else {
    describe(out, value);
  }
}

template <class T>
void describe(std::ostream& out, const T& value) {
  // Branch order matters: bool is integral and would print 1 or 0, and std::uint32_t must come
  // before other integers to print as hex. Unary + promotes character types so they print as
  // numbers.
  if constexpr (std::is_same_v<T, bool>) {
    out << (value ? "true" : "false");
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    describe_word(out, value);
  } else if constexpr (std::is_integral_v<T>) {
    out << +value;
  } else if constexpr (std::is_enum_v<T> && !Streamable<T>) {
    // Only enums with no operator<< of their own print as their underlying number.
    out << +static_cast<std::underlying_type_t<T>>(value);
  } else if constexpr (requires {
                         value.has_value();
                         value.error();
                       }) {
    // std::expected
    if (value.has_value()) {
      // A void value type has nothing to show, so success prints as a bare Ok.
      if constexpr (!std::is_void_v<typename T::value_type>) {
        out << "Ok(";
        describe(out, *value);
        out << ')';
      } else {
        out << "Ok";
      }
    } else {
      out << "Err(";
      describe(out, value.error());
      out << ')';
    }
  } else if constexpr (requires {
                         value.has_value();
                         *value;
                       }) {
    // std::optional
    if (value.has_value()) {
      // std::expected also has has_value() and operator*, so its branch above, which also needs
      // error(), must come first; this branch takes the rest, such as std::optional.
      out << "Some(";
      describe(out, *value);
      out << ')';
    } else {
      out << "None";
    }
  } else if constexpr (requires {
                         value.first;
                         value.second;
                       }) {
    // Anything with first and second members, such as std::pair, prints as (first, second).
    out << '(';
    describe(out, value.first);
    out << ", ";
    describe(out, value.second);
    out << ')';
  } else if constexpr (Streamable<T>) {
    // A range with its own operator<<, std::string among them, is written through it rather than
    // element by element; an empty range below gives [].
    out << value;
  } else if constexpr (WordRange<T>) {
    out << '[';
    bool first = true;
    for (const auto& element : value) {
      if (!first) out << ", ";
      first = false;
      describe(out, element);
    }
    out << ']';
  } else {
    out << "<value>";
  }
}

template <class T>
std::string describe(const T& value) {
  std::ostringstream out;
  describe(out, value);
  return std::move(out).str();
}

// ---- Assertions ----------------------------------------------------------------------------

inline void require(bool condition, std::string_view expression,
                    const std::source_location& where = std::source_location::current()) {
  if (!condition) fail("requirement failed: `" + std::string(expression) + "`", where);
}

namespace detail {

template <class A, class B>
bool equal(const A& left, const B& right) {
  // Sides with no usable == between them, such as a std::vector and a std::array of words, are
  // compared element by element.
  if constexpr (requires { left == right; }) {
    return static_cast<bool>(left == right);
  } else {
    return std::ranges::equal(left, right);
  }
}

// Names the first index at which two lists differ, or their lengths when one is a prefix.
template <class A, class B>
void describe_difference(std::ostream& out, const A& left, const B& right) {
  auto l = std::ranges::begin(left);
  auto r = std::ranges::begin(right);
  std::size_t index = 0;
  // Runs only after equal() has failed. When one list ends before any mismatch, the shorter is
  // taken as a prefix: {a, b, c} against {a, b} runs out on the right and reports 3 != 2.
  for (; l != std::ranges::end(left) && r != std::ranges::end(right); ++l, ++r, ++index) {
    if (!(*l == *r)) {
      out << "  first difference at index " << index << ": ";
      describe_compared(out, *l);
      out << " != ";
      describe_compared(out, *r);
      out << '\n';
      return;
    }
  }
  out << "  lengths differ: " << std::ranges::distance(left)
      << " != " << std::ranges::distance(right) << '\n';
}

}  // namespace detail

template <class A, class B>
void require_eq(const A& left, const B& right, std::string_view left_text,
                std::string_view right_text,
                const std::source_location& where = std::source_location::current()) {
  if (detail::equal(left, right)) return;
  std::ostringstream message;
  message << "requirement failed: `" << left_text << " == " << right_text << "`\n";
  // The difference line is written only when both sides are word ranges, and it comes before the
  // two full sides.
  if constexpr (WordRange<A> && WordRange<B>) detail::describe_difference(message, left, right);
  message << "   left: ";
  describe_compared(message, left);
  message << "\n  right: ";
  describe_compared(message, right);
  fail(message.str(), where);
}

// Requires a success and yields its value.
template <class T>
T require_ok(std::expected<T, ExchangeError> result, std::string_view expression,
             const std::source_location& where = std::source_location::current()) {
  // The result is taken by value so its payload can be moved out; for T = void nothing is
  // returned.
  if (!result.has_value()) {
    fail("`" + std::string(expression) + "` returned the error " + to_string(result.error()),
         where);
  }
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// Requires an optional value and yields it.
template <class T>
T require_some(std::optional<T> value, std::string_view expression,
               const std::source_location& where = std::source_location::current()) {
  if (!value.has_value()) fail("`" + std::string(expression) + "` returned nothing", where);
  return std::move(*value);
}

// Requires an error (any alternative) and yields it.
template <class T>
ExchangeError require_fails(const std::expected<T, ExchangeError>& result,
                            std::string_view expression,
                            const std::source_location& where = std::source_location::current()) {
  if (result.has_value()) {
    fail("`" + std::string(expression) + "` succeeded where an error was required", where);
  }
  return result.error();
}

// Requires exactly the given error.
template <class T>
void require_error(const std::expected<T, ExchangeError>& result, const ExchangeError& expected,
                   std::string_view expression,
                   const std::source_location& where = std::source_location::current()) {
  if (result.has_value()) {
    fail("`" + std::string(expression) + "` succeeded where the error " + to_string(expected) +
             " was required",
         where);
  }
  // ExchangeError's == decides, so a different error fails with both errors named.
  if (!(result.error() == expected)) {
    fail("`" + std::string(expression) + "` returned the error " + to_string(result.error()) +
             " where " + to_string(expected) + " was required",
         where);
  }
}

}  // namespace corvex::check

// static_cast<bool> admits types with only an explicit bool conversion. Each macro stringizes its
// arguments, and the source_location default is taken where the macro expands.
#define REQUIRE(condition) ::corvex::check::require(static_cast<bool>(condition), #condition)
#define REQUIRE_EQ(left, right) ::corvex::check::require_eq((left), (right), #left, #right)
// Yields the success value, so it can initialise a variable or nest in another macro, as in
// REQUIRE_EQ(REQUIRE_OK(...), horizon).
#define REQUIRE_OK(expression) ::corvex::check::require_ok((expression), #expression)
#define REQUIRE_SOME(expression) ::corvex::check::require_some((expression), #expression)
#define REQUIRE_FAILS(expression) ::corvex::check::require_fails((expression), #expression)
#define REQUIRE_ERROR(expression, error) \
  ::corvex::check::require_error((expression), (error), #expression)
