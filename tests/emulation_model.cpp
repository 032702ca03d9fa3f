// The model of a phase's effect on memory, from transfers and placements.
#include "emulation_model.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

namespace corvex::model {

namespace {

constexpr std::uint32_t MEMORY_WORDS = TILE_MEMORY_BYTES / 4;
constexpr unsigned ADDRESS_BITS = 18;

// A send or a receive of the model: the words it reads or writes, [from, to) as word addresses
// within tile memory, and its cycle: when a send is issued, when a receive row ends.
struct Role {
  std::size_t transfer;
  std::uint16_t tile;
  std::uint32_t from;
  std::uint32_t to;
  std::uint64_t cycle;
};

bool overlap(const Role& a, const Role& b) {
  return a.from < b.to && b.from < a.to;
}

// The role's words within tile memory; a hazard when some lie beyond it.
Role clipped(std::size_t j, std::uint16_t tile, std::uint32_t address, std::uint32_t count,
             std::uint64_t cycle, std::size_t step, std::vector<Hazard>& hazards) {
  // Converts the byte address to a word address and caps the end at MEMORY_WORDS, adding in 64
  // bits so that from + count cannot wrap. For example, from = MEMORY_WORDS - 10 with count 50
  // gives to = MEMORY_WORDS; since 10 < 50, an outside_memory hazard is recorded.
  const std::uint32_t from = address / 4;
  const auto to = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::uint64_t{from} + count, MEMORY_WORDS));
  if (to - from < count) hazards.push_back({step, tile, EmulationIssue::outside_memory});
  return {j, tile, from, to, cycle};
}

}  // namespace

Word fill_word(std::uint16_t tile, std::uint32_t address) {
  // Packs the tile above the word address. For example, tile 3 at byte 0x40 gives (3 << 18) | 16,
  // and address_of turns 16 back into 0x40.
  return static_cast<Word>(tile) << ADDRESS_BITS | address / 4;
}
std::uint16_t tile_of(Word word) {
  return static_cast<std::uint16_t>(word >> ADDRESS_BITS);
}
std::uint32_t address_of(Word word) {
  return (word & ((Word{1} << ADDRESS_BITS) - 1)) * 4;
}

TileMemory source_fill(std::span<const Transfer> transfers) {
  TileMemory memory;
  for (const Transfer& t : transfers) {
    std::vector<Word> words;
    // Stops at the end of tile memory so the write below is not refused. run() later reads the
    // missing words as 0.
    for (std::uint32_t i = 0; i < t.count && t.source_address + 4 * i < TILE_MEMORY_BYTES; ++i) {
      words.push_back(fill_word(t.sender, t.source_address + 4 * i));
    }
    EXPECT_TRUE(memory.write(t.sender, t.source_address, words).has_value());
  }
  return memory;
}

