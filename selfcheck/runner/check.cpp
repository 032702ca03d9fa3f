// Failure reporting of the check assertions.
#include "runner/check.hpp"

namespace corvex::check {

void fail(std::string_view what, const std::source_location& where) {
  throw Failure(std::string(where.file_name()) + ':' + std::to_string(where.line()) + ": " +
                std::string(what));
}

}  // namespace corvex::check
