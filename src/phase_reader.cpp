// Reads a compiled phase back for the verifier: every program's words through the decoder, on
// its tile's event timeline, into sends and receives, each receive linked to the send it picks
// up by route timing.
#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "corvex/disassembly.hpp"
#include "encoding.hpp"
#include "phase_reading.hpp"
#include "route_timing.hpp"

namespace corvex::phase_check {

namespace {

using K = InstructionKind;

// Operand positions, in the order operand_names() gives them for each kind.
constexpr std::size_t XPIC_A = 0;          // delay_xpic: a, b, c
constexpr std::size_t XPIC_C = 2;          // its c field selects the sending tile
constexpr std::size_t PIC_C = 2;           // delay_pic: a, b, c
constexpr std::size_t SEND_BASE_WORD = 2;  // send: count_minus_one, direction, base_word

// The byte address of a PIC delay's receive window word, 0 when the window is not enabled. The c
// field starts at bit 0, so the window's bits are the same in the field as in the word.
std::uint32_t window_address(std::int64_t c) noexcept {
  const auto bits = static_cast<Word>(c);
  if ((bits & encoding::RECEIVE_WINDOW_ENABLE) != encoding::RECEIVE_WINDOW_ENABLE) return 0;
  return encoding::RECEIVE_WINDOW_BASE + 4 * encoding::RECEIVE_WINDOW_WORD.get(bits);
}

// A receive read from a program, before it is linked to its send.
struct Receive {
  std::uint32_t program;  // the kth program read
  std::uint16_t sender;   // logical
  std::uint32_t word;     // its XPIC delay
  std::uint64_t cycle;    // its receive cycle
  std::uint32_t address;  // its destination, 0 without an enabled window
};

class Reader {
 public:
  Reader(const Topology& topology, std::span<const Transfer> transfers, const ExchangePhase& phase)
      : transfers_{transfers}, phase_{phase}, tile_count_{topology.tile_count()} {
    physical_.resize(tile_count_);
    routes_from_.resize(tile_count_);
    out_.logical_of.assign(std::size_t{1} << encoding::SOURCE_TILE.width, NONE);
    for (std::size_t tile = 0; tile < tile_count_; ++tile) {
      physical_[tile] = *topology.physical(static_cast<std::uint16_t>(tile));
      routes_from_[tile] = route::source_terms(physical_[tile]);
      out_.logical_of[physical_[tile]] = static_cast<std::uint32_t>(tile);
    }
    known_.fill(0);
    known_views_.fill(read_word(0));
  }

  Reading run() && {
    index_programs();
    std::size_t receives = 0;
    for (const Transfer& t : transfers_) receives += t.receivers.size();
    out_.sends.reserve(transfers_.size());
    out_.signatures.reserve(transfers_.size());
    out_.links.reserve(receives);
    out_.first_link.assign(out_.programs.size() + 1, 0);
    std::size_t k = 0;
    for (std::size_t step = 0; step < phase_.steps.size(); ++step) {
      const std::size_t first_send = out_.sends.size();
      const std::size_t first_program = k;
      receives_.clear();
      for (; k < out_.programs.size() && out_.programs[k].step == step; ++k) read_program(k);
      link_receives(first_program, k, first_send);
    }
    return std::move(out_);
  }

 private:
  void report(std::size_t step, std::uint16_t tile, std::size_t word, std::string message) {
    out_.findings.push_back({step, tile, word, std::move(message)});
  }

  bool on_chip(std::uint16_t tile) const { return tile < tile_count_; }

  TileProgram program(const ProgramRef& ref) const {
    return phase_.steps[ref.step].program(ref.index);
  }

  // Lists the programs to read, each step's in tile order, and reports missing, misplaced and
  // repeated ones. Only the first program of a tile in a step is read.
  void index_programs() {
    std::vector<bool> participates(tile_count_, false);
    for (const Transfer& t : transfers_) {
      if (on_chip(t.sender)) participates[t.sender] = true;
      for (const std::uint16_t r : t.receivers) {
        if (on_chip(r)) participates[r] = true;
      }
    }
    std::vector<std::uint16_t> participants;
    for (std::size_t tile = 0; tile < tile_count_; ++tile) {
      if (participates[tile]) participants.push_back(static_cast<std::uint16_t>(tile));
    }
    std::vector<ProgramRef>& programs = out_.programs;
    std::vector<std::size_t> present(tile_count_, 0);  // per tile: the step of its program, + 1
    for (std::size_t s = 0; s < phase_.steps.size(); ++s) {
      const PhaseStep& step = phase_.steps[s];
      if (!step.well_formed()) {
        report(s, 0, 0,
               "the step's " + std::to_string(step.program_ends.size()) + " program ends for " +
                   std::to_string(step.tiles.size()) + " programs do not divide its " +
                   std::to_string(step.words.size()) + " words");
      }
      const std::vector<std::uint16_t>& tiles = step.tiles;
      const std::size_t first = programs.size();
      for (std::size_t p = 0; p < tiles.size(); ++p) {
        const std::uint16_t tile = tiles[p];
        if (!on_chip(tile)) {
          report(s, tile, 0, "program for a tile that is not on the chip");
          continue;
        }
        if (p > 0 && tiles[p - 1] > tile) {
          report(s, tile, 0, "programs are not sorted by tile");
        }
        if (present[tile] == s + 1) {
          report(s, tile, 0, "second program for this tile");
          continue;
        }
        present[tile] = s + 1;
        programs.push_back({static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(p), tile});
      }
      const auto by_tile = [](const ProgramRef& a, const ProgramRef& b) { return a.tile < b.tile; };
      const auto step_programs = programs.begin() + static_cast<std::ptrdiff_t>(first);
      if (!std::is_sorted(step_programs, programs.end(), by_tile)) {
        std::sort(step_programs, programs.end(), by_tile);
      }
      for (const std::uint16_t tile : participants) {
        if (present[tile] != s + 1) {
          report(s, tile, 0, "takes part in the phase but has no program in this step");
        }
      }
    }
  }