Run run(const Topology& topology, std::span<const Transfer> transfers, const ExchangePhase& phase,
        TileMemory memory) {
  // Memory carries over from step to step, so each step sees what earlier steps wrote.
  Run out{std::move(memory), {}};
  std::vector<Hazard>& hazards = out.hazards;
  for (std::size_t s = 0; s < phase.steps.size(); ++s) {
    std::vector<Role> sends;
    std::vector<std::vector<Role>> receives_of(topology.tile_count());
    for (std::size_t j = 0; j < transfers.size(); ++j) {
      const Transfer& t = transfers[j];
      const Placement& p = phase.placements[j];
      // Only transfers placed in this step take part in it.
      if (p.step != s) continue;
      sends.push_back(clipped(j, t.sender, t.source_address, t.count, p.start_cycle, s, hazards));
      for (std::size_t i = 0; i < t.receivers.size(); ++i) {
        const std::uint16_t r = t.receivers[i];
        // The row is the physical id shifted right by 6. For example, receive cycle 100, physical
        // 130 (row 2) and count 16 give an end of 100 + 58 + 4 + 16 = 178.
        const std::uint64_t row_end =
            std::uint64_t{p.receive_cycles[i]} + 58 + 2 * (*topology.physical(r) >> 6) + t.count;
        receives_of[r].push_back(
            clipped(j, r, t.destination_address, t.count, row_end, s, hazards));
      }
    }
    // Two receives of a tile writing one word: a sweep in the order of their first words.
    for (std::vector<Role>& receives : receives_of) {
      std::sort(receives.begin(), receives.end(),
                [](const Role& a, const Role& b) { return a.from < b.from; });
      // reach is the largest end seen so far. Because receives are sorted by first word, a later
      // receive that starts below reach overlaps an earlier one; for example, [0,16) then [8,24)
      // is flagged, while empty ranges are skipped.
      std::uint32_t reach = 0;
      for (std::size_t i = 0; i < receives.size(); ++i) {
        if (i > 0 && receives[i].from < reach && receives[i].from < receives[i].to) {
          hazards.push_back({s, receives[i].tile, EmulationIssue::overlapping_writes});
        }
        reach = std::max(reach, receives[i].to);
      }
      // Stable, so receives ending on the same cycle keep their address order. The write loop
      // follows this order, so the receive that ends last wins.
      std::stable_sort(receives.begin(), receives.end(),
                       [](const Role& a, const Role& b) { return a.cycle < b.cycle; });
    }
    // Sends in the order they are issued take their words.
    std::stable_sort(sends.begin(), sends.end(),
                     [](const Role& a, const Role& b) { return a.cycle < b.cycle; });
    // Indexed by transfer, so a receive finds the words its transfer's send took. The entry stays
    // empty while that send has not been handled yet.
    std::vector<std::vector<Word>> taken(transfers.size());
    for (const Role& send : sends) {
      std::vector<Word>& words = taken[send.transfer];
      // Marks which words had a value, either from memory or laid over by an ended receive.
      std::vector<bool> written(send.to - send.from, false);
      for (std::uint32_t w = send.from; w < send.to; ++w) {
        const std::optional<Word> word = out.memory.read(send.tile, 4 * w);
        words.push_back(word.value_or(0));
        written[w - send.from] = word.has_value();
      }
      // Receives are visited in the order they end, so a later overlapping receive overwrites an
      // earlier one's words.
      for (const Role& receive : receives_of[send.tile]) {  // in the order they end
        if (!overlap(send, receive)) continue;
        // The receive ends after this send is issued, so the send keeps the older words and the
        // hazard is recorded.
        if (receive.cycle > send.cycle) {
          hazards.push_back({s, send.tile, EmulationIssue::read_before_write});
          continue;
        }
        const std::vector<Word>& arrived = taken[receive.transfer];
        for (std::uint32_t w = std::max(send.from, receive.from);
             w < std::min(send.to, receive.to) && w - receive.from < arrived.size(); ++w) {
          words[w - send.from] = arrived[w - receive.from];
          written[w - send.from] = true;
        }
      }
      // Any word with no value is an unwritten read; it is still sent as 0.
      if (std::find(written.begin(), written.end(), false) != written.end()) {
        hazards.push_back({s, send.tile, EmulationIssue::unwritten_read});
      }
      // Pads a clipped send back to its full count.
      words.resize(transfers[send.transfer].count, 0);  // what lies past tile memory reads as 0
    }
    // Then every receive writes them.
    for (std::size_t tile = 0; tile < receives_of.size(); ++tile) {
      for (const Role& receive : receives_of[tile]) {
        const std::vector<Word>& words = taken[receive.transfer];
        // Limits the write to the receive's clipped range, so it never goes past tile memory.
        const std::size_t n = std::min<std::size_t>(words.size(), receive.to - receive.from);
        EXPECT_TRUE(out.memory
                        .write(static_cast<std::uint16_t>(tile), 4 * receive.from,
                               std::span(words).first(n))
                        .has_value());
      }
    }
  }
  // Sorted and de-duplicated, as Run promises.
  std::sort(hazards.begin(), hazards.end());
  hazards.erase(std::unique(hazards.begin(), hazards.end()), hazards.end());
  return out;
}

void expect_emulation_as_modelled(const Topology& topology, std::span<const Transfer> transfers,
                                  const ExchangePhase& phase) {
  // The model and the emulator both start from this same memory.
  const TileMemory initial = source_fill(transfers);
  const Run expected = run(topology, transfers, phase, initial);
  const Emulation emulation = emulate(topology, phase.steps, initial);
  std::vector<Hazard> found;
  // Keeps only step, tile and issue, dropping the phase and the word, to compare with the model's
  // hazards.
  for (const EmulationFinding& f : emulation.findings) found.push_back({f.step, f.tile, f.issue});
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  EXPECT_EQ(found.size(), expected.hazards.size())
      << "first finding: "
      << (emulation.findings.empty() ? std::string("none") : to_string(emulation.findings[0]));
  EXPECT_TRUE(found == expected.hazards) << "the findings are not the hazards of the transfers";
  // Comparing counts first gives a plainer message than a bare inequality.
  EXPECT_EQ(emulation.memory.word_count(), expected.memory.word_count());
  EXPECT_TRUE(emulation.memory == expected.memory) << "the final memories differ";
}

}  // namespace corvex::model
