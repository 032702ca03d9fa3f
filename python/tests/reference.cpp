// The C++ results that the module's tests compare with: one line per call, the call as written
// (C++ that is also Python, with the helpers of reference_calls.py), a tab, and what it gives as
// text: words in hex, values as their debug text, a refusal as '!' and the error's debug text.
#include <array>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "corvex/corvex.hpp"
#include "phase_patterns.hpp"

namespace {

using namespace corvex;

// ---- Showing values, as reference_calls.show does ------------------------------------------

std::string escaped(std::string_view text) {
  // Newlines and backslashes become two-character escapes so each result stays on its own line of
  // the tab-separated output; for example, text holding a newline between a and b prints as a,
  // backslash, n, b.
  std::string out;
  for (const char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out;
}

// Words print as zero-padded 8-digit hex, comma-separated; for example, words 1 and 2 print as
// [0x00000001, 0x00000002]. The 16-byte buffer holds the longest piece, ", 0x" plus eight digits
// plus the terminator.
std::string show_words(std::span<const Word> words) {
  std::string out = "[";
  char hex[16];
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::snprintf(hex, sizeof hex, "%s0x%08x", i == 0 ? "" : ", ", words[i]);
    out += hex;
  }
  return out + "]";
}

// The CRC-32 of words as little-endian bytes, as Python's zlib.crc32 gives it.
std::uint32_t crc32(std::span<const Word> words, std::uint32_t crc = 0) {
  // Inverting on entry undoes the final inversion of an earlier result, so crc32(b, crc32(a))
  // equals the CRC of a followed by b; this is how placements and memory blocks are chained below.
  crc = ~crc;
  for (const Word word : words) {
    // Bytes are taken lowest first, which is each word's little-endian layout.
    for (int byte = 0; byte < 4; ++byte) {
      crc ^= (word >> (8 * byte)) & 0xFF;
      // `0u - (crc & 1u)` is all ones when the low bit is set and zero otherwise, so the
      // polynomial is XORed in only after shifting out a 1 bit, with no branch.
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
  }
  return ~crc;
}

// These declarations come before the non-template overloads because several of those overloads
// (Emulation, ProgramTimeline) call show on vectors defined further down; the templates must be
// visible at that point.
template <class T>
std::string show(const T& value);
template <class A, class B>
std::string show(const std::pair<A, B>& pair);
template <class T>
std::string show(const std::optional<T>& value);
template <class T>
std::string show(const std::vector<T>& values);
template <class T>
std::string show(std::span<const T> values);
template <class T, class E>
std::string show(const std::expected<T, E>& result);

// Spelled as Python prints booleans, so the lines match what the tests compare against.
std::string show(bool value) {
  return value ? "True" : "False";
}
std::string show(const std::string& text) {
  return escaped(text);
}
std::string show(std::string_view text) {
  return escaped(text);
}
std::string show(const std::vector<Word>& words) {
  return show_words(words);
}
// A PlanRow is shown as its words, through the span conversion show_words takes.
std::string show(const PlanRow& row) {
  return show_words(row);
}
// Plain data words print as "word" rather than through mnemonic; operands print as decimal, for
// example send[1, 3, 82041].
std::string show(const Instruction& instruction) {
  std::string out =
      std::string(instruction.kind == InstructionKind::word ? "word" : mnemonic(instruction.kind)) +
      "[";
  for (std::size_t i = 0; i < instruction.operands.size(); ++i) {
    out += (i == 0 ? "" : ", ") + std::to_string(instruction.operands[i]);
  }
  return out + "]";
}
std::string show(const ExchangePhase& phase) {
  // Each step's words are reduced to a count and a CRC, so a phase fits on one line while any
  // change to a word still changes the output.
  std::string out = "phase(steps=" + std::to_string(phase.steps.size()) +
                    ", total=" + std::to_string(phase.total_cycles) +
                    ", bounds=" + std::to_string(phase.lower_bound_cycles) + "/" +
                    std::to_string(phase.structural_bound_cycles);
  for (const PhaseStep& step : phase.steps) {
    out += ", step(horizon=" + std::to_string(step.horizon) +
           ", programs=" + std::to_string(step.program_count()) +
           ", words=" + std::to_string(step.words.size()) +
           ", crc=" + std::to_string(crc32(step.words)) + ")";
  }
  std::uint32_t placements = 0;
  for (const Placement& p : phase.placements) {
    const std::array<Word, 2> head{static_cast<Word>(p.step), p.start_cycle};
    // Each placement contributes its step and start cycle, then its receive cycles, chained onto
    // the running CRC, so the order of placements matters as well as their contents.
    placements = crc32(p.receive_cycles, crc32(head, placements));
  }
  return out + ", placements=" + std::to_string(placements) + ")";
}
std::string show(const TileMemory& memory) {
  std::uint32_t crc = 0;
  // The CRC covers each block's tile and address before its words, so the same words written at
  // another address or on another tile give a different value.
  for (const MemoryBlock& block : memory.blocks()) {
    const std::array<Word, 2> head{block.tile, block.address};
    crc = crc32(block.words, crc32(head, crc));
  }
  return "memory(words=" + std::to_string(memory.word_count()) + ", crc=" + std::to_string(crc) +
         ")";
}
std::string show(const CollectivePlan& plan) {
  std::size_t transfers = 0;
  // The transfers are summed over every phase of the plan.
  for (const std::vector<Transfer>& phase : plan.phases) transfers += phase.size();
  return "plan(" + to_string(plan.algorithm) + ", '" + plan.shape +
         "', phases=" + std::to_string(plan.phases.size()) +
         ", transfers=" + std::to_string(transfers) +
         ", at_least=" + std::to_string(plan.cycles_at_least) +
         ", scratch=" + std::to_string(plan.scratch_bytes) + ")";
}
std::string show(const CollectiveProgram& program) {
  std::string out = "collective(" + to_string(program.algorithm) + ", '" + program.shape +
                    "', total=" + std::to_string(program.total_cycles) +
                    ", bound=" + std::to_string(program.lower_bound_cycles) +
                    ", words=" + std::to_string(program.program_words()) +
                    ", candidates=" + std::to_string(program.candidates.size());
  // Each phase is shown in full through the ExchangePhase overload, after the program's own
  // totals.
  for (const CollectivePhase& phase : program.phases) out += ", " + show(phase.phase);
  return out + ")";
}
std::string show(const Emulation& emulation) {
  return "emulation(" + show(emulation.memory) + ", findings=" + show(emulation.findings) + ")";
}
std::string show(const TimelineEvent& e) {
  // Names are looked up by the kind's numeric value, so this table must list them in EventKind's
  // own order.
  static constexpr const char* KINDS[] = {"row_entry", "send", "receive", "delay", "sync", "ret"};
  return std::string(KINDS[static_cast<int>(e.kind)]) + "(" + std::to_string(e.start) + "-" +
         std::to_string(e.end) + ", words " + std::to_string(e.word) + "-" +
         std::to_string(e.last_word) + ", tile " + std::to_string(e.sender) + ", count " +
         std::to_string(e.count) + ", address " + std::to_string(e.address) + ", link " +
         std::to_string(e.link) + ")";
}
std::string show(const ProgramTimeline& t) {
  return "timeline(end=" + std::to_string(t.end_cycle) + ", events=" + show(t.events) +
         ", findings=" + std::to_string(t.findings.size()) + ")";
}
std::string show(const StepTimeline& t) {
  std::uint64_t linked = 0;
  // A receive counts as linked when its link is anything but NO_INDEX.
  for (const TimelineEvent& e : t.events) linked += e.link != NO_INDEX ? 1 : 0;
  return "step(programs=" + std::to_string(t.programs.size()) +
         ", events=" + std::to_string(t.events.size()) +
         ", sends=" + std::to_string(t.sends.size()) + ", linked=" + std::to_string(linked) +
         ", findings=" + std::to_string(t.findings.size()) + ")";
}
template <class A, class B>
std::string show(const std::pair<A, B>& pair) {
  return "(" + show(pair.first) + ", " + show(pair.second) + ")";
}
template <class T>
std::string show(const std::optional<T>& value) {
  return value ? show(*value) : "None";
}
template <class T>
std::string show(const std::vector<T>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) out += (i == 0 ? "" : ", ") + show(values[i]);
  return out + "]";
}
template <class T>
std::string show(std::span<const T> values) {
  return show(std::vector<T>(values.begin(), values.end()));
}
template <class T, class E>
std::string show(const std::expected<T, E>& result) {
  // A refusal prints as '!' followed by the error's text; a successful void result prints as None,
  // as a Python call returning nothing would.
  if (!result) return "!" + to_string(result.error());
  if constexpr (std::is_void_v<T>) {
    return "None";
  } else {
    return show(*result);
  }
}
// The fallback for everything else: integers print in decimal, and any other type goes through its
// to_string and is escaped.
template <class T>
std::string show(const T& value) {
  if constexpr (std::is_integral_v<T>) {
    return std::to_string(value);
  } else {
    return escaped(to_string(value));
  }
}

// ---- The helpers that the calls use, as reference_calls.py defines them ---------------------

const Topology c600 = Topology::c600();

template <class... A>
std::vector<Word> W(A... words) {
  // Each argument is cast to Word, so Python-style integer literals of any width can be written in
  // a call.
  return {static_cast<Word>(words)...};
}
template <class... A>
std::vector<std::uint16_t> R(A... tiles) {
  return {static_cast<std::uint16_t>(tiles)...};
}
// The list's element type comes from the first argument, and the rest must convert to it; an empty
// list cannot be written this way.
template <class T, class... A>
std::vector<T> L(T first, A... rest) {
  return {first, rest...};
}

// The row after an operation that changes it in place, or the operation's error.
template <class... A>
Result<PlanRow> patched(Status (*patch)(PlanRow&, A...), const PlanRow& given,
                        std::type_identity_t<A>... arguments) {
  // The patch works on a copy, so the same row can be reused by later calls.
  PlanRow r = given;
  if (Status status = patch(r, arguments...); !status) return std::unexpected(status.error());
  return r;
}

std::pair<std::optional<std::pair<std::size_t, Word>>, std::vector<Word>> normalized(
    std::vector<Word> words) {
  // words is this call's own copy, so whatever normalize_sender_instruction does to it is shown
  // beside its result.
  const auto result = normalize_sender_instruction(words);
  return {result, words};
}

Result<Word> advanced(Word instruction, std::uint32_t advance) {
  // set_instruction_advance changes the word in place; the changed word is returned, or the
  // refusal.
  if (Status status = set_instruction_advance(instruction, advance); !status) {
    return std::unexpected(status.error());
  }
  return instruction;
}

std::vector<Word> completed(std::vector<Word> instructions) {
  // The completion is appended to the copy taken by value, and that copy is returned.
  append_local_host_completion(instructions);
  return instructions;
}

// The event of a step's first send, found through the send.
TimelineEvent sent_by_first_send(const StepTimeline& step) {
  // Needs at least one send in the step: sends[0] is read without a check.
  return step.event_of(step.sends[0]);
}

// The cycles a builder's rows take, after reserving room for them.
Result<std::uint32_t> cycles_of(const std::vector<PlanRow>& rows) {
  PlanProgramBuilder builder;
  builder.reserve(9 * rows.size());
  for (const PlanRow& r : rows) {
    if (Status status = builder.append_scheduled_row(r); !status) {
      return std::unexpected(status.error());
    }
  }
  // Returns the builder's event cycles once every row was accepted; the first refused row stops
  // the loop and returns its error.
  return builder.event_cycles();
}

Result<std::vector<Word>> built(const std::vector<PlanRow>& rows, std::uint32_t horizon) {
  PlanProgramBuilder builder;
  for (const PlanRow& r : rows) {
    if (Status status = builder.append_scheduled_row(r); !status) {
      return std::unexpected(status.error());
    }
  }
  // finish is called on the builder as an rvalue, so the builder is consumed to produce the
  // program for this horizon.
  return std::move(builder).finish(horizon);
}

Transfer transfer(std::uint16_t sender, std::vector<std::uint16_t> receivers, std::uint32_t count,
                  std::uint32_t source_address, std::uint32_t destination_address,
                  std::vector<Word> depends_on = {}) {
  return {sender,         std::move(receivers), count,
          source_address, destination_address,  std::move(depends_on)};
}

std::vector<Transfer> halo() {
  return patterns::halo();
}
std::vector<Transfer> ring() {
  return patterns::ring();
}

// A collective over the request's tiles, buffers at 0x10000 and 0x50000 on every tile.
CollectiveRequest request(Collective kind, std::vector<std::uint16_t> tiles, std::uint32_t count,
                          std::uint16_t root = 0) {
  // Source buffers are at 0x10000 and destination buffers at 0x50000, with the algorithm left
  // automatic.
  return {kind,         std::move(tiles),     count, 0x10000, 0x50000, root,
          std::nullopt, Algorithm::automatic, {}};
}

// Logical tiles 0 to n - 1.
std::vector<std::uint16_t> first_tiles(std::uint16_t n) {
  // For example, n = 4 gives tiles 0, 1, 2, 3, and n = 0 gives an empty list.
  std::vector<std::uint16_t> tiles(n);
  for (std::uint16_t i = 0; i < n; ++i) tiles[i] = i;
  return tiles;
}

// Every sender's source words: word i of tile t is t * 65536 + i.
TileMemory source_memory(const std::vector<Transfer>& transfers) {
  TileMemory memory;
  for (const Transfer& t : transfers) {
    std::vector<Word> words(t.count);
    // For example, tile 3's word 1 is 3 * 65536 + 1 = 196609, so while counts stay below 65536
    // every word marks its tile and index, and a misrouted word shows up in the memory's CRC.
    for (std::uint32_t i = 0; i < t.count; ++i) words[i] = t.sender * 65536u + i;
    // The write's status is discarded; a sender with several transfers writes each source buffer
    // in turn.
    static_cast<void>(memory.write(t.sender, t.source_address, words));
  }
  return memory;
}

template <class T>
T value(const std::optional<T>& optional) {
  return optional.value();
}
template <class T, class E>
T value(const std::expected<T, E>& result) {
  return result.value();
}
template <class T>
bool is_none(const std::optional<T>& optional) {
  return !optional;
}
template <class T>
std::optional<T> first(const std::vector<T>& values) {
  // None for an empty list, otherwise a copy of the first element, as used for a verifier's first
  // finding.
  return values.empty() ? std::nullopt : std::optional<T>(values.front());
}

std::vector<Word> repeated(Word word, std::size_t times) {
  return std::vector<Word>(times, word);
}

template <class... A>
Instruction instruction(InstructionKind kind, A... operands) {
  // Operands are widened to int64 to match Instruction's operand list.
  return {kind, {static_cast<std::int64_t>(operands)...}};
}

PhaseOptions thorough() {
  return {PhaseEffort::thorough};
}

// The explanation of a phase's refusal, the message of the Refused that Python raises.
std::string explained(const std::vector<Transfer>& transfers) {
  // Prints "compiled" when the phase is accepted; otherwise prints the explanation of its error,
  // given the same transfers.
  const auto phase = compile_phase(c600, transfers);
  return phase ? "compiled" : explain(phase.error(), transfers);
}

// A header of tile 2 for a chunk of plan_host_transfer, and a builder that refuses.
Result<HostPacketHeader> header_of(std::uint32_t, std::uint32_t host_offset, std::uint32_t bytes) {
  return tile_to_host_packet(2, host_offset, bytes);
}
Result<HostPacketHeader> refusing_header(std::uint32_t, std::uint32_t, std::uint32_t) {
  // Uses the error validate_count gives for a count of zero, so the planner sees the builder
  // refuse its first chunk.
  return std::unexpected(validate_count(0).error());
}

Result<TileMemory> written(std::uint16_t tile, std::uint32_t address, std::vector<Word> words) {
  TileMemory memory;
  // The write's refusal, if any, becomes the result in place of the memory.
  if (Status status = memory.write(tile, address, words); !status) {
    return std::unexpected(status.error());
  }
  return memory;
}

Emulation run(const std::vector<Transfer>& transfers) {
  const auto phase = compile_phase(c600, transfers);
  // The phase is compiled against each sender's source words and run as a single phase; if the
  // phase is refused, value() throws.
  return emulate(c600, std::span<const ExchangePhase>(&phase.value(), 1), source_memory(transfers));
}

template <class F>
void line(const char* call, F f) {
  // Each output line is the call's own text, a tab, then its shown result.
  std::cout << call << '\t' << show(f()) << '\n';
}

}  // namespace

