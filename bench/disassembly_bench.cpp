// Throughput of reading words back: decode, format, listings and assemble, in words or lines per
// second, over the words of real plans and host programs and over uniformly random words. A
// plain copy of the same words is the baseline, so the figures read as ratios within one run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "corvex/corvex.hpp"

namespace {

using corvex::Word;

// Rows of point-to-point and multicast plans over a spread of tiles and counts, and host
// programs: the words people read.
std::vector<Word> program_words() {
  const corvex::Topology chip = corvex::Topology::c600();
  std::vector<Word> words;
  // Sixteen senders, 0, 97, ..., 1455, each with five counts, so at most 80 point-to-point and 80
  // multicast plans feed the list; a plan that fails is simply left out.
  for (std::uint16_t sender = 0; sender < 1472; sender += 97) {
    for (std::uint32_t count : {1u, 3u, 52u, 70u, 4148u}) {
      // The receiver is a fixed function of the sender, e.g. sender 97 gives (679 + 301) % 1472 =
      // 980; a sender that would map onto itself is skipped for that count.
      const auto receiver = static_cast<std::uint16_t>((sender * 7 + 301) % 1472);
      if (receiver == sender) continue;
      if (const auto plan = chip.point_to_point(sender, receiver, count)) {
        words.insert(words.end(), plan->sender.begin(), plan->sender.end());
        words.insert(words.end(), plan->receiver.begin(), plan->receiver.end());
      }
      // The second receiver is five tiles past the first, wrapping at 1472, e.g. receiver 1470
      // gives 3.
      const std::uint16_t receivers[] = {receiver,
                                         static_cast<std::uint16_t>((receiver + 5) % 1472)};
      if (const auto plan = chip.multicast(sender, receivers, count, 0)) {
        words.insert(words.end(), plan->sender.begin(), plan->sender.end());
        for (const auto& row : plan->receivers) words.insert(words.end(), row.begin(), row.end());
      }
    }
    // This sits in the sender loop with the same arguments every time, so when it assembles its
    // instructions and packet words are appended once per sender, sixteen times in all.
    if (const auto program =
            corvex::assemble_tile_to_host_target_program(2, 0x52000, 64, 2048, 0x50160, 0x501A0)) {
      words.insert(words.end(), program->instructions.begin(), program->instructions.end());
      words.insert(words.end(), program->packet_words.begin(), program->packet_words.end());
    }
  }
  return words;
}

std::vector<Word> random_words() {
  // A fixed seed gives every run and every benchmark the same 4096 words.
  std::mt19937 random(20240611);
  std::vector<Word> words(4096);
  for (Word& word : words) word = static_cast<Word>(random());
  return words;
}

// Both sets are built once, on first use, and shared by all benchmarks; argument 0 selects the
// program words and any other value the random ones.
const std::vector<Word>& words_of(const benchmark::State& state) {
  static const std::vector<Word> program = program_words();
  static const std::vector<Word> random = random_words();
  return state.range(0) == 0 ? program : random;
}

void label(benchmark::State& state, std::size_t items) {
  // Items are iterations times words (or lines) per pass, so the reported rate is per word and can
  // be set against the copy baseline's.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(items));
  state.SetLabel(state.range(0) == 0 ? "program words" : "random words");
}

void BM_CopyBaseline(benchmark::State& state) {
  const std::vector<Word>& words = words_of(state);
  // Allocated before the timed loop, so only the copying is timed.
  std::vector<Word> copy(words.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < words.size(); ++i) {
      copy[i] = words[i];
      // Each copied word is kept observable, so the loop costs one step per word rather than being
      // folded away.
      benchmark::DoNotOptimize(copy[i]);
    }
  }
  label(state, words.size());
}

void BM_Decode(benchmark::State& state) {
  const std::vector<Word>& words = words_of(state);
  for (auto _ : state) {
    for (const Word word : words) {
      const corvex::Instruction instruction = corvex::decode(word);
      benchmark::DoNotOptimize(instruction);
    }
  }
  label(state, words.size());
}

void BM_Format(benchmark::State& state) {
  const std::vector<Word>& words = words_of(state);
  for (auto _ : state) {
    for (const Word word : words) {
      // Each word yields a fresh string, so the allocation is part of the timed cost.
      std::string text = corvex::format(word);
      benchmark::DoNotOptimize(text.data());
    }
  }
  label(state, words.size());
}

void BM_FormatListing(benchmark::State& state) {
  const std::vector<Word>& words = words_of(state);
  for (auto _ : state) {
    // One call formats the whole list; the rate is still counted in words.
    std::string listing = corvex::format_listing(words);
    benchmark::DoNotOptimize(listing.data());
  }
  label(state, words.size());
}

std::string joined_lines(const std::vector<Word>& words) {
  std::string text;
  // One formatted word per line, each ending in a newline.
  for (const Word word : words) text += corvex::format(word) + '\n';
  return text;
}

void assemble_text(benchmark::State& state, const std::string& text, std::size_t lines) {
  // A probe outside the loop: text that does not assemble skips the benchmark instead of timing
  // the error path.
  if (!corvex::assemble(text)) {
    state.SkipWithError("the text does not assemble");
    return;
  }
  for (auto _ : state) {
    auto words = corvex::assemble(text);
    benchmark::DoNotOptimize(words);
  }
  label(state, lines);
}

void BM_Assemble(benchmark::State& state) {
  const std::vector<Word>& words = words_of(state);
  // The text is built before timing, and each word gave one line, so the line count is the word
  // count.
  assemble_text(state, joined_lines(words), words.size());
}

void BM_AssembleListing(benchmark::State& state) {
  const std::vector<Word>& words = words_of(state);
  assemble_text(state, corvex::format_listing(words), words.size());
}

// Every benchmark runs on both word sets: 0 for program words, 1 for random ones.
BENCHMARK(BM_CopyBaseline)->Arg(0)->Arg(1);
BENCHMARK(BM_Decode)->Arg(0)->Arg(1);
BENCHMARK(BM_Format)->Arg(0)->Arg(1);
BENCHMARK(BM_FormatListing)->Arg(0)->Arg(1);
BENCHMARK(BM_Assemble)->Arg(0)->Arg(1);
BENCHMARK(BM_AssembleListing)->Arg(0)->Arg(1);

}  // namespace
