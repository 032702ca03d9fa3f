// Small operations shared by several checks.
#pragma once

#include <array>

#include "corvex/exchange.hpp"
#include "corvex/host_packets.hpp"
#include "corvex/instructions.hpp"

namespace corvex::tests {

// The byte address named by the base_word field of a send word.
std::uint32_t send_address(Word instruction);

// The largest event horizon among a multicast plan's sender row and receiver rows; a horizon
// that cannot be computed fails the check.
std::uint32_t plan_horizon(const MulticastPlan& plan);

// A host packet header as its two words, word0 first.
std::array<Word, 2> host_packet_words(const HostPacketHeader& header);

}  // namespace corvex::tests
