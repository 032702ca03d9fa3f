// The emulator: sparse tile memory; the benchmarks' phases moving exactly their data; data passed
// on within a step and from phase to phase; one planted fault of each kind, found where it is;
// and seeded random phases on which the emulator's data and verify_phase agree transfer by
// transfer.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "corvex/emulator.hpp"
#include "corvex/phase.hpp"
#include "corvex/timeline.hpp"
#include "emulation_model.hpp"
#include "phase_patterns.hpp"
#include "support.hpp"

namespace corvex {

void PrintTo(const EmulationFinding& finding, std::ostream* out) {
  *out << finding;
}
void PrintTo(const MemoryBlock& block, std::ostream* out) {
  *out << "{tile " << block.tile << ", " << hex_word(block.address) << ", "
       << ::testing::PrintToString(hex(block.words)) << "}";
}

namespace {

using model::fill_word;
using model::source_fill;

// ---- Tile memory -----------------------------------------------------------------------------

TEST(TileMemory, KeepsTheWordsWrittenAndRefusesWordsOutsideATile) {
  TileMemory memory;
  // Across the boundary of two pages (256 words each), then the word after, then one word over.
  ASSERT_TRUE(memory.write(3, 0x3F8, std::vector<Word>{1, 2, 3, 4}));
  ASSERT_TRUE(memory.write(MemoryBlock{3, 0x408, {5}}));
  ASSERT_TRUE(memory.write(3, 0x3FC, std::vector<Word>{7}));
  ASSERT_TRUE(memory.write(1, TILE_MEMORY_BYTES - 4, std::vector<Word>{9}));
  const std::vector<MemoryBlock> want = {{1, 0xFFFFC, {9}}, {3, 0x3F8, {1, 7, 3, 4, 5}}};
  EXPECT_EQ(memory.blocks(), want);
  EXPECT_EQ(memory.word_count(), 6u);
  EXPECT_EQ(memory.tiles(), (std::vector<std::uint16_t>{1, 3}));
  EXPECT_EQ(memory.read(3, 0x404), 4u);
  EXPECT_EQ(memory.read(3, 0x40C), std::nullopt);  // never written
  EXPECT_EQ(memory.read(3, 0x3FA), std::nullopt);  // not a word's address
  EXPECT_EQ(memory.read(2, 0x3F8), std::nullopt);
  EXPECT_EQ(memory.read(1, TILE_MEMORY_BYTES), std::nullopt);

  struct Refusal {
    std::uint32_t address;
    std::size_t words;
  };
  for (const Refusal& r : {Refusal{0x2, 1}, Refusal{0xFFFFC, 2}, Refusal{TILE_MEMORY_BYTES, 0},
                           Refusal{0xFFFFFFFC, 1}}) {
    EXPECT_EQ(memory.write(0, r.address, std::vector<Word>(r.words, 1)),
              refused(ExchangeError::address(r.address)));
  }
  EXPECT_EQ(memory.blocks(), want) << "a refused write wrote something";

  TileMemory copy = memory;
  ASSERT_TRUE(copy.write(3, 0x3F8, std::vector<Word>{8}));
  EXPECT_EQ(memory.read(3, 0x3F8), 1u);
  EXPECT_FALSE(copy == memory);
  ASSERT_TRUE(copy.write(3, 0x3F8, std::vector<Word>{1}));
  EXPECT_TRUE(copy == memory);
  const TileMemory moved = std::move(copy);
  EXPECT_TRUE(moved == memory);
}

// ---- Phases that move their data -------------------------------------------------------------

// The memory the transfers leave when each reads its source words from source_fill and none
// passes on what another brought: every receiver's destination holds its sender's source words,
// those of later steps over earlier ones, and nothing else changes.
TileMemory delivered(std::span<const Transfer> transfers, const ExchangePhase& phase) {
  TileMemory memory = source_fill(transfers);
  for (std::size_t s = 0; s < phase.steps.size(); ++s) {
    for (std::size_t j = 0; j < transfers.size(); ++j) {
      const Transfer& t = transfers[j];
      if (phase.placements[j].step != s) continue;
      std::vector<Word> words;
      for (std::uint32_t i = 0; i < t.count; ++i) {
        words.push_back(fill_word(t.sender, t.source_address + 4 * i));
      }
      for (const std::uint16_t r : t.receivers) {
        EXPECT_TRUE(memory.write(r, t.destination_address, words));
      }
    }
  }
  return memory;
}

// The phases of bench/phase_bench (the all-gather only in optimised builds, where it takes a
// second rather than a minute).
TEST(Emulator, TheBenchmarkPhasesMoveExactlyTheirData) {
  const Topology chip = Topology::c600();
  for (const patterns::Pattern& pattern : patterns::PATTERNS) {
#ifndef NDEBUG
    if (std::string_view{pattern.name} == "all_gather") continue;
#endif
    SCOPED_TRACE(pattern.name);
    const std::vector<Transfer> transfers = pattern.make();
    const auto phase = compile_phase(chip, transfers);
    ASSERT_TRUE(phase.has_value());
    ASSERT_TRUE(verify_phase(chip, transfers, *phase).empty());
    const Emulation emulation = emulate(chip, phase->steps, source_fill(transfers));
    EXPECT_TRUE(emulation.findings.empty()) << emulation.findings.front();
    EXPECT_TRUE(emulation.memory == delivered(transfers, *phase));
  }
}

// Rows planned by hand at chosen offsets, each tile's joined in the order they are added: for
// steps that a compiler would not make.
class HandStep {
 public:
  explicit HandStep(const Topology& topology) : topology_{topology} {}

