// Debug text of ExchangeError.
#include "corvex/error.hpp"

#include <ostream>

#include "debug_text.hpp"

namespace corvex {

// The count is tied to the last enumerator, so adding a ScheduleContext after
// local_host_operation_prefix without raising SCHEDULE_CONTEXT_COUNT, or the reverse, stops the
// build.
static_assert(static_cast<std::size_t>(ScheduleContext::local_host_operation_prefix) + 1 ==
                  SCHEDULE_CONTEXT_COUNT,
              "every context needs exactly one text");

std::string_view kind_name(ExchangeError::Kind kind) noexcept {
  switch (kind) {
    case ExchangeError::Kind::Tile:
      return "Tile";
    case ExchangeError::Kind::DuplicateTile:
      return "DuplicateTile";
    case ExchangeError::Kind::Count:
      return "Count";
    case ExchangeError::Kind::ReceiverSet:
      return "ReceiverSet";
    case ExchangeError::Kind::Schedule:
      return "Schedule";
    case ExchangeError::Kind::Address:
      return "Address";
    case ExchangeError::Kind::HostPacket:
      return "HostPacket";
  }
  // Reached only for a Kind value that matches no case, such as an integer cast to the enum.
  return "Unknown";
}

std::ostream& operator<<(std::ostream& out, const ExchangeError& error) {
  out << kind_name(error.kind());
  // Tile, Count and Address carry a number and print as, for example, "Count(0)". Schedule prints
  // its context text quoted. The other kinds print their name alone.
  switch (error.kind()) {
    case ExchangeError::Kind::Tile:
    case ExchangeError::Kind::Count:
    case ExchangeError::Kind::Address:
      out << '(' << error.number() << ')';
      break;
    case ExchangeError::Kind::Schedule:
      out << '(';
      detail::write_quoted(out, error.context_text());
      out << ')';
      break;
    default:
      break;
  }
  return out;
}

std::string to_string(const ExchangeError& error) {
  return detail::debug_text(error);
}

}  // namespace corvex
