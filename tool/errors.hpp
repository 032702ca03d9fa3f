// The two ways a command fails: bad input or a refused request (exit status 1), and a usage
// error on the command line (exit status 2, reported by CLI11 itself); and the escaping of text
// that came from the input before it reaches a terminal.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "corvex_render/text.hpp"

namespace corvex::tool {

// Bad input or a request the library refused. The text is the whole message after
// "corvex: error: ", one line.
class InputError : public std::runtime_error {
 public:
  explicit InputError(const std::string& what) : std::runtime_error{what} {}
};

// Text from the input made safe to print: its control characters and invalid UTF-8 escaped.
using render::printable;

}  // namespace corvex::tool
