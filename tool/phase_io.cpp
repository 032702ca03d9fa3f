// Reading transfers and phases with the on-demand JSON reader or from the binary format, and
// writing phases straight into their sink: a phase of millions of words is never held as a
// document, only as the library's own values and a buffer of a megabyte.
#include "phase_io.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>

#include "errors.hpp"
#include "json_reader.hpp"
#include "json_writer.hpp"

namespace corvex::tool {
namespace {

// A document of transfers, a phase, or both: a phase written with its transfers (as in a
// collective's program) serves as either.
constexpr std::array<std::string_view, 5> DOCUMENT_KEYS{
    "transfers", "total_cycles", "lower_bound_cycles", "steps", "placements"};
// Bits follow positions in DOCUMENT_KEYS: bit 0 is "transfers" and bits 1 to 4 are the four
// members of a phase, so (seen & PHASE_BITS) == PHASE_BITS means a whole phase was present.
constexpr std::uint32_t TRANSFERS_BIT = 1;
constexpr std::uint32_t PHASE_BITS = 0b11110;
constexpr std::array<std::string_view, 6> TRANSFER_KEYS{
    "sender", "receivers", "count", "source_address", "destination_address", "depends_on"};
// Bit 5 is "depends_on" by its position in TRANSFER_KEYS; write_transfers_member leaves this key
// out when a transfer has no dependencies.
constexpr std::uint32_t OPTIONAL_TRANSFER_KEYS = 1u << 5;
// The field callbacks receive a key's index in its list, so the order of each list fixes the cases
// of the switches below.
constexpr std::array<std::string_view, 2> STEP_KEYS{"horizon", "programs"};
constexpr std::array<std::string_view, 2> PROGRAM_KEYS{"tile", "words"};
constexpr std::array<std::string_view, 4> PLACEMENT_KEYS{"transfer", "step", "start_cycle",
                                                         "receive_cycles"};
constexpr std::array<std::string_view, 1> MEMORY_KEYS{"memory"};
constexpr std::array<std::string_view, 3> BLOCK_KEYS{"tile", "address", "words"};

// How often, in transfers or programs, the progress line hears how far the reading has got.
constexpr std::size_t PROGRESS_EVERY = 1 << 14;

// The message reads "NAME: this is IS", and "; USAGE" follows when a usage hint was given, as when
// a phase is given where transfers were expected.
[[noreturn]] void wrong_kind(const InputText& input, std::string_view is, std::string_view usage) {
  std::string message = input.name() + ": this is " + std::string{is};
  if (!usage.empty()) message.append("; ").append(usage);
  throw InputError{message};
}

// ---- Binary format ----------------------------------------------------------------------------
//
// All integers little-endian:
//   "CVXPHASE", u32 version (1), u32 0, u64 total_cycles, u64 lower_bound_cycles, u64 steps;
//   each step: u32 horizon, u32 programs, u64 words, u16 tiles[programs] (padded with zeros to
//   a multiple of 4 bytes), u32 program_ends[programs], u32 words[words];
//   u64 placements; each: u64 step, u32 start_cycle, u32 receivers, u32 receive_cycles[receivers].

constexpr std::string_view BINARY_MAGIC = "CVXPHASE";
// A file of any other version is refused at its version field and not read further.
constexpr std::uint32_t BINARY_VERSION = 1;

// ---- Writing ----------------------------------------------------------------------------------

void write_program(Buffered& out, const TileProgram& program) {
  // A program goes on one line, its words as quoted "0x%08x" strings: {"tile": 5, "words":
  // ["0x0000001f", ...]}.
  out.text("{\"tile\": ");
  out.number(program.tile);
  out.text(", \"words\": ");
  one_line_list(out, program.words, [&](Word word) { out.word(word); });
  out.text("}");
}

// A step as an element of a list at `indent`.
void write_step(Buffered& out, const PhaseStep& step, int indent) {
  // A step without programs stays on one line; multi_line_list would write its list as "[]" in any
  // case.
  if (step.program_count() == 0) {
    out.text("{\"horizon\": ");
    out.number(step.horizon);
    out.text(", \"programs\": []}");
    return;
  }
  // The fields sit at indent + 4 because the step itself is a list element at indent + 2. With
  // indent 2 the fields are at 6, the programs at 8 and the closing brace back at 4.
  const std::string inner(static_cast<std::size_t>(indent) + 4, ' ');
  out.text("{\n");
  out.text(inner);
  out.text("\"horizon\": ");
  out.number(step.horizon);
  out.text(",\n");
  out.text(inner);
  out.text("\"programs\": ");
  // Programs are reached by index through program(i), so a list of indices serves as the range
  // that multi_line_list walks.
  std::vector<std::size_t> indices(step.program_count());
  for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = i;
  multi_line_list(out, indices, indent + 4,
                  [&](std::size_t i) { write_program(out, step.program(i)); });
  out.text("\n");
  out.text(std::string(static_cast<std::size_t>(indent) + 2, ' '));
  out.text("}");
}

// ---- Reading ----------------------------------------------------------------------------------

// Reads the binary format front to back; every read checks that the file holds it, and every
// count is checked against the bytes left before anything is allocated for it. Messages name the
// byte offset and the field, as steps[3].words.
class BinaryReader {
 public:
  // rest_ views the unread tail of the input's text, which must outlive the reader; offset()
  // counts the bytes consumed so far.
  explicit BinaryReader(const InputText& input) : input_{input}, rest_{input.text()} {}