  void add(std::uint16_t sender, std::vector<std::uint16_t> receivers, std::uint32_t count,
           std::uint32_t offset, std::uint32_t source, std::uint32_t destination) {
    MulticastPlan plan = *topology_.multicast(sender, receivers, count, offset);
    EXPECT_TRUE(patch_sender_address(plan.sender, source));
    EXPECT_TRUE(builders_[sender].append_scheduled_row(plan.sender));
    for (std::size_t i = 0; i < receivers.size(); ++i) {
      EXPECT_TRUE(patch_receiver_address(plan.receivers[i], destination));
      EXPECT_TRUE(builders_[receivers[i]].append_scheduled_row(plan.receivers[i]));
    }
  }

  PhaseStep finish() && {
    std::uint32_t horizon = 0;
    for (const auto& [tile, builder] : builders_)
      horizon = std::max(horizon, builder.event_cycles());
    PhaseStep step{horizon, {}, {}, {}};
    for (auto& [tile, builder] : builders_) {
      step.add_program(tile, *std::move(builder).finish(horizon));
    }
    return step;
  }

 private:
  const Topology& topology_;
  std::map<std::uint16_t, PlanProgramBuilder> builders_;
};

constexpr std::uint32_t SOURCE = 0x10000;
constexpr std::uint32_t WINDOW = 0x50000;

std::vector<Word> words_at(const TileMemory& memory, std::uint16_t tile, std::uint32_t address,
                           std::size_t count) {
  std::vector<Word> words;
  for (std::size_t i = 0; i < count; ++i) {
    words.push_back(memory.read(tile, address + 4 * static_cast<std::uint32_t>(i)).value_or(0));
  }
  return words;
}
std::vector<Word> fill_words(std::uint16_t tile, std::uint32_t address, std::size_t count) {
  std::vector<Word> words;
  for (std::size_t i = 0; i < count; ++i) {
    words.push_back(fill_word(tile, address + 4 * static_cast<std::uint32_t>(i)));
  }
  return words;
}

// Tile 11 receives 16 words from tile 10 and passes them on to tile 12 in the same step, once its
// receive row has ended.
TEST(Emulator, PassesDataOnWithinAStepAndFromPhaseToPhase) {
  const Topology chip = Topology::c600();
  TileMemory initial;
  ASSERT_TRUE(initial.write(10, SOURCE, fill_words(10, SOURCE, 16)));
  HandStep relay(chip);
  relay.add(10, {11}, 16, 0, SOURCE, WINDOW);
  relay.add(11, {12}, 16, 300, WINDOW, WINDOW + 0x100);
  const PhaseStep step = std::move(relay).finish();
  const Emulation emulation = emulate(chip, std::span(&step, 1), initial);
  EXPECT_TRUE(emulation.findings.empty()) << emulation.findings.front();
  EXPECT_EQ(hex(words_at(emulation.memory, 12, WINDOW + 0x100, 16)),
            hex(fill_words(10, SOURCE, 16)));

  // The same as two compiled phases run one after the other.
  const std::vector<Transfer> first = {{10, {11}, 16, SOURCE, WINDOW}};
  const std::vector<Transfer> second = {{11, {12}, 16, WINDOW, WINDOW + 0x100}};
  std::vector<ExchangePhase> phases = {*compile_phase(chip, first), *compile_phase(chip, second)};
  const Emulation run = emulate(chip, phases, initial);
  EXPECT_TRUE(run.findings.empty()) << run.findings.front();
  EXPECT_EQ(hex(words_at(run.memory, 12, WINDOW + 0x100, 16)), hex(fill_words(10, SOURCE, 16)));

  // Run alone, the second phase sends words that tile 11 never received.
  const Emulation alone = emulate(chip, std::span(phases).subspan(1), initial);
  ASSERT_EQ(alone.findings.size(), 1u);
  EXPECT_EQ(alone.findings[0].issue, EmulationIssue::unwritten_read);
  EXPECT_EQ(alone.findings[0].phase, 0u);
  EXPECT_EQ(to_string(alone.findings[0]).rfind("step 0, tile 11, word ", 0), 0u);
  // And a fault in the second phase of two is reported in phase 1.
  PhaseStep& late = phases[1].steps[0];
  const std::size_t program = static_cast<std::size_t>(
      std::find(late.tiles.begin(), late.tiles.end(), 12) - late.tiles.begin());
  const ProgramTimeline timeline = read_program(chip, late.program(program).words);
  const auto receive =
      std::find_if(timeline.events.begin(), timeline.events.end(),
                   [](const TimelineEvent& e) { return e.kind == EventKind::receive; });
  ASSERT_NE(receive, timeline.events.end());
  const std::size_t at =
      late.program_ends[program] - late.program(program).words.size() + receive->word;
  ASSERT_TRUE(set_instruction_advance(late.words[at], instruction_advance(late.words[at]) + 1));
  const Emulation faulty = emulate(chip, phases, initial);
  ASSERT_FALSE(faulty.findings.empty());
  EXPECT_EQ(faulty.findings[0].phase, 1u);
  EXPECT_EQ(to_string(faulty.findings[0]).rfind("phase 1, step 0, tile 11, word ", 0), 0u)
      << faulty.findings[0];
}

// ---- Planted faults --------------------------------------------------------------------------

// A phase of several steps (sixty transfers into tile 5) with a multicast and a pair of
// point-to-point transfers, each transfer writing words of its own, and faults planted in it.
class PlantedFault : public ::testing::Test {
 protected:
  void SetUp() override {
    transfers_ = {
        {0, {1, 90, 1286}, 20, SOURCE, WINDOW + 0x40},
        {1286, {0}, 200, SOURCE + 0x400, WINDOW + 0x800},
        {90, {91}, 3, SOURCE, WINDOW},
        {91, {90}, 3, SOURCE + 0x100, WINDOW + 0x100},
    };
    for (std::uint16_t s = 10; s < 70; ++s) {
      transfers_.push_back({s, {5}, 100, SOURCE, WINDOW + 400u * (s - 10u)});
    }
    phase_ = *compile_phase(chip_, transfers_);
    ASSERT_GT(phase_.steps.size(), 1u);
    memory_ = source_fill(transfers_);
    ASSERT_TRUE(emulate(chip_, phase_.steps, memory_).findings.empty());
  }

