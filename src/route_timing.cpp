// Route timing between physical tiles: route_displacement, direction, time_to_mux and
// validate_count, over the terms that route_timing.hpp defines for the planners.
#include "route_timing.hpp"

#include "corvex/exchange.hpp"

namespace corvex {

std::int32_t route_displacement(std::uint32_t source, std::uint32_t destination) {
  return route::displacement_between(route::source_terms(source), destination);
}

std::uint32_t direction(std::uint32_t source, std::uint32_t destination) {
  return route::direction_between(route::source_terms(source), destination);
}

std::int32_t time_to_mux(std::uint32_t source, std::uint32_t destination) {
  return route::mux_time_between(route::source_terms(source), destination);
}

Status validate_count(std::uint32_t count) {
  return route::check_count(count);
}

}  // namespace corvex
