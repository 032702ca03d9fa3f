// Shared by the host tests: readable failure output for results, and the HostPacket refusal.
#pragma once

#include <expected>
#include <ostream>

#include "corvex/error.hpp"
#include "runner/check.hpp"

namespace corvex {

// GoogleTest finds these through the corvex types inside a result: Ok(...) or Err(...), with
// words in hex.
template <class T>
void PrintTo(const Result<T>& result, std::ostream* out) {
  check::describe(*out, result);
}

}  // namespace corvex

namespace corvex::host_test {

inline const std::unexpected<ExchangeError> HOST_PACKET{ExchangeError::host_packet()};

inline std::unexpected<ExchangeError> schedule(ScheduleContext context) {
  return std::unexpected(ExchangeError::schedule(context));
}

}  // namespace corvex::host_test
