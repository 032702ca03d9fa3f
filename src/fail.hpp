// Shorthands for returning an ExchangeError from an operation that yields Result or Status.
#pragma once

#include "corvex/error.hpp"

namespace corvex::detail {

constexpr std::unexpected<ExchangeError> fail(ExchangeError error) noexcept {
  return std::unexpected(error);
}

constexpr std::unexpected<ExchangeError> fail(ScheduleContext context) noexcept {
  return std::unexpected(ExchangeError::schedule(context));
}

}  // namespace corvex::detail