  // Where an event of a transfer lies: its step, tile and the index of its first word, and the
  // index of that word in the step's buffer.
  struct Place {
    std::size_t step;
    std::uint16_t tile;
    std::size_t word;
    std::size_t at;
  };
  // The send of transfer j, or its receive on `receiver`.
  Place place_of(std::size_t j, std::optional<std::uint16_t> receiver = std::nullopt) {
    const std::size_t s = phase_.placements[j].step;
    const PhaseStep& step = phase_.steps[s];
    const std::uint16_t tile = receiver.value_or(transfers_[j].sender);
    const std::size_t p = static_cast<std::size_t>(
        std::find(step.tiles.begin(), step.tiles.end(), tile) - step.tiles.begin());
    const TileProgram program = step.program(p);
    const std::size_t first = step.program_ends[p] - program.words.size();
    const ProgramTimeline& t = reader_.read_program(program.words);
    for (const TimelineEvent& e : t.events) {
      const bool match =
          receiver ? e.kind == EventKind::receive && e.sender == transfers_[j].sender
                   : e.kind == EventKind::send && e.start == phase_.placements[j].start_cycle;
      if (match) return {s, tile, e.word, first + e.word};
    }
    ADD_FAILURE() << "no such event of transfer " << j;
    return {s, tile, 0, first};
  }
  Word& word(const Place& place, std::size_t offset = 0) {
    return phase_.steps[place.step].words[place.at + offset];
  }

