// The registered checks. The runner orders them by name, so entries may stand in any order here.
#include "registry.hpp"

#include <array>

#include "checks/checks.hpp"

namespace corvex::tests {
namespace {

// Registers a check of corvex::tests under its qualified name, "tests::<name>".
#define CORVEX_REGISTER(name) \
  runner::Check {             \
    "tests::" #name, &name    \
  }

// The array's element type and its size, here 24 entries, are deduced from the initializers. The
// macro joins "tests::" with the stringized name by literal concatenation and takes the function's
// address, so an entry without a matching function in corvex::tests does not compile. Nothing here
// rejects duplicate names.
constexpr std::array checks{
    CORVEX_REGISTER(encodes_supervisor_send_fields),
    CORVEX_REGISTER(scalar_instruction_encoders_preserve_operands_and_reject_overflow),
    CORVEX_REGISTER(encoder_places_receive_then_send_on_one_event_timeline),
    CORVEX_REGISTER(c600_mapping_is_a_permutation),
    CORVEX_REGISTER(point_to_point_matches_cpp_oracle_vectors),
    CORVEX_REGISTER(multicast_matches_cpp_oracle_vectors),
    CORVEX_REGISTER(one_word_multicast_omits_zero_length_xpic_stage),
    CORVEX_REGISTER(single_receiver_uses_the_directional_send_route),
    CORVEX_REGISTER(event_horizon_tracks_transfer_size_and_route),
    CORVEX_REGISTER(validates_limits_and_patches_addresses),
    CORVEX_REGISTER(plan_offsets_extend_beyond_route_timing_fields),
    CORVEX_REGISTER(finalizes_point_receiver_for_direct_execution),
    CORVEX_REGISTER(normalizes_only_the_sender_address_field),
    CORVEX_REGISTER(host_packets_match_recovered_sdk_vectors),
    CORVEX_REGISTER(host_packets_validate_both_size_classes),
    CORVEX_REGISTER(host_transfer_planner_covers_unaligned_and_large_ranges),
    CORVEX_REGISTER(host_mux_uses_the_physical_tile_row_endpoint),
    CORVEX_REGISTER(host_to_tile_target_preserves_packet_and_request_addresses),
    CORVEX_REGISTER(groups_multi_packet_host_to_tile_as_one_stream_copy),
    CORVEX_REGISTER(host_command_read_encoder_preserves_recovered_packet_and_addresses),
    CORVEX_REGISTER(tile_to_host_target_preserves_packet_and_payload_addresses),
    CORVEX_REGISTER(tile_to_host_target_has_no_controller_xreq_or_sync_wrapper),
    CORVEX_REGISTER(groups_multi_packet_tile_to_host_payloads),
    CORVEX_REGISTER(target_operations_match_sdk_logical_tile_100_oracle),
};

#undef CORVEX_REGISTER

}  // namespace

// The span views a namespace-scope array with static storage duration, so it stays valid for the
// whole run and callers may keep it. select() in the runner copies the entries into a vector
// before sorting them.
std::span<const runner::Check> registry() {
  return checks;
}

}  // namespace corvex::tests