  // Reads the kth program: its frame, words and horizon, its sends, and its receives (an XPIC
  // delay that selects a tile, followed by a PIC delay; the other XPIC delays are the later
  // stages of long receives), which are linked once the whole step is read.
  void read_program(std::size_t k) {
    const ProgramRef& ref = out_.programs[k];
    const std::size_t step = ref.step;
    const std::uint16_t tile = ref.tile;
    const std::span<const Word> words = program(ref).words;
    if (words.empty()) {
      report(step, tile, 0, "empty program");
      return;
    }
    if (words.front() != ROW_ENTRY_WORD) {
      report(step, tile, 0, "does not open with the row entry word");
    }
    std::uint64_t cycle = 0;
    std::size_t continuation = 0;
    bool open = false;  // a receive whose PIC delay is still to come
    Receive receive{};
    const auto close_without_pic = [&] {
      report(step, tile, receive.word,
             "receive from tile " + std::to_string(receive.sender) + " at cycle " +
                 std::to_string(receive.cycle) + " is not followed by a PIC delay");
      receives_.push_back(receive);
      open = false;
    };
    for (std::size_t i = 0; i < words.size(); ++i) {
      const WordView view = view_of(words[i]);
      switch (view.kind) {
        case WordKind::row_entry:
          if (i != 0) report(step, tile, i, "repeats the row entry word");
          break;
        case WordKind::ret:
          if (i + 1 != words.size()) report(step, tile, i, "return word before the end");
          break;
        case WordKind::send: {
          if (open) close_without_pic();
          std::uint32_t count = view.amount;
          if (i + 1 < words.size()) {
            const WordView next = view_of(words[i + 1]);
            if (next.kind == WordKind::send_off) {
              count += next.amount;
              continuation = i + 1;
            }
          }
          out_.sends.push_back({static_cast<std::uint32_t>(step), tile,
                                static_cast<std::uint32_t>(i), cycle, count, view.target});
          break;
        }
        case WordKind::send_off:
          if (i != continuation || i == 0) {
            report(step, tile, i, "send_off form without a send before it");
          }
          break;
        case WordKind::other:
          report(step, tile, i, "word " + hex(words[i]) + " has no place in a plan row");
          break;
        case WordKind::xpic:
          if (out_.logical_of[view.target] != NONE) {
            if (open) close_without_pic();
            open = true;
            receive = {static_cast<std::uint32_t>(k),
                       static_cast<std::uint16_t>(out_.logical_of[view.target]),
                       static_cast<std::uint32_t>(i), cycle + view.amount, 0};
          }
          break;
        case WordKind::pic:
          if (open) {
            receive.address = view.target;
            receives_.push_back(receive);
            open = false;
          } else {
            report(step, tile, i, "PIC delay without a receive before it");
          }
          break;
        case WordKind::delay:
          break;
      }
      cycle += view.advance;
    }
    if (open) close_without_pic();
    if (words.back() != RETURN_WORD) {
      report(step, tile, words.size() - 1, "does not close with the return word");
    }
    if (cycle != phase_.steps[step].horizon) {
      report(step, tile, words.size() - 1,
             "ends at cycle " + std::to_string(cycle) + ", the step's horizon is " +
                 std::to_string(phase_.steps[step].horizon));
    }
  }

