// corvex disasm and corvex asm: words to a listing with cycles, and assembly text to words. The
// words come as hex text, or out of any JSON or binary phase file the tool writes.
#include <memory>
#include <optional>

#include "commands.hpp"
#include "corvex/disassembly.hpp"
#include "input.hpp"
#include "json_io.hpp"
#include "json_reader.hpp"
#include "numbers.hpp"
#include "phase_io.hpp"

namespace corvex::tool {
namespace {

bool is_separator(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',';
}

// One program's words, and where they came from when the input was a file of the tool's own.
struct Section {
  // JSON path of the words, for example steps[0].programs[1].words; the empty value for hex text
  // is what makes run_disassemble print no heading.
  std::string source;  // a JSON path, as sender.words; empty for hex text
  std::optional<std::uint64_t> tile;
  std::vector<Word> words;
};

// Words in hex, separated by whitespace or commas, 0x optional. A bad token is named with its
// line and column.
std::vector<Word> read_hex_words(std::string_view text, const std::string& source) {
  std::vector<Word> words;
  // Line and column are tracked only so a bad token can be named: line counts the newlines passed,
  // and line_start is the index just after the last one.
  std::size_t line = 1;
  std::size_t line_start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (is_separator(text[i])) {
      if (text[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && !is_separator(text[i])) ++i;
    std::string token{text.substr(start, i - start)};
    // The 0x prefix is added when absent so parse_number reads the token as hex: "ff" becomes
    // "0xff", while "0X1f" is kept as it is.
    const std::string digits =
        token.starts_with("0x") || token.starts_with("0X") ? token : "0x" + token;
    // UINT32_MAX is the bound given to parse_number; a token it cannot turn into a value under
    // that bound becomes the InputError below.
    const auto value = parse_number(digits, UINT32_MAX);
    if (!value) {
      // The column counts from 1: a token starting at index 10 on a line whose line_start is 8 is
      // reported at column 3.
      throw InputError{source + ":" + std::to_string(line) + ":" +
                       std::to_string(start - line_start + 1) + ": '" + token +
                       "' is not a 32-bit hex word"};
    }
    words.push_back(static_cast<Word>(*value));
  }
  return words;
}

// Collects the words of a JSON document: every array named "words" is a program of its own, and
// the "word" values of the objects of one list (as disasm --json prints them) are one more.
class WordFinder {
 public:
  explicit WordFinder(json::Reader& reader) : reader_{reader} {}

  // Callable only on an rvalue, because it moves the collected sections out; each finder yields
  // its result once.
  std::vector<Section> find() && {
    reader_.read([&](json::Value root, const json::Path& path) {
      visit(root, path, {}, nullptr, std::nullopt);
    });
    return std::move(sections_);
  }

 private:
  using Type = simdjson::ondemand::json_type;

  // key is the field name under which value was found; list_words is non-null only for a direct
  // element of an array, so that element's "word" fields join that array's list; tile is the
  // enclosing object's tile as far as it has been read.
  void visit(json::Value value, const json::Path& path, std::string_view key,
             std::vector<Word>* list_words, std::optional<std::uint64_t> tile) {
    const Type type = reader_.type(value, path);
    if (type == Type::object) {
      // Set while the fields are walked in document order, so only fields after "tile" pass it on:
      // a "words" array placed before "tile" gets no tile.
      std::optional<std::uint64_t> own_tile;
      reader_.fields(value, path, [&](json::Field& field, const json::Path&) {
        std::string_view name;
        reader_.check(field.unescaped_key().get(name), path);
        const json::Path at = path.field(name);
        const Type field_type = reader_.type(field.value(), at);
        // A "tile" that is not a number is not taken as the tile; it is visited like any other
        // field.
        if (name == "tile" && field_type == Type::number) {
          own_tile = reader_.number_of<std::uint64_t>(field.value(), at);
        } else if (name == "word" && list_words != nullptr &&
                   (field_type == Type::string || field_type == Type::number)) {
          list_words->push_back(reader_.word(field.value(), at));
        } else {
          // Nested values get no list, so a "word" counts only as a direct field of an object that
          // is itself an element of an array.
          visit(field.value(), at, name, nullptr, own_tile);
        }
      });
    } else if (type == Type::array) {
      // An array named "words" becomes one section at its path, even when it is empty. The return
      // keeps its elements from being visited a second time as a list.
      if (key == "words") {
        Section section{path.text(), tile, {}};
        reader_.elements(value, path, [&](json::Value word, const json::Path& at) {
          section.words.push_back(reader_.word(word, at));
        });
        sections_.push_back(std::move(section));
        return;
      }
      // Any other array is a possible list of objects: each element adds its "word" values here,
      // and a "words" array inside an element still becomes a section of its own.
      std::vector<Word> words;
      reader_.elements(value, path, [&](json::Value element, const json::Path& at) {
        visit(element, at, {}, &words, std::nullopt);
      });
      // A list with no "word" values adds nothing, so arrays of other data leave no empty
      // sections.
      if (!words.empty()) sections_.push_back({path.text(), std::nullopt, std::move(words)});
    } else {
      // Strings, numbers and other scalars reached here carry no words and are skipped.
      reader_.skip(value, path);
    }
  }

  json::Reader& reader_;
  std::vector<Section> sections_;
};

// A binary phase: each step's programs, named as in the JSON form.
std::vector<Section> phase_sections(const InputText& input, Progress& progress) {
  // Sections are named with the same step and program paths the JSON form of a phase would give,
  // so headings match whichever form was read.
  const ExchangePhase phase = read_phase(input, progress);
  std::vector<Section> sections;
  for (std::size_t s = 0; s < phase.steps.size(); ++s) {
    for (std::size_t p = 0; p < phase.steps[s].program_count(); ++p) {
      const TileProgram program = phase.steps[s].program(p);
      sections.push_back(
          {"steps[" + std::to_string(s) + "].programs[" + std::to_string(p) + "].words",
           program.tile,
           {program.words.begin(), program.words.end()}});
    }
  }
  return sections;
}

// The words of hex text, of a JSON file or of a binary phase, told apart by how they start.
std::vector<Section> read_sections(const InputText& input, Progress& progress) {
  const std::string_view text = input.text();
  // The binary check runs first, so binary input is never examined as text.
  if (is_binary_phase(text)) return phase_sections(input, progress);
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  // Only a '{' or '[' as the first non-whitespace character selects JSON; anything else, including
  // empty input, is read as hex.
  if (first != std::string_view::npos && (text[first] == '{' || text[first] == '[')) {
    json::Reader reader{input};
    std::vector<Section> sections = WordFinder{reader}.find();
    // JSON that yields no words is refused here rather than giving an empty listing.
    if (sections.empty()) {
      throw InputError{input.name() +
                       ": no words: disasm reads the arrays named \"words\" of a JSON file, and "
                       "the \"word\" values of a list of objects"};
    }
    return sections;
  }
  // Hex text is one section with no source and no tile, so the listing has no heading.
  return {{{}, std::nullopt, read_hex_words(text, input.name())}};
}

// Gives for example "; steps[0].programs[1].words (tile 3)".
std::string heading(const Section& section) {
  std::string text = "; " + section.source;
  if (section.tile) text += " (tile " + std::to_string(*section.tile) + ")";
  return text + "\n";
}

struct DisassembleArgs {
  std::string file = "-";
  bool json = false;
};

void run_disassemble(const DisassembleArgs& args, Output& output) {
  const InputText input = InputText::read(args.file, output.progress);
  const std::vector<Section> sections = read_sections(input, output.progress);
  if (!args.json) {
    for (const Section& section : sections) {
      if (!section.source.empty()) {
        // A blank line separates a heading from earlier output; the first heading gets none.
        output.out += (output.out.empty() ? "" : "\n") + heading(section);
      }
      output.out += format_listing(section.words);
    }
    return;
  }
  Json list = Json::array();
  for (const Section& section : sections) {
    // Cycles restart at 0 for each section: a word's cycle is the sum of the advances of the words
    // before it, so advances 1 and 3 give cycles 0 and 1.
    std::uint64_t cycle = 0;
    for (std::size_t i = 0; i < section.words.size(); ++i) {
      const Instruction instruction = decode(section.words[i]);
      Json operands = Json::object();
      // Operand n of a decoded word is the one operand_names gives at n.
      const std::span<const std::string_view> names = operand_names(instruction.kind);
      // The decoded kind's operand names decide how many of the operands are written.
      for (std::size_t n = 0; n < names.size(); ++n) {
        operands[std::string{names[n]}] = instruction.operands[n];
      }
      Json entry{{"index", i},
                 {"word", hex_word(section.words[i])},
                 {"mnemonic", mnemonic(instruction.kind)},
                 {"operands", std::move(operands)},
                 {"advance", instruction.advance()},
                 {"cycle", cycle},
                 {"text", format(instruction)}};
      // Only words read from a JSON or phase file carry a source.
      if (!section.source.empty()) entry["source"] = section.source;
      list.push_back(std::move(entry));
      cycle += instruction.advance();
    }
  }
  // The whole list is written at once, replacing anything already in output.out.
  output.out = write_json(list);
}

struct AssembleArgs {
  std::string file = "-";
  bool json = false;
  bool prefer_text = false;
};

void run_assemble(const AssembleArgs& args, Output& output) {
  const InputText input = InputText::read(args.file, output.progress);
  const ListingCheck check =
      args.prefer_text ? ListingCheck::prefer_text : ListingCheck::must_agree;
  const auto words = assemble(input.text(), check);
  if (!words) {
    std::string message = input.name() + ":" + to_string(words.error());
    // Only a hexword or note that disagrees with its text stood in the way.
    if (!args.prefer_text && assemble(input.text(), ListingCheck::prefer_text)) {
      message += " (or let the text decide with asm --prefer-text)";
    }
    throw InputError{message};
  }
  if (args.json) {
    output.out = write_json({{"words", words_to_json(*words)}});
    return;
  }
  // Without --json, each word is printed in hex on its own line.
  for (const Word word : *words) output.out += hex_word(word) + "\n";
}

}  // namespace

void add_word_commands(CLI::App& app, Commands& commands) {
  // The arguments sit in a shared_ptr so they outlive this function: CLI fills them during
  // parsing, and the callback registered below reads them later.
  auto disasm_args = std::make_shared<DisassembleArgs>();
  CLI::App* disasm = app.add_subcommand(
      "disasm", "Print words as a listing with the cycle at which each word starts");
  disasm
      ->add_option("FILE", disasm_args->file,
                   "Words in hex, separated by whitespace or commas, 0x optional; or a JSON file "
                   "the tool wrote (every \"words\" array is a listing), or a binary phase "
                   "(default -: standard input)")
      ->type_name("FILE|-");
  disasm->add_flag("--json", disasm_args->json,
                   "Print a list of {index, word, mnemonic, operands, advance, cycle, text}, "
                   "with source (the JSON path of the words) for a JSON or phase file");
  // The callback captures the shared arguments and runs after parsing has filled them.
  commands.add(disasm, [disasm_args](Output& output) { run_disassemble(*disasm_args, output); });

  auto asm_args = std::make_shared<AssembleArgs>();
  CLI::App* assembler =
      app.add_subcommand("asm", "Assemble instruction text (as disasm prints it) into hex words");
  assembler
      ->add_option("FILE", asm_args->file,
                   "Assembly text, one instruction per line (default -: standard input)")
      ->type_name("FILE|-");
  assembler->add_flag("--json", asm_args->json, "Print {\"words\": [...]}");
  assembler->add_flag("--prefer-text", asm_args->prefer_text,
                      "Take the mnemonic and operands of a listing line whose hexword or "
                      "<N words from ADDRESS> note disagrees with them");
  commands.add(assembler, [asm_args](Output& output) { run_assemble(*asm_args, output); });
}

}  // namespace corvex::tool