// Each call as written is the line's first column.
#define CALL(...) line(#__VA_ARGS__, [&] { return __VA_ARGS__; })

int main() {
  std::cout << std::unitbuf;  // each line out before the next call, should one fail
  // Errors.
  CALL(ExchangeError::tile(1472));
  // Errors of different kinds built with the same number are compared, so the result is False.
  CALL(ExchangeError::tile(5) == ExchangeError::address(5));
  CALL(ExchangeError::duplicate_tile());
  CALL(ExchangeError::host_packet());
  CALL(ExchangeError::count(5000).number());
  CALL(ExchangeError::receiver_set().number());
  CALL(explain(ExchangeError::count(5000)));
  CALL(explain(ExchangeError::schedule(ScheduleContext::sender_delay)));
  // The receivers 7 and 5 include the sender 5.
  CALL(explain(ExchangeError::receiver_set(), transfer(5, R(7, 5), 3, 0x10000, 0x50000)));
  CALL(kind_name(ExchangeError::Kind::ReceiverSet));
  CALL(context_text(ScheduleContext::plan_offset_range));
  CALL(context_explanation(ScheduleContext::zero_event_advance));

  // Scalar encoders, each then refused.
  CALL(encode_br_m(10));
  CALL(encode_br_m(16));
  CALL(encode_setzi_m(8, 1600));
  CALL(encode_setzi_m(8, 0x100000));
  CALL(encode_put_special_m(0xa6, 8));
  CALL(encode_put_special_m(0xa6, 16));
  CALL(encode_ld32_m_immediate(8, 11, 15, 1));
  CALL(encode_ld32_m_immediate(8, 11, 15, 4096));
  CALL(encode_st32_m_immediate(2, 11, 15, 0));
  CALL(encode_st32_m_immediate(2, 16, 15, 0));
  CALL(encode_add_m_immediate(11, 11, -32));
  CALL(encode_add_m_immediate(11, 11, -32769));
  CALL(encode_and_m_immediate(0, 8, 1));
  CALL(encode_and_m_immediate(0, 8, 4096));
  CALL(encode_brz_m_immediate(0, 0x4c100));
  CALL(encode_brz_m_immediate(0, 0x4c102));
  CALL(encode_call_m_immediate(10, 0x4c100));
  CALL(encode_call_m_immediate(10, 0x200000));
  // These shorthand forms are called once each, without an accepted/refused pair.
  CALL(br_m(20));
  CALL(setzi_m(8, 0x100000));
  CALL(put_special_from_m8(160));

  // Timed words, their advance and the event horizon.
  CALL(encode_send(1, 3, 0x14079));
  CALL(encode_send(64, 3, 0));
  CALL(send_off(4095, 7, 2047));
  CALL(delay(0x80005));
  CALL(delay_pic(128, 2, 0x40001));
  CALL(delay_xpic(4095, 1, 0x1fff));
  CALL(instruction_advance(0x782a03cb));
  CALL(instruction_advance(delay(6)));
  CALL(advanced(delay(6), 100));
  CALL(advanced(delay_pic(3, 0, 0), 129));
  CALL(advanced(value(encode_send(1, 3, 0)), 5));
  CALL(plan_event_cycles(W(0x41800003, 0x40a00086, 0x78400001, 0x43a00000)));
  // Counts event cycles over 8193 copies of one word.
  CALL(plan_event_cycles(repeated(0x40a7ffff, 8193)));

  // Rows of one tile joined into one program.
  CALL(built(L(value(c600.point_to_point(0, 1286, 3)).sender), 300));
  CALL(built(L(value(c600.point_to_point(0, 1286, 3)).sender), 100));
  CALL(built(L(value(c600.point_to_point(0, 1286, 3)).sender,
               value(c600.point_to_point(0, 1286, 3)).sender),
             300));

  // The same rows as above, counted through a builder that reserved room first.
  CALL(cycles_of(L(value(c600.point_to_point(0, 1286, 3)).sender)));
  CALL(cycles_of(L(value(c600.point_to_point(0, 1286, 3)).sender,
                   value(c600.point_to_point(0, 1286, 3)).sender)));

  // Tile numbering, plans and route timing.
  CALL(c600.tile_count());
  CALL(c600.physical(1471));
  CALL(c600.physical(1472));
  CALL(c600_logical_to_physical(100));
  CALL(c600.point_to_point(0, 1286, 3));
  CALL(c600.point_to_point(32, 0, 4148));
  CALL(c600.point_to_point(0, 1286, 0));
  // The sender is also the receiver.
  CALL(c600.point_to_point(5, 5, 3));
  CALL(c600.point_to_point(0, 1472, 3));
  CALL(c600.multicast(0, R(274, 1286), 3, 0));
  CALL(c600.multicast(781, R(0), 1, 3983));
  // The receiver lists are empty, then hold a duplicate tile, then use a different last argument
  // of 4095.
  CALL(c600.multicast(0, R(), 3, 0));
  CALL(c600.multicast(0, R(1, 1), 3, 0));
  CALL(c600.multicast(0, R(1), 1, 4095));
  // Each of these is asked for both directions between tiles 0 and 1286.
  CALL(route_displacement(0, 1286));
  CALL(route_displacement(1286, 0));
  CALL(direction(0, 1286));
  CALL(direction(1286, 0));
  CALL(time_to_mux(0, 1286));
  // Adjacent counts; 4148 is also the count of a point-to-point plan above.
  CALL(validate_count(4148));
  CALL(validate_count(4149));

  // Rows patched in place, each then refused.
  CALL(patched(patch_sender_address, value(c600.point_to_point(0, 1286, 3)).sender, 0x52040));
  CALL(patched(patch_sender_address, value(c600.point_to_point(0, 1286, 3)).sender, 0x52042));
  CALL(patched(patch_receiver_address, value(c600.point_to_point(0, 1286, 3)).receiver, 0x50100));
  CALL(patched(patch_receiver_address, value(c600.point_to_point(0, 1286, 3)).receiver, 0x60000));
  CALL(patched(offset_plan, value(c600.point_to_point(0, 1286, 3)).sender, 100));
  CALL(patched(offset_plan, value(c600.point_to_point(0, 1286, 3)).sender, 0x80001));
  // Words that normalize, then two words that may not; the words after the call are shown either
  // way.
  CALL(normalized(W(0x41800003, 0x782a03cb, 0x43a00000)));
  CALL(normalized(W(1, 2)));
  CALL(finalize_point_receiver(value(c600.point_to_point(0, 1286, 3)).receiver, 0));
  CALL(finalize_point_receiver(value(c600.point_to_point(0, 1286, 3)).receiver, 0x2000));

  // Host packets and transfer planning.
  CALL(validate_host_tile(4095));
  CALL(validate_host_tile(4096));
  CALL(host_hierarchy(260));
  CALL(host_hierarchy(4096));
  CALL(host_mux_for_tile(260));
  CALL(host_mux_for_tile(4096));
  CALL(host_packet_size(64, 64));
  CALL(host_packet_size(8, 8));
  CALL(host_packet_size(2, 64));
  CALL(host_address_length(64, 64, HostPacketSize::Long));
  CALL(host_address_length(0x20000000, 4, HostPacketSize::Short));
  CALL(host_route_word0(0x581));
  CALL(host_route_word1(0x581));
  CALL(host_to_tile_packet(0, 0x50120, 64, 64));
  CALL(host_to_tile_packet(2048, 0x50120, 64, 64));
  CALL(tile_to_host_packet(0x581, 64, 64));
  CALL(tile_to_host_packet(0, 64, 0));
  CALL(zero_byte_read_packet(2, 0x50180));
  CALL(zero_byte_read_packet(2, 0x54000));
  CALL(plan_host_to_tile(0x3f, 0x50000, 0x40, 0x1000));
  CALL(plan_host_to_tile(0x3f, 0x50000, 0x40, 0));
  CALL(plan_tile_to_host(2, 0x52000, 64, 2048));
  CALL(plan_tile_to_host(2, 0x52000, 64, 3));
  // The same host transfer is chunked at 128 and at 32 bytes, then with a header builder that
  // refuses.
  CALL(plan_host_transfer(0x52000, 60, 300, 128, header_of));
  CALL(plan_host_transfer(0x52000, 60, 300, 32, header_of));
  CALL(plan_host_transfer(0x52000, 60, 300, 128, refusing_header));

  // Host operation wrappers and host programs.
  CALL(wrap_host_operation(4095, W(0x43a00000), 0x12345678));
  CALL(wrap_host_operation(4095, W(), 0x12345678));
  CALL(wrap_host_xreq_operation(4, W(0x782a0243, 0x43a00000)));
  CALL(wrap_host_xreq_operation(4096, W(0x782a0243, 0x43a00000)));
  CALL(wrap_host_target_operation(2, W(0x43a00000)));
  CALL(wrap_host_target_operation(2, W(1)));
  CALL(wrap_combined_host_operation(0, W(1, 2, 0x43a00000), 0x50160));
  CALL(wrap_combined_host_operation(0, W(1, 2, 0x43a00000), 0x50164));
  CALL(completed(W(1, 2)));
  CALL(assemble_host_to_tile_target_program(0x104, 0x50120, 0x40, 0x40, 0x50170));
  CALL(assemble_host_to_tile_target_program(0x104, 0x50120, 0x40, 0x40, 0x50174));
  CALL(assemble_host_command_read_program(0x50160, 0x50180, 0x1000));
  CALL(assemble_host_command_read_program(0x50164, 0x50180, 0x1000));
  CALL(assemble_host_xreq_program(260, 0x50120));
  CALL(assemble_host_xreq_program(1792, 0x50120));
  CALL(assemble_tile_to_host_target_program(2, 0x50120, 64, 64, 0x50160, 0x501a0));
  CALL(assemble_tile_to_host_target_program(2, 0x50120, 64, 0, 0x50160, 0x501a0));
  CALL(tile_to_host_target_instructions(value(plan_tile_to_host(2, 0x50120, 64, 64)), 0x50160,
                                        0x50168));
  CALL(tile_to_host_target_instructions(value(plan_tile_to_host(2, 0x50120, 64, 64)), 0x50164,
                                        0x50168));

  // Reading words back.
  CALL(decode(0x782a03cb));
  CALL(decode(0x43a00000));
  CALL(decode(0x19800640).advance());
  CALL(decode(0x40a00086).advance());
  CALL(value(decode(0x782a03cb).as_send()).count);
  CALL(value(decode(0x782a03cb).as_send()).byte_address());
  CALL(value(decode(0x61800000).as_pic_delay()).destination_address());
  CALL(value(decode(0x64008640).as_xpic_delay()).source_physical);
  CALL(value(decode(0x19800640).as_setzi_m()).immediate);
  CALL(is_none(decode(0x782a03cb).as_setzi_m()));
  CALL(value(decode(value(encode_br_m(3))).as_br_m()).reg);
  CALL(is_none(decode(value(encode_br_m(10))).as_br_m()));
  CALL(value(decode(value(encode_put_special_m(0xa6, 8))).as_put_special_m()).special);
  CALL(value(decode(value(encode_ld32_m_immediate(8, 11, 15, 1))).as_memory_access()).word_offset);
  CALL(
      value(decode(value(encode_add_m_immediate(11, 11, -32))).as_immediate_operation()).immediate);
  CALL(value(decode(value(encode_brz_m_immediate(0, 0x4c100))).as_brz_m()).target_address);
  CALL(value(decode(value(encode_call_m_immediate(10, 0x4c100))).as_call_m()).return_register);
  CALL(value(decode(delay(6)).as_delay()).advance);
  CALL(value(decode(0).as_raw_word()));
  CALL(is_none(decode(delay(6)).as_raw_word()));
  CALL(value(decode(0x61800000).as_pic_delay()).window_enabled());
  CALL(value(decode(0x61994000).as_pic_delay()).window_word());
  CALL(value(decode(0x64008640).as_xpic_delay()).cycles_to_receive());
  CALL(operand(decode(0x782a03cb), "direction"));
  CALL(operand(decode(0x782a03cb), "reg"));
  CALL(operand_names(InstructionKind::send)[2]);
  CALL(mnemonic(InstructionKind::send_off));
  CALL(encode(decode(0x782a03cb)));
  CALL(encode(instruction(InstructionKind::delay, 1 << 19)));
  CALL(format(0x782a03cb));
  CALL(format(decode(0x40a00086)));
  CALL(format_listing(W(0x41800003, 0x40a00086, 0x78400001, 0x43a00000)));
  CALL(format_listing(value(c600.point_to_point(0, 1286, 3))));
  CALL(format_listing(value(c600.multicast(0, R(1, 2), 4, 0))));
  CALL(format_listing(value(assemble_host_xreq_program(260, 0x50120))));
  CALL(assemble("send 1, 3, 0x14079\nret"));
  CALL(assemble("send 1, 3"));
  // The same listing line is read under both ListingCheck modes.
  CALL(assemble("0: 00000000  @0  ret", ListingCheck::prefer_text));
  CALL(assemble("0: 00000000  @0  ret", ListingCheck::must_agree));

  // Phases: compiled, verified, refused, read back and run.
  CALL(compile_phase(c600, halo()));
  CALL(compile_phase(c600, ring(), thorough()));
  // A transfer with a count of zero, then a transfer whose dependency list names 5 while it is the
  // only transfer given.
  CALL(compile_phase(c600, L(transfer(0, R(1), 0, 0x10000, 0x50000))));
  CALL(compile_phase(c600, L(transfer(0, R(1), 4, 0x10000, 0x50000, W(5)))));
  // Two senders, 0 and 1, write the same destination on tile 1.
  CALL(
      explained(L(transfer(0, R(1), 4, 0x10000, 0x50000), transfer(1, R(1), 4, 0x10000, 0x50000))));
  CALL(explained(
      L(transfer(0, R(1), 4, 0x10000, 0x50000, W(1)), transfer(2, R(3), 4, 0x10000, 0x50000))));
  // Halo is verified against its own phase; ring is verified against halo's phase, and only the
  // first finding is shown.
  CALL(verify_phase(c600, halo(), value(compile_phase(c600, halo()))));
  CALL(first(verify_phase(c600, ring(), value(compile_phase(c600, halo())))));
  CALL(read_program(c600, value(c600.point_to_point(0, 1286, 3)).sender));
  CALL(TimelineReader(c600).read_program(value(c600.point_to_point(0, 1286, 3)).receiver));
  // Step 0 of ring is read with the default step index, then with index 2 through a reader built
  // for the call.
  CALL(read_step(c600, value(compile_phase(c600, ring())).steps[0]));
  CALL(TimelineReader(c600).read_step(value(compile_phase(c600, ring())).steps[0], 2));
  CALL(read_step(c600, value(compile_phase(c600, ring())).steps[0]).first_event(3));
  CALL(read_step(c600, value(compile_phase(c600, ring())).steps[0]).events_of(3));
  CALL(sent_by_first_send(read_step(c600, value(compile_phase(c600, ring())).steps[0])));
  CALL(value(compile_phase(c600, ring())).steps[0].well_formed());
  CALL(is_none(value(compile_phase(c600, ring())).steps[0].find(5000)));
  // Halo runs on its own source memory; ring's steps run on memory written for halo's senders.
  CALL(run(halo()));
  CALL(emulate(c600, value(compile_phase(c600, ring())).steps, source_memory(halo())));
  CALL(issue_name(EmulationIssue::read_before_write));

  // Collectives: compiled, planned, bounded, refused.
  CALL(compile_collective(c600, request(Collective::broadcast, first_tiles(16), 64)));
  CALL(compile_collective(c600, request(Collective::all_gather, first_tiles(8), 16)));
  // A broadcast whose tile list repeats tile 1, which is also the root.
  CALL(compile_collective(c600, request(Collective::broadcast, R(1, 1), 64, 1)));
  CALL(plan_collective(c600, request(Collective::all_to_all, first_tiles(8), 4)));
  // Tiles 0 to 7, with root 100 outside them.
  CALL(plan_collective(c600, request(Collective::gather, first_tiles(8), 4, 100)));
  CALL(compile_collective_plan(
      c600, request(Collective::all_to_all, first_tiles(8), 4),
      value(plan_collective(c600, request(Collective::all_to_all, first_tiles(8), 4)))[0]));
  // A plan that needs scratch, for a request that gives none.
  CALL(compile_collective_plan(
      c600, request(Collective::scatter, first_tiles(8), 4),
      value(plan_collective(c600, request(Collective::scatter, first_tiles(8), 4)))[0]));
  CALL(collective_lower_bound(c600, request(Collective::broadcast, first_tiles(16), 64)));
  // A request with no tiles.
  CALL(collective_lower_bound(c600, request(Collective::broadcast, R(), 64)));
  CALL(collective_named("all_gather") == Collective::all_gather);
  CALL(is_none(algorithm_named("fastest")));
  CALL(written(3, 0x10000, W(1, 2)));
  CALL(written(3, 0x10002, W(1, 2)));
  // The transfer writes tile 3's words 196608 and 196609 at 0x10000 and 0x10004, so 0x10004 reads
  // 196609 and 0x10008 reads None.
  CALL(source_memory(L(transfer(3, R(4), 2, 0x10000, 0x50000))).read(3, 0x10004));
  CALL(source_memory(L(transfer(3, R(4), 2, 0x10000, 0x50000))).read(3, 0x10008));
  // Two senders write source memory, so tiles gives 3 and 9 in ascending order.
  CALL(source_memory(
           L(transfer(3, R(4), 2, 0x10000, 0x50000), transfer(9, R(4), 3, 0x10000, 0x50000)))
           .tiles());
  CALL(source_memory(halo()).word_count());
}