  std::vector<Transfer> transfers_;
  ExchangePhase phase_;
  TileMemory memory_;
  const Topology chip_ = Topology::c600();
  TimelineReader reader_{chip_};
};

// Each case plants its fault in a later step and says where the finding must be. (Faults that
// need two roles of one tile in one step are planted in steps built by hand, below.)
TEST_F(PlantedFault, EachKindIsFoundWhereItIs) {
  struct Found {
    std::size_t step;
    std::uint16_t tile;
    std::size_t word;
    EmulationIssue issue;
  };
  struct Case {
    const char* name;
    std::function<std::vector<Found>()> plant;
  };
  // One of the sixty transfers into tile 5 that lies in a later step.
  std::size_t late = 0;
  for (std::size_t j = 0; j < transfers_.size(); ++j) {
    if (phase_.placements[j].step > phase_.placements[late].step) late = j;
  }
  ASSERT_GT(phase_.placements[late].step, 0u);
  const Case cases[] = {
      {"a scalar word instead of a delay",
       [&] {
         Place opening = place_of(late);  // the delay right before the send
         --opening.word;
         --opening.at;
         EXPECT_TRUE(decode(word(opening)).as_delay());
         word(opening) = *encode_setzi_m(8, 1);
         return std::vector<Found>{
             {opening.step, opening.tile, opening.word, EmulationIssue::program}};
       }},
      {"a receive one cycle late",
       [&] {
         const Place receive = place_of(late, 5);
         EXPECT_TRUE(
             set_instruction_advance(word(receive), instruction_advance(word(receive)) + 1));
         const Place send = place_of(late);
         return std::vector<Found>{
             {receive.step, 5, receive.word, EmulationIssue::missed_receive},
             {send.step, send.tile, send.word, EmulationIssue::unreceived_send}};
       }},
      {"a receive window not enabled",
       [&] {
         const Place receive = place_of(late, 5);
         std::size_t pic = 1;
         while (!decode(word(receive, pic)).as_pic_delay()) ++pic;
         word(receive, pic) &= ~Word{0x14000};
         return std::vector<Found>{
             {receive.step, 5, receive.word + pic, EmulationIssue::no_destination}};
       }},
      {"a send past the end of tile memory",
       [&] {
         const Place send = place_of(late);
         PlanRow row{ROW_ENTRY_WORD, word(send), RETURN_WORD};
         EXPECT_TRUE(patch_sender_address(row, TILE_MEMORY_BYTES - 4 * 50));
         word(send) = row[1];
         EXPECT_TRUE(memory_.write(transfers_[late].sender, TILE_MEMORY_BYTES - 4 * 50,
                                   std::vector<Word>(50, 1)));
         return std::vector<Found>{
             {send.step, send.tile, send.word, EmulationIssue::outside_memory}};
       }},
      {"a send of words never written",
       [&] {
         const Place send = place_of(late);
         PlanRow row{ROW_ENTRY_WORD, word(send), RETURN_WORD};
         EXPECT_TRUE(patch_sender_address(row, 0x80000));
         word(send) = row[1];
         return std::vector<Found>{
             {send.step, send.tile, send.word, EmulationIssue::unwritten_read}};
       }},
  };
  const ExchangePhase intact = phase_;
  const TileMemory memory = memory_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    phase_ = intact;
    memory_ = memory;
    const std::vector<Found> want = c.plant();
    const Emulation emulation = emulate(chip_, phase_.steps, memory_);
    for (const Found& f : want) {
      EXPECT_TRUE(std::any_of(emulation.findings.begin(), emulation.findings.end(),
                              [&](const EmulationFinding& got) {
                                return got.step == f.step && got.tile == f.tile &&
                                       got.word == f.word && got.issue == f.issue &&
                                       !got.message.empty();
                              }))
          << "step " << f.step << ", tile " << f.tile << ", word " << f.word << " not in "
          << ::testing::PrintToString(emulation.findings);
    }
  }
}

// A tile that sends words before the receive that fills them has ended, in the same step: it
// sends what was there before. After a harmless first step, so the finding names step 1.
TEST(Emulator, ReadBeforeWriteAndOverlappingWritesInAStep) {
  const Topology chip = Topology::c600();
  HandStep harmless(chip);
  harmless.add(20, {21}, 4, 0, SOURCE, WINDOW + 0x1000);
  HandStep early(chip);
  early.add(11, {12}, 16, 0, WINDOW, WINDOW);           // 11 sends its window...
  early.add(10, {11}, 16, 100, SOURCE, WINDOW);         // ...and only then receives into it
  early.add(13, {11}, 16, 400, SOURCE, WINDOW + 0x20);  // over the second half of it
  const std::vector<PhaseStep> steps = {std::move(harmless).finish(), std::move(early).finish()};
  TileMemory initial;
  for (const std::uint16_t tile : std::vector<std::uint16_t>{10, 13, 20}) {
    ASSERT_TRUE(initial.write(tile, SOURCE, fill_words(tile, SOURCE, 16)));
  }
  ASSERT_TRUE(initial.write(11, WINDOW, std::vector<Word>(16, 0xAAAAAAAA)));
  const Emulation emulation = emulate(chip, steps, initial);

  TimelineReader reader(chip);
  const StepTimeline& t = reader.read_step(steps[1], 1);
  const TimelineEvent* send = nullptr;
  std::vector<const TimelineEvent*> receives;
  for (const TimelineEvent& e : t.events_of(1)) {  // tile 11
    if (e.kind == EventKind::send) send = &e;
    if (e.kind == EventKind::receive) receives.push_back(&e);
  }
  ASSERT_TRUE(send != nullptr);
  ASSERT_EQ(receives.size(), 2u);
  ASSERT_EQ(t.programs[1].tile, 11);
  const std::vector<std::tuple<std::size_t, std::uint16_t, std::size_t, EmulationIssue>> want = {
      {1, 11, send->word, EmulationIssue::read_before_write},
      {1, 11, receives[1]->word, EmulationIssue::overlapping_writes},
  };
  std::vector<std::tuple<std::size_t, std::uint16_t, std::size_t, EmulationIssue>> got;
  for (const EmulationFinding& f : emulation.findings)
    got.emplace_back(f.step, f.tile, f.word, f.issue);
  EXPECT_EQ(got, want) << ::testing::PrintToString(emulation.findings);
  // Tile 12 got what tile 11 held before; tile 11 holds tile 10's first half and tile 13's words,
  // whose row ended last, over the second half.
  EXPECT_EQ(hex(words_at(emulation.memory, 12, WINDOW, 16)),
            hex(std::vector<Word>(16, 0xAAAAAAAA)));
  std::vector<Word> held = fill_words(10, SOURCE, 8);
  for (const Word w : fill_words(13, SOURCE, 16)) held.push_back(w);
  EXPECT_EQ(hex(words_at(emulation.memory, 11, WINDOW, 24)), hex(held));
}

// Steps of random words, damaged compiled steps and random memory: the emulator reports what it
// finds, in order, and never reads or writes out of bounds.
TEST(Emulator, DamagedStepsAndRandomWordsNeverBreakIt) {
  const Topology chip = Topology::c600();
  std::vector<Transfer> transfers;
  for (std::uint16_t t = 0; t < 12; ++t) {
    transfers.push_back({t,
                         {static_cast<std::uint16_t>((t + 1) % 12), 700},
                         70u * t + 1,
                         TILE_MEMORY_BYTES - 4 * 70u * t - 4,
                         WINDOW + 0x400u * t});
  }
  const ExchangePhase intact = *compile_phase(chip, transfers);
  std::mt19937 random(11);
  const auto below = [&](std::size_t bound) { return static_cast<std::size_t>(random() % bound); };
  // Words a program may hold, and any word.
  const std::vector<Word> plausible = {ROW_ENTRY_WORD,
                                       RETURN_WORD,
                                       delay(3),
                                       delay_pic(40, 0, 0x15FFF),
                                       delay_xpic(5, 0, 0),
                                       delay_xpic(3, 0, 1600),
                                       send_off(4095, 3, 2047),
                                       *encode_send(63, 3, 0x3FFFF)};
  for (int round = 0; round < 200; ++round) {
    std::vector<PhaseStep> steps = intact.steps;
    if (round % 4 == 0) {
      PhaseStep random_step{static_cast<std::uint32_t>(random()), {}, {}, {}};
      for (std::size_t p = below(6); p > 0; --p) {
        std::vector<Word> words(below(40));
        for (Word& w : words) {
          w = below(2) == 0 ? plausible[below(plausible.size())] : static_cast<Word>(random());
        }
        random_step.add_program(static_cast<std::uint16_t>(below(1500)), words);
      }
      steps.push_back(std::move(random_step));
    }
    for (std::size_t damage = 0; damage < 1 + below(4); ++damage) {
      PhaseStep& step = steps[below(steps.size())];
      if (step.words.empty()) continue;
      Word& w = step.words[below(step.words.size())];
      w = below(2) == 0 ? w ^ (Word{1} << below(32)) : plausible[below(plausible.size())];
    }
    TileMemory memory;
    for (std::size_t b = below(4); b > 0; --b) {
      const auto address = static_cast<std::uint32_t>(4 * below(TILE_MEMORY_BYTES / 4));
      const std::vector<Word> words(
          std::min<std::size_t>(below(5000), (TILE_MEMORY_BYTES - address) / 4), 1);
      ASSERT_TRUE(memory.write(static_cast<std::uint16_t>(below(20)), address, words));
    }
    const Emulation emulation = emulate(chip, steps, memory);
    for (std::size_t i = 0; i < emulation.findings.size(); ++i) {
      const EmulationFinding& f = emulation.findings[i];
      EXPECT_FALSE(f.message.empty());
      EXPECT_LT(f.step, steps.size());
      if (i > 0) {
        const EmulationFinding& e = emulation.findings[i - 1];
        EXPECT_LE(std::tie(e.step, e.tile, e.word), std::tie(f.step, f.tile, f.word));
      }
    }
    EXPECT_GE(emulation.memory.word_count(), memory.word_count());
  }
}

// ---- Against the verifier --------------------------------------------------------------------

// What the memory says a transfer did: where its words landed, as (tile, destination) for each
// tile that holds all of them in a row.
using Landings = std::set<std::pair<std::uint16_t, std::uint32_t>>;

// Reads, from the final memory, which send each receive picked up: every word a tile holds that
// came from another tile names that tile and its source address, and so a transfer (each
// transfer has source words of its own) and the destination the receive wrote it to.
std::vector<Landings> landings_of(std::span<const Transfer> transfers, const TileMemory& memory) {
  std::map<std::pair<std::uint16_t, std::uint32_t>, std::size_t> transfer_of;  // by source word
  for (std::size_t j = 0; j < transfers.size(); ++j) {
    for (std::uint32_t i = 0; i < transfers[j].count; ++i) {
      transfer_of[{transfers[j].sender, transfers[j].source_address + 4 * i}] = j;
    }
  }
  std::vector<std::map<std::pair<std::uint16_t, std::uint32_t>, std::uint32_t>> words(
      transfers.size());
  for (const MemoryBlock& block : memory.blocks()) {
    for (std::uint32_t i = 0; i < block.words.size(); ++i) {
      const Word w = block.words[i];
      const auto found = transfer_of.find({model::tile_of(w), model::address_of(w)});
      if (found == transfer_of.end() || model::tile_of(w) == block.tile) continue;
      const Transfer& t = transfers[found->second];
      const std::uint32_t destination =
          block.address + 4 * i - (model::address_of(w) - t.source_address);
      ++words[found->second][{block.tile, destination}];
    }
  }
  std::vector<Landings> out(transfers.size());
  for (std::size_t j = 0; j < transfers.size(); ++j) {
    for (const auto& [where, n] : words[j]) {
      // A landing of fewer words than the transfer's still counts: it is not the transfer done.
      out[j].insert(n == transfers[j].count ? where : std::pair{where.first, ~where.second});
    }
  }
  return out;
}

// Seeded random phases, some with one fault planted: a transfer is delivered by the words (each
// receiver, and no other tile, holds all its words at its destination) exactly when verify_phase
// names it in no finding.
TEST(Emulator, AgreesWithTheVerifierOnSeededRandomPhases) {
  const Topology chip = Topology::c600();
  std::size_t faulty = 0;
  std::size_t undelivered = 0;
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const auto below = [&](std::uint32_t bound) {
      return static_cast<std::uint32_t>(random() % bound);
    };
    const std::uint32_t tiles = seed % 3 == 0 ? 1472 : 8 + below(100);
    std::vector<Transfer> transfers(1 + below(30));
    std::vector<std::uint32_t> next_source(1472, SOURCE);
    for (Transfer& t : transfers) {
      t.sender = static_cast<std::uint16_t>(below(tiles));
      const std::uint32_t fan_out = below(4) == 0 ? 1 + below(std::min(tiles - 1, 20u)) : 1;
      while (t.receivers.size() < fan_out) {
        const auto r = static_cast<std::uint16_t>(below(tiles));
        if (r != t.sender &&
            std::find(t.receivers.begin(), t.receivers.end(), r) == t.receivers.end()) {
          t.receivers.push_back(r);
        }
      }
      t.count = below(5) == 0 ? 1 + below(600) : 1 + below(60);
      t.source_address = next_source[t.sender];  // sources of their own
      t.destination_address = WINDOW;
      next_source[t.sender] += 4 * t.count;
    }
    patterns::separate_destinations(transfers, [](std::size_t) { return std::size_t{0}; });
    ExchangePhase phase = *compile_phase(chip, transfers);

    // Half the seeds plant a fault in one program.
    const std::uint32_t fault = seed % 2 == 0 ? 1 + below(5) : 0;
    if (fault != 0) {
      ++faulty;
      PhaseStep& step = phase.steps[below(static_cast<std::uint32_t>(phase.steps.size()))];
      std::vector<std::size_t> candidates;
      for (std::size_t i = 0; i < step.words.size(); ++i) {
        const Instruction in = decode(step.words[i]);
        const bool selects = in.as_xpic_delay() && in.as_xpic_delay()->source_physical < 1472;
        if ((fault <= 2 && selects) || (fault == 3 && in.as_pic_delay()) ||
            (fault >= 4 && in.kind == InstructionKind::send)) {
          candidates.push_back(i);
        }
      }
      ASSERT_FALSE(candidates.empty());
      Word& w = step.words[candidates[below(static_cast<std::uint32_t>(candidates.size()))]];
      PlanRow row{ROW_ENTRY_WORD, w, RETURN_WORD};
      switch (fault) {
        case 1:  // one cycle late
          ASSERT_TRUE(set_instruction_advance(w, instruction_advance(w) + 1));
          break;
        case 2:  // selects another tile
          w = delay_xpic(instruction_advance(w) - 1, 0,
                         *chip.physical(static_cast<std::uint16_t>(below(1472))));
          break;
        case 3:  // writes where nothing else does
          ASSERT_TRUE(patch_receiver_address(row, 0x57F00));
          w = row[1];
          break;
        case 4:  // reads where nothing was written
          ASSERT_TRUE(patch_sender_address(row, 0xF0000));
          w = row[1];
          break;
        default: {  // sends one word less
          const SendFields send = *decode(w).as_send();
          if (send.count > 1) {
            w = *encode_send(send.count - 2, send.direction, send.word_address);
          }
          break;
        }
      }
    }

    const std::vector<PhaseFinding> findings = verify_phase(chip, transfers, phase);
    const Emulation emulation = emulate(chip, phase.steps, source_fill(transfers));
    const std::vector<Landings> landings = landings_of(transfers, emulation.memory);
    for (std::size_t j = 0; j < transfers.size(); ++j) {
      Landings expected;
      for (const std::uint16_t r : transfers[j].receivers) {
        expected.insert({r, transfers[j].destination_address});
      }
      const std::string name = "transfer " + std::to_string(j) + ": ";
      const bool named = std::any_of(findings.begin(), findings.end(), [&](const PhaseFinding& f) {
        return f.message.rfind(name, 0) == 0;
      });
      EXPECT_EQ(landings[j] == expected, !named)
          << name << "verify_phase says " << ::testing::PrintToString(findings);
      undelivered += named;
    }
    if (fault == 0) {
      EXPECT_TRUE(findings.empty());
      EXPECT_TRUE(emulation.findings.empty()) << emulation.findings.front();
    }
  }
  // Most planted faults keep some transfer from being delivered.
  EXPECT_GT(faulty, 15u);
  EXPECT_GT(undelivered, faulty);
}

}  // namespace
}  // namespace corvex
