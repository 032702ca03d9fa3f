// decode() is exact for every word: encode(decode(w)) == w and decode(w).advance() ==
// instruction_advance(w). With --all-words every one of the 2^32 words is checked, split over all
// cores (the Release registration); without it a seeded sample of a few million words that
// includes every class boundary.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <random>
#include <string_view>
#include <thread>
#include <vector>

#include "corvex/disassembly.hpp"
#include "corvex/instructions.hpp"

namespace corvex {
namespace {

bool all_words = false;

bool exact(Word word) {
  const Instruction instruction = decode(word);
  const Result<Word> encoded = encode(instruction);
  return encoded.has_value() && *encoded == word &&
         instruction.advance() == instruction_advance(word);
}

// The failures among some words: how many, and the smallest.
struct Tally {
  std::uint64_t failures = 0;
  Word first = 0;

  void add(Word word) {
    if (failures++ == 0 || word < first) first = word;
  }
  void add(const Tally& other) {
    if (other.failures == 0) return;
    add(other.first);
    failures += other.failures - 1;
  }
};

void report(const Tally& tally, std::uint64_t checked) {
  EXPECT_EQ(tally.failures, 0u) << "of " << checked << " words; the smallest is 0x" << std::hex
                                << tally.first << ", decoded as `" << format(tally.first)
                                << "`, encoded back as "
                                << (encode(decode(tally.first)) ? "another word" : "an error");
}

TEST(DisassemblyExhaustive, EveryWordOrASample) {
  if (all_words) {
    // Blocks of 2^24 words, taken in turn by each thread.
    constexpr std::uint64_t BLOCK = std::uint64_t{1} << 24;
    constexpr std::uint64_t BLOCKS = (std::uint64_t{1} << 32) / BLOCK;
    std::atomic<std::uint64_t> next{0};
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<Tally> tallies(threads);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        for (std::uint64_t block; (block = next.fetch_add(1)) < BLOCKS;) {
          const std::uint64_t first = block * BLOCK;
          for (std::uint64_t w = first; w < first + BLOCK; ++w) {
            if (!exact(static_cast<Word>(w))) tallies[t].add(static_cast<Word>(w));
          }
        }
      });
    }
    for (std::thread& worker : workers) worker.join();
    Tally total;
    for (const Tally& tally : tallies) total.add(tally);
    report(total, std::uint64_t{1} << 32);
    return;
  }

  std::vector<Word> sample;
  // Each word class, written out from the instruction tables as its fixed bits and the mask of
  // those bits: its lowest and highest word, their neighbours, every operand bit alone and every
  // fixed bit flipped.
  const std::pair<Word, Word> classes[] = {
      {0x43000000, 0xFF0FFFFF}, {0x19000000, 0xFF000000}, {0x43008000, 0xFF0FFF00},
      {0x01000000, 0xFF000000}, {0x4F000000, 0xFF000000}, {0x22000000, 0xFF000000},
      {0x42000000, 0xFF00F000}, {0x13000000, 0xFF080000}, {0x18000000, 0xFF080000},
      {0x40A00000, 0xFFF80000}, {0x60000000, 0xFC000000}, {0x64000000, 0xFC000000},
      {0x78000000, 0xF8000000}, {0x70000000, 0xF8100000}, {0x41800003, 0xFFFFFFFF},
      {0x41800007, 0xFFFFFFFF}, {0x4180000F, 0xFFFFFFFF}, {0x41800000, 0xFFFFFFFF},
      {0x43A00000, 0xFFFFFFFF},
  };
  for (const auto& [bits, mask] : classes) {
    const Word highest = bits | ~mask;
    for (const Word word : {bits, highest}) {
      sample.insert(sample.end(), {word - 1, word, word + 1});
    }
    for (unsigned bit = 0; bit < 32; ++bit) {
      const Word one = Word{1} << bit;
      sample.push_back(bits ^ one);
      sample.push_back(highest ^ one);
    }
  }
  // Every combination of the top 20 bits, with the low 12 bits at a few patterns.
  for (Word high = 0; high < (Word{1} << 20); ++high) {
    for (const Word low : {0x000u, 0x001u, 0x800u, 0xFFFu}) sample.push_back(high << 12 | low);
  }
  std::mt19937 random(20240611);
  for (int i = 0; i < 1'000'000; ++i) sample.push_back(static_cast<Word>(random()));

  Tally tally;
  for (const Word word : sample) {
    if (!exact(word)) tally.add(word);
  }
  report(tally, sample.size());
}

}  // namespace
}  // namespace corvex

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--all-words") corvex::all_words = true;
  }
  return RUN_ALL_TESTS();
}