  // The list element that the fields read next belong to.
  void at(const char* list, std::size_t index) noexcept {
    // Only the pointer is kept, so `list` must be a literal or otherwise outlive any failure
    // message that follows.
    list_ = list;
    index_ = index;
  }

  template <class T>
  T next(const char* field) {
    // Reads sizeof(T) raw bytes and converts them from little-endian; a short file fails with the
    // field's name.
    T value;
    take(&value, sizeof value, field);
    return little_endian(value);
  }
  template <class T>
  void next(std::vector<T>& values, std::uint64_t count, const char* field) {
    // The count is compared with the whole elements left before anything is reserved, so a corrupt
    // count cannot force a huge allocation: with 100 bytes left, 30 u32 values fail because 30 >
    // 25.
    if (count > rest_.size() / sizeof(T)) fail(field, "the file ends before them");
    const auto n = static_cast<std::size_t>(count);
    values.reserve(n);
    populate(values.data(), n * sizeof(T));
    values.resize(n);
    // Copied in bulk, then byte-swapped only on a big-endian host.
    std::memcpy(values.data(), rest_.data(), n * sizeof(T));
    if constexpr (std::endian::native != std::endian::little) {
      for (T& value : values) value = little_endian(value);
    }
    rest_.remove_prefix(n * sizeof(T));
  }
  void skip(std::size_t bytes, const char* field) {
    if (bytes > rest_.size()) fail(field, "the file ends before it");
    rest_.remove_prefix(bytes);
  }
  // Refuses a count of elements of at least `least_bytes` each that the file cannot hold.
  void check_count(std::uint64_t count, std::size_t least_bytes, const char* field) const {
    // Used with 16 for steps and placements, the fixed bytes each one needs (u32 + u32 + u64 for a
    // step, u64 + u32 + u32 for a placement). So resize never gets a count that the file could not
    // back.
    if (count > rest_.size() / least_bytes) fail(field, "the file ends before them");
  }
  std::size_t left() const noexcept { return rest_.size(); }
  std::size_t offset() const noexcept { return input_.text().size() - rest_.size(); }

