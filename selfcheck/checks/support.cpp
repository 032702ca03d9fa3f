// Small operations shared by several checks.
#include "checks/support.hpp"

namespace corvex::tests {

std::uint32_t send_address(Word instruction) {
  return ((instruction & 0x1FFFF8u) >> 3) * 4;
}

std::array<Word, 2> host_packet_words(const HostPacketHeader& header) {
  return {header.word0, header.word1};
}

}  // namespace corvex::tests
