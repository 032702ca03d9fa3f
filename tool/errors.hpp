// The two ways a command fails: bad input or a refused request (exit status 1), and a usage
// error on the command line (exit status 2, reported by CLI11 itself).
#pragma once

#include <stdexcept>
#include <string>

namespace corvex::tool {

// Bad input or a request the library refused. The text is the whole message after
// "corvex: error: ", one line.
class InputError : public std::runtime_error {
 public:
  explicit InputError(const std::string& what) : std::runtime_error{what} {}
};

}  // namespace corvex::tool