  [[noreturn]] void fail(const char* field, const std::string& why) const {
    fail_at(offset(), field, why);
  }
  // For a field read already, named at the byte where it starts.
  [[noreturn]] void fail_at(std::size_t byte, const char* field, const std::string& why) const {
    std::string where = list_;
    if (*list_ != '\0') where.append(1, '[').append(std::to_string(index_)).append(1, ']');
    if (!where.empty()) where += ".";
    where += field;
    throw InputError{input_.name() + ": byte " + std::to_string(byte) + ": " + where + ": " + why};
  }

 private:
  // Every fixed-size read passes through here, so the bounds check comes before each memcpy.
  void take(void* into, std::size_t bytes, const char* field) {
    if (bytes > rest_.size()) fail(field, "the file ends before it");
    std::memcpy(into, rest_.data(), bytes);
    rest_.remove_prefix(bytes);
  }

  const InputText& input_;
  std::string_view rest_;
  const char* list_ = "";
  std::size_t index_ = 0;
};

// Fields are read in file order with no seeking. The magic is skipped without a check because
// read_phase sends text here only after is_binary_phase has matched it.
ExchangePhase read_binary_phase(const InputText& input, Progress& progress) {
  BinaryReader in{input};
  in.skip(BINARY_MAGIC.size(), "format");
  // Taken before the read, so a wrong version is reported at its own byte, 8, and not at the byte
  // after it.
  const std::size_t version_at = in.offset();
  const auto version = in.next<std::uint32_t>("version");
  if (version != BINARY_VERSION) {
    in.fail_at(version_at, "version",
               "version " + std::to_string(version) + ", where this corvex reads version " +
                   std::to_string(BINARY_VERSION));
  }
  in.skip(4, "reserved");
  ExchangePhase phase;
  phase.total_cycles = in.next<std::uint64_t>("total_cycles");
  phase.lower_bound_cycles = in.next<std::uint64_t>("lower_bound_cycles");
  const auto steps = in.next<std::uint64_t>("steps");
  in.check_count(steps, 16, "steps");
  phase.steps.resize(static_cast<std::size_t>(steps));
  for (std::size_t s = 0; s < phase.steps.size(); ++s) {
    in.at("steps", s);
    PhaseStep& step = phase.steps[s];
    step.horizon = in.next<std::uint32_t>("horizon");
    const auto programs = in.next<std::uint32_t>("programs");
    // The byte where program_ends will start, kept for the well_formed message: past the u64 word
    // count and the tiles padded to four bytes. With 3 programs that is 8 + 4 * 2 = 16 bytes on.
    const std::size_t ends_at = in.offset() + 8 + (std::size_t{programs} + programs % 2) * 2;
    const auto words = in.next<std::uint64_t>("words");
    in.next(step.tiles, programs, "tiles");
    // An odd number of u16 tiles is followed by two bytes of padding, which are skipped unread.
    in.skip(programs % 2 == 0 ? 0 : 2, "tiles");
    in.next(step.program_ends, programs, "program_ends");
    in.next(step.words, words, "words");
    // A step that well_formed rejects is blamed on its program_ends, at the byte where they begin.
    if (!step.well_formed()) {
      in.fail_at(ends_at, "program_ends", "they do not ascend to the number of words");
    }
    // Progress is reported after every step, but below only on every PROGRESS_EVERY-th placement,
    // since a placement is only a few bytes.
    progress.done(in.offset(), input.text().size());
  }
  // Cleared so that an error in the placement count is not named as part of the last step.
  in.at("", 0);
  const auto placements = in.next<std::uint64_t>("placements");
  in.check_count(placements, 16, "placements");
  phase.placements.resize(static_cast<std::size_t>(placements));
  for (std::size_t i = 0; i < phase.placements.size(); ++i) {
    in.at("placements", i);
    Placement& placement = phase.placements[i];
    const auto step = in.next<std::uint64_t>("step");
    // Where size_t is narrower than 64 bits, a step number that does not fit is refused rather
    // than truncated.
    if (step > std::numeric_limits<std::size_t>::max()) in.fail("step", "out of range");
    placement.step = static_cast<std::size_t>(step);
    placement.start_cycle = in.next<std::uint32_t>("start_cycle");
    // In messages the count bears the name of the list it sizes.
    const auto receivers = in.next<std::uint32_t>("receive_cycles");
    in.next(placement.receive_cycles, receivers, "receive_cycles");
    if (i % PROGRESS_EVERY == 0) progress.done(in.offset(), input.text().size());
  }
  in.at("", 0);
  // Trailing bytes fail the read; they are not ignored.
  if (in.left() != 0) in.fail("end", "more bytes follow the phase");
  return phase;
}

// Builds the phase as the reader walks the document, without holding it as a tree. Each step's
// words go into one flat list, and after each program program_ends records how many words the step
// holds so far: programs of 3 and 2 words give [3, 5].
ExchangePhase read_json_phase(const InputText& input, Progress& progress, std::string_view usage) {
  json::Reader reader{input};
  ExchangePhase phase;
  const auto read_step = [&](json::Value value, const json::Path& path) {
    PhaseStep& step = phase.steps.emplace_back();
    reader.exact_fields(
        value, path, STEP_KEYS,
        [&](std::size_t key, json::Value field, const json::Path& field_path) {
          if (key == 0) {
            step.horizon = reader.number_of<std::uint32_t>(field, field_path);
            return;
          }
          reader.elements(field, field_path, [&](json::Value program, const json::Path& at) {
            // The words go straight to the step's buffer; the tile may come before or after them.
            std::uint16_t tile = 0;
            reader.exact_fields(
                program, at, PROGRAM_KEYS, [&](std::size_t k, json::Value v, const json::Path& p) {
                  if (k == 0) {
                    tile = reader.number_of<std::uint16_t>(v, p);
                    return;
                  }
                  reader.elements(v, p, [&](json::Value word, const json::Path& word_path) {
                    step.words.push_back(reader.word(word, word_path));
                  });
                  // program_ends stores u32 positions, so a step whose word count no longer fits
                  // one is refused.
                  if (step.words.size() > std::numeric_limits<std::uint32_t>::max()) {
                    reader.fail(p, "a step holds more than 2^32 - 1 words");
                  }
                });
            step.tiles.push_back(tile);
            step.program_ends.push_back(static_cast<std::uint32_t>(step.words.size()));
          });
        });
  };
  const auto read_placement = [&](json::Value value, const json::Path& path) {
    const std::size_t index = phase.placements.size();
    Placement& placement = phase.placements.emplace_back();
    reader.exact_fields(
        value, path, PLACEMENT_KEYS,
        [&](std::size_t key, json::Value field, const json::Path& field_path) {
          switch (key) {
            case 0:
              // The "transfer" field must equal the placement's position, so placements cannot be
              // reordered or skipped; the value itself is not stored.
              if (reader.number_of<std::uint64_t>(field, field_path) != index) {
                reader.fail(field_path, "expected " + std::to_string(index) +
                                            " (placements are listed in transfer order)");
              }
              break;
            case 1:
              placement.step = reader.number_of<std::size_t>(field, field_path);
              break;
            case 2:
              placement.start_cycle = reader.number_of<std::uint32_t>(field, field_path);
              break;
            default:
              reader.elements(field, field_path, [&](json::Value cycle, const json::Path& at) {
                placement.receive_cycles.push_back(reader.number_of<std::uint32_t>(cycle, at));
              });
          }
        });
    if (index % PROGRESS_EVERY == 0) progress.done(reader.position(), input.text().size());
  };
  // The transfers of a phase written with them are skipped. Which keys were seen then decides
  // whether the document is a phase.
  reader.read([&](json::Value root, const json::Path& root_path) {
    const std::uint32_t seen = reader.known_fields(
        root, root_path, DOCUMENT_KEYS, TRANSFERS_BIT | PHASE_BITS,
        [&](std::size_t key, json::Value field, const json::Path& path) {
          switch (key) {
            case 0:
              reader.skip(field, path);  // the transfers of a phase written with them
              break;
            case 1:
              phase.total_cycles = reader.number_of<std::uint64_t>(field, path);
              break;
            case 2:
              phase.lower_bound_cycles = reader.number_of<std::uint64_t>(field, path);
              break;
            case 3:
              reader.elements(field, path, read_step);
              break;
            default:
              // The placements' vector is reserved through elements' extra callback before they
              // are read.
              reader.elements(field, path, read_placement,
                              [&](std::size_t n) { phase.placements.reserve(n); });
          }
        },
        [](std::string_view) {});
    // If all four phase bits are set, the document is a phase, with or without transfers. If only
    // bit 0 is set, it is a list of transfers given in place of a phase. Otherwise the first
    // absent phase member is reported: seen 0b00111 fails at "steps", and an empty object at
    // "total_cycles".
    if ((seen & PHASE_BITS) == PHASE_BITS) return;
    if (seen == TRANSFERS_BIT) wrong_kind(input, "a list of transfers, not a phase", usage);
    for (std::size_t key = 1; key < DOCUMENT_KEYS.size(); ++key) {
      if (((seen >> key) & 1u) == 0) reader.fail(root_path.field(DOCUMENT_KEYS[key]), "missing");
    }
  });
  return phase;
}

}  // namespace

bool is_binary_phase(std::string_view text) noexcept {
  // Only the eight-byte magic decides, so any text that begins with it is taken as binary.
  return text.starts_with(BINARY_MAGIC);
}

std::vector<Transfer> read_transfers(const InputText& input, Progress& progress,
                                     std::string_view usage) {
  // Refused before any JSON parsing, so a binary phase is named as such instead of failing as
  // malformed JSON.
  if (is_binary_phase(input.text())) wrong_kind(input, "a phase, not a list of transfers", usage);
  progress.stage("reading " + input.name());
  json::Reader reader{input};
  std::vector<Transfer> transfers;
  const auto read_transfer = [&](json::Value value, const json::Path& path) {
    // Each transfer is appended first and then filled in field by field, by key index.
    Transfer& transfer = transfers.emplace_back();
    reader.known_fields(
        value, path, TRANSFER_KEYS, OPTIONAL_TRANSFER_KEYS,
        [&](std::size_t key, json::Value field, const json::Path& field_path) {
          switch (key) {
            case 0:
              transfer.sender = reader.number_of<std::uint16_t>(field, field_path);
              break;
            case 1:
              reader.elements(field, field_path, [&](json::Value tile, const json::Path& at) {
                transfer.receivers.push_back(reader.number_of<std::uint16_t>(tile, at));
              });
              break;
            case 2:
              transfer.count = reader.number_of<std::uint32_t>(field, field_path);
              break;
            case 3:
              transfer.source_address = reader.number_of<std::uint32_t>(field, field_path);
              break;
            case 4:
              transfer.destination_address = reader.number_of<std::uint32_t>(field, field_path);
              break;
            default:
              reader.elements(field, field_path, [&](json::Value index, const json::Path& at) {
                transfer.depends_on.push_back(reader.number_of<std::uint32_t>(index, at));
              });
          }
        },
        [](std::string_view) {});
    // Checked after each transfer, so the progress line hears on every PROGRESS_EVERY-th one.
    if (transfers.size() % PROGRESS_EVERY == 0) {
      progress.done(reader.position(), input.text().size());
    }
  };
  reader.read([&](json::Value root, const json::Path& root_path) {
    // Records whether "transfers" has been read yet. A phase member before it makes the document a
    // phase; a phase member after it belongs to a phase written with its transfers and is skipped.
    bool listed = false;
    reader.known_fields(
        root, root_path, DOCUMENT_KEYS, TRANSFERS_BIT | PHASE_BITS,
        [&](std::size_t key, json::Value field, const json::Path& path) {
          if (key != 0) {
            // A phase; with its transfers before it, a phase written with them.
            if (!listed) wrong_kind(input, "a phase, not a list of transfers", usage);
            reader.skip(field, path);
            return;
          }
          listed = true;
          // The vector is reserved through elements' extra callback before the transfers are read.
          reader.elements(field, path, read_transfer, [&](std::size_t n) {
            transfers.reserve(n);
            populate(transfers.data(), n * sizeof(Transfer));
          });
        },
        [](std::string_view) {});
    // A document without "transfers" fails at that key, an empty object included.
    if (!listed) reader.fail(root_path.field(DOCUMENT_KEYS[0]), "missing");
  });
  return transfers;
}

std::vector<Transfer> read_transfers(const std::string& path, Progress& progress,
                                     std::string_view usage) {
  // Reads the input, then parses it with the overload above.
  return read_transfers(InputText::read(path, progress), progress, usage);
}

std::vector<MemoryBlock> read_memory(const std::string& file, Progress& progress) {
  const InputText input = InputText::read(file, progress);
  // Memory files are JSON only; a binary phase is named as one, with no usage hint after it.
  if (is_binary_phase(input.text())) wrong_kind(input, "a phase, not tile memory", {});
  progress.stage("reading " + input.name());
  json::Reader reader{input};
  std::vector<MemoryBlock> blocks;
  const auto read_block = [&](json::Value value, const json::Path& path) {
    // Each block gets its tile, its address and its words, and the words are read with reader.word
    // as in phase programs.
    MemoryBlock& block = blocks.emplace_back();
    reader.exact_fields(value, path, BLOCK_KEYS,
                        [&](std::size_t key, json::Value field, const json::Path& field_path) {
                          switch (key) {
                            case 0:
                              block.tile = reader.number_of<std::uint16_t>(field, field_path);
                              break;
                            case 1:
                              block.address = reader.number_of<std::uint32_t>(field, field_path);
                              break;
                            default:
                              reader.elements(field, field_path,
                                              [&](json::Value word, const json::Path& at) {
                                                block.words.push_back(reader.word(word, at));
                                              });
                          }
                        });
  };
  reader.read([&](json::Value root, const json::Path& root_path) {
    // The root holds the single "memory" list, which is read block by block.
    reader.exact_fields(root, root_path, MEMORY_KEYS,
                        [&](std::size_t, json::Value list, const json::Path& path) {
                          reader.elements(list, path, read_block);
                        });
  });
  return blocks;
}

ExchangePhase read_phase(const InputText& input, Progress& progress, std::string_view usage) {
  progress.stage("reading " + input.name());
  // The magic alone picks the format, and any other text is parsed as JSON.
  if (is_binary_phase(input.text())) return read_binary_phase(input, progress);
  return read_json_phase(input, progress, usage);
}

ExchangePhase read_phase(const std::string& path, Progress& progress, std::string_view usage) {
  return read_phase(InputText::read(path, progress), progress, usage);
}

// Writes the four phase members without the enclosing braces, so a caller can place them inside a
// larger object at any indent. `between` separates members either by ", " or by a newline and the
// indent.
void write_phase_members(Buffered& out, const ExchangePhase& phase, int indent, bool one_line) {
  const std::string between =
      one_line ? ", " : ",\n" + std::string(static_cast<std::size_t>(indent), ' ');
  out.text("\"total_cycles\": ");
  out.number(phase.total_cycles);
  out.text(between);
  out.text("\"lower_bound_cycles\": ");
  out.number(phase.lower_bound_cycles);
  out.text(between);
  out.text("\"steps\": ");
  multi_line_list(out, phase.steps, indent,
                  [&](const PhaseStep& step) { write_step(out, step, indent); });
  out.text(between);
  out.text("\"placements\": ");
  // Placements are numbered by their position, the number that read_json_phase requires in
  // "transfer".
  std::size_t index = 0;
  multi_line_list(out, phase.placements, indent, [&](const Placement& placement) {
    out.text("{\"transfer\": ");
    out.number(index++);
    out.text(", \"step\": ");
    out.number(placement.step);
    out.text(", \"start_cycle\": ");
    out.number(placement.start_cycle);
    out.text(", \"receive_cycles\": ");
    one_line_list(out, placement.receive_cycles, [&](std::uint32_t cycle) { out.number(cycle); });
    out.text("}");
  });
}

// Writes the "transfers" member without braces, in the layout read_transfers reads: addresses as
// quoted hex from Buffered::hex, and depends_on only when the transfer has any.
void write_transfers_member(Buffered& out, std::span<const Transfer> transfers, int indent) {
  out.text("\"transfers\": ");
  multi_line_list(out, transfers, indent, [&](const Transfer& t) {
    out.text("{\"sender\": ");
    out.number(t.sender);
    out.text(", \"receivers\": ");
    one_line_list(out, t.receivers, [&](std::uint16_t tile) { out.number(tile); });
    out.text(", \"count\": ");
    out.number(t.count);
    out.text(", \"source_address\": ");
    out.hex(t.source_address);
    out.text(", \"destination_address\": ");
    out.hex(t.destination_address);
    if (!t.depends_on.empty()) {
      out.text(", \"depends_on\": ");
      one_line_list(out, t.depends_on, [&](std::uint32_t j) { out.number(j); });
    }
    out.text("}");
  });
}

void write_phase_json(const ExchangePhase& phase, Sink& sink) {
  Buffered out{sink};
  // The whole phase goes on one line only when it has no steps and no placements: {"total_cycles":
  // 0, "lower_bound_cycles": 0, "steps": [], "placements": []}.
  const bool one_line = phase.steps.empty() && phase.placements.empty();
  out.text(one_line ? "{" : "{\n  ");
  write_phase_members(out, phase, 2, one_line);
  out.text(one_line ? "}\n" : "\n}\n");
  // Buffered passes text on only once a megabyte has gathered, so without this flush the last part
  // of the document never reaches the sink.
  out.flush();
}

// Writes the fields in the order read_binary_phase takes them, with every integer little-endian.
void write_phase_binary(const ExchangePhase& phase, Sink& sink) {
  Buffered out{sink};
  out.text(BINARY_MAGIC);
  out.binary(BINARY_VERSION);
  out.binary(std::uint32_t{0});
  out.binary(std::uint64_t{phase.total_cycles});
  out.binary(std::uint64_t{phase.lower_bound_cycles});
  out.binary(std::uint64_t{phase.steps.size()});
  for (const PhaseStep& step : phase.steps) {
    out.binary(step.horizon);
    out.binary(static_cast<std::uint32_t>(step.program_count()));
    out.binary(std::uint64_t{step.words.size()});
    out.binary(std::span<const std::uint16_t>(step.tiles));
    // This padding brings the tiles to a multiple of four bytes; it is what read_binary_phase
    // skips when the program count is odd.
    if (step.program_count() % 2 != 0) out.binary(std::uint16_t{0});
    out.binary(std::span<const std::uint32_t>(step.program_ends));
    out.binary(std::span<const Word>(step.words));
  }
  out.binary(std::uint64_t{phase.placements.size()});
  for (const Placement& placement : phase.placements) {
    out.binary(std::uint64_t{placement.step});
    out.binary(placement.start_cycle);
    out.binary(static_cast<std::uint32_t>(placement.receive_cycles.size()));
    out.binary(std::span<const std::uint32_t>(placement.receive_cycles));
  }
  // As in write_phase_json, this final flush hands over whatever is left below a megabyte.
  out.flush();
}

}  // namespace corvex::tool
