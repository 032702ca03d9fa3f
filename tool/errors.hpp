// The two ways a command fails: bad input or a refused request (exit status 1), and a usage
// error on the command line (exit status 2, reported by CLI11 itself); and the escaping of text
// that came from the input before it reaches a terminal.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace corvex::tool {

// Bad input or a request the library refused. The text is the whole message after
// "corvex: error: ", one line.
class InputError : public std::runtime_error {
 public:
  explicit InputError(const std::string& what) : std::runtime_error{what} {}
};

// The text with every control character (C0, DEL and C1) and every byte that is not part of
// valid UTF-8 written as an escape (\n, \t, \r, \x1b), so that what a file or a command line held
// cannot move the cursor, recolour or retitle the terminal, or split a message over lines.
std::string printable(std::string_view text);

}  // namespace corvex::tool
