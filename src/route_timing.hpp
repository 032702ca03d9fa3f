// Route timing between physical tiles as the planners use it: the terms of a source and of a
// destination, the displacement, direction and multiplexer time they give, and the table of route
// times from one source. Internal to the library.
//
// A physical tile number reads row (bits 6-10), column group (bits 2-5) and position (bits 0-1).
// Column groups 0-7 are columns 0-7 of one half of the chip; groups 8-15 are columns 7-0 of the
// other half.
//
// A route splits into terms of the source alone, terms of the destination alone, and two terms
// that join them:
//   route_displacement(s, d) = K(d) - M(s)
//   time_to_mux(s, d)        = A(s) + B(d) - 2 * row(d) + turn(s, same half) + |K(d) - M(s)|
// where
//   K(d) = 6 * column(d) + slot(d)                     the destination's slot on the fabric
//   M(s) = 6 * (column(s) + (half(s) XOR bit 0 of s))   the source's multiplexer
//   A(s) = 8 * half(s) + 4 * column(s) + 2 * row(s) - 31
//   B(d) = -group(d) - 4 * column(d)
//   turn = low(s) + 1 in the same half, else 16 - low(s), with low(s) = group(s) AND 7.
// A and B gather the crossing of the fabric (8 * half(s) + 3 - group(d)), the four cycles per
// column at either end and the constant -34; the row terms are the two cycles per row between
// the tiles. Apart from its row, a destination's terms depend only on its bits 0-5 (column group
// and position), so they come from a table of 64 entries built at compile time.
//
// Everything here is inline, so the planners compile it as their own code.
#pragma once

#include <array>
#include <cstdint>

#include "corvex/error.hpp"
#include "encoding.hpp"
#include "fail.hpp"

namespace corvex::route {

constexpr std::uint32_t column_group(std::uint32_t tile) noexcept {
  return (tile >> 2) & 15;
}
constexpr std::uint32_t half(std::uint32_t tile) noexcept {
  return column_group(tile) >> 3;
}
constexpr std::uint32_t column(std::uint32_t tile) noexcept {
  const std::uint32_t group = column_group(tile);
  return group <= 7 ? group : group ^ 15;
}
constexpr std::uint32_t tile_row(std::uint32_t tile) noexcept {
  return (tile >> 6) & 31;
}

// Bits 0-5 of a tile number: its column group and its position in the group.
inline constexpr std::uint32_t PLACE_BITS = 63;

// The terms of a destination that do not depend on its row.
struct DestinationTerms {
  std::int32_t slot_position;  // K(d)
  std::int32_t fixed;          // B(d)
  std::uint32_t half;
};

constexpr DestinationTerms destination_terms_of(std::uint32_t place) noexcept {
  // The slot within the destination's group of four. For lanes 0 and 1 the lane is bit 0, so
  // every lane asks the same question: does the destination's half equal its bit 0?
  const bool upper_lanes = (place & 2) != 0;
  const bool half_matches = half(place) == (place & 1);
  const std::int32_t slot = half_matches ? (upper_lanes ? 2 : 1) : (upper_lanes ? 4 : 5);
  const auto destination_column = static_cast<std::int32_t>(column(place));
  return {destination_column * 6 + slot,
          -static_cast<std::int32_t>(column_group(place)) - destination_column * 4, half(place)};
}

inline constexpr std::array<DestinationTerms, PLACE_BITS + 1> DESTINATION_TERMS = [] {
  std::array<DestinationTerms, PLACE_BITS + 1> table{};
  for (std::uint32_t place = 0; place <= PLACE_BITS; ++place) {
    table[place] = destination_terms_of(place);
  }
  return table;
}();

struct SourceTerms {
  std::int32_t multiplexer;  // M(s)
  std::uint32_t half;
  std::int32_t same_half;   // A(s) + turn for a destination in the source's half
  std::int32_t other_half;  // A(s) + turn for a destination in the other half
};

constexpr SourceTerms source_terms(std::uint32_t source) noexcept {
  const auto source_column = static_cast<std::int32_t>(column(source));
  const auto low = static_cast<std::int32_t>((source >> 2) & 7);
  const std::int32_t fixed = 8 * static_cast<std::int32_t>(half(source)) + 4 * source_column +
                             2 * static_cast<std::int32_t>(tile_row(source)) - 31;
  // The source's multiplexer sits one column further on when its half and bit 0 differ.
  const auto multiplexer_column =
      source_column + static_cast<std::int32_t>(half(source) ^ (source & 1));
  return {multiplexer_column * 6, half(source), fixed + low + 1, fixed + 16 - low};
}

constexpr std::int32_t displacement_between(const SourceTerms& source,
                                            std::uint32_t destination) noexcept {
  return DESTINATION_TERMS[destination & PLACE_BITS].slot_position - source.multiplexer;
}

constexpr std::uint32_t direction_between(const SourceTerms& source,
                                          std::uint32_t destination) noexcept {
  return displacement_between(source, destination) > 0 ? 1 : 2;
}

constexpr std::int32_t mux_time_between(const SourceTerms& source,
                                        std::uint32_t destination) noexcept {
  const DestinationTerms& terms = DESTINATION_TERMS[destination & PLACE_BITS];
  const std::int32_t displacement = terms.slot_position - source.multiplexer;
  const std::int32_t distance = displacement < 0 ? -displacement : displacement;
  const std::int32_t fixed = terms.half == source.half ? source.same_half : source.other_half;
  return fixed + terms.fixed + distance - 2 * static_cast<std::int32_t>(tile_row(destination));
}

// Route timing reads bits 0-10 of a tile number: 2048 tile numbers to tell apart.
inline constexpr std::uint32_t ROUTED_BITS = 0x7FF;

// The route times from one source to every tile number, indexed by bits 0-10. A planner that
// routes one source to many receivers builds it once and then reads one entry per receiver.
using RouteTimes = std::array<std::int16_t, ROUTED_BITS + 1>;

inline RouteTimes route_times_from(const SourceTerms& source) noexcept {
  // Only the row term differs between tiles with the same bits 0-5, so the times to row 0
  // give all others: two cycles less per row. Every time lies in -96..130, so 16 bits hold it.
  std::array<std::int16_t, PLACE_BITS + 1> first_row;
  for (std::uint32_t place = 0; place <= PLACE_BITS; ++place) {
    first_row[place] = static_cast<std::int16_t>(mux_time_between(source, place));
  }
  RouteTimes times;
  for (std::uint32_t row = 0; row <= ROUTED_BITS >> 6; ++row) {
    const auto row_cycles = static_cast<std::int32_t>(2 * row);
    for (std::uint32_t place = 0; place <= PLACE_BITS; ++place) {
      times[row * 64 + place] = static_cast<std::int16_t>(first_row[place] - row_cycles);
    }
  }
  return times;
}

// The largest word count of a transfer: the receiver's second XPIC stage carries count - 53 in
// its 12-bit field.
inline constexpr std::uint32_t MAX_COUNT = 53 + encoding::XPIC_A.max();

// validate_count, inline for the planners.
inline Status check_count(std::uint32_t count) noexcept {
  if (count == 0 || count > MAX_COUNT) return detail::fail(ExchangeError::count(count));
  return {};
}

}  // namespace corvex::route