  // Links the receives of programs [first, last), one step's, to the sends of that step, from
  // `first_send` on: the sender's send issued time_to_mux cycles before the receive cycle. Each
  // linked receive joins its send's signature.
  void link_receives(std::size_t first, std::size_t last, std::size_t first_send) {
    const auto by_key = [](const Send& a, const Send& b) {
      return std::tie(a.tile, a.cycle) < std::tie(b.tile, b.cycle);
    };
    const auto sends = out_.sends.begin() + static_cast<std::ptrdiff_t>(first_send);
    if (!std::is_sorted(sends, out_.sends.end(), by_key)) {
      std::stable_sort(sends, out_.sends.end(), by_key);
    }
    // Each tile's sends of the step: [first_send_of_[tile], first_send_of_[tile + 1]).
    first_send_of_.assign(tile_count_ + 1, 0);
    for (auto s = sends; s != out_.sends.end(); ++s) {
      out_.signatures.push_back({s->tile, s->count, s->address, 0, 0, 0});
      ++first_send_of_[s->tile + 1];
    }
    first_send_of_[0] = first_send;
    std::partial_sum(first_send_of_.begin(), first_send_of_.end(), first_send_of_.begin());
    std::size_t next = 0;  // into receives_, which are in program order
    for (std::size_t k = first; k < last; ++k) {
      for (; next < receives_.size() && receives_[next].program == k; ++next) {
        link(receives_[next]);
      }
      out_.first_link[k + 1] = out_.links.size();
    }
  }

  void link(const Receive& receive) {
    const ProgramRef& ref = out_.programs[receive.program];
    const std::int64_t issued =
        static_cast<std::int64_t>(receive.cycle) -
        route::mux_time_between(routes_from_[receive.sender], physical_[ref.tile]);
    const auto key = std::make_tuple(receive.sender, static_cast<std::uint64_t>(issued));
    const auto end = out_.sends.begin() +
                     static_cast<std::ptrdiff_t>(first_send_of_[receive.sender + std::size_t{1}]);
    const auto found =
        issued < 0
            ? end
            : std::lower_bound(
                  out_.sends.begin() + static_cast<std::ptrdiff_t>(first_send_of_[receive.sender]),
                  end, static_cast<std::uint64_t>(issued),
                  [](const Send& a, std::uint64_t cycle) { return a.cycle < cycle; });
    if (found == end || std::tie(found->tile, found->cycle) != key) {
      report(ref.step, ref.tile, receive.word,
             "receive from tile " + std::to_string(receive.sender) + " at cycle " +
                 std::to_string(receive.cycle) + " matches no send (one issued at cycle " +
                 std::to_string(issued) + ")");
      return;
    }
    const auto send = static_cast<std::uint32_t>(found - out_.sends.begin());
    out_.links.push_back({send, receive.word});
    Signature& sig = out_.signatures[send];
    sig.destination = sig.size == 0 || sig.destination == receive.address ? receive.address : MIXED;
    sig.receivers += mix(ref.tile);
    ++sig.size;
  }

  // Reads a word through a small memo of decoded words: a phase repeats few distinct words.
  WordView view_of(Word word) {
    const std::size_t slot = (word * 0x9E3779B1u) >> (32 - MEMO_BITS);
    if (known_[slot] != word) {
      known_[slot] = word;
      known_views_[slot] = read_word(word);
    }
    return known_views_[slot];
  }

  static constexpr unsigned MEMO_BITS = 11;

  std::span<const Transfer> transfers_;
  const ExchangePhase& phase_;
  std::size_t tile_count_;
  std::vector<std::uint16_t> physical_;                  // per logical tile
  std::vector<route::SourceTerms> routes_from_;          // per logical tile
  std::vector<Receive> receives_;                        // the step's, until they are linked
  std::vector<std::size_t> first_send_of_;               // per tile: its first send in the step
  std::array<Word, std::size_t{1} << MEMO_BITS> known_;  // the word each memo slot holds
  std::array<WordView, std::size_t{1} << MEMO_BITS> known_views_;
  Reading out_;
};

}  // namespace

WordView read_word(Word word) noexcept {
  const Instruction instruction = decode(word);
  const std::uint32_t advance = instruction.advance();
  const auto operand = [&](std::size_t i) {
    return static_cast<std::uint32_t>(instruction.operands[i]);
  };
  switch (instruction.kind) {
    case K::row_entry:
      return {WordKind::row_entry};
    case K::ret:
      return {WordKind::ret};
    case K::delay:
      return {WordKind::delay, advance};
    case K::delay_pic:
      return {WordKind::pic, advance, 0, window_address(instruction.operands[PIC_C])};
    case K::delay_xpic:
      return {WordKind::xpic, advance, operand(XPIC_A), operand(XPIC_C)};
    case K::send:
      return {WordKind::send, advance, advance, operand(SEND_BASE_WORD) * 4};
    case K::send_off:
      return {WordKind::send_off, advance, advance};
    default:
      // Scalar instructions, the sync words and raw words; a raw word may still advance the
      // timeline (a send_off-class word with bit 20 set).
      return {WordKind::other, advance};
  }
}

std::string hex(std::uint64_t value) {
  std::ostringstream out;
  out << "0x" << std::hex << std::uppercase << value;
  return std::move(out).str();
}

Reading read_phase(const Topology& topology, std::span<const Transfer> transfers,
                   const ExchangePhase& phase) {
  return Reader(topology, transfers, phase).run();
}

}  // namespace corvex::phase_check
