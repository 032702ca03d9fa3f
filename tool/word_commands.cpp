// corvex disasm and corvex asm: hex words to a listing with cycles, and assembly text to words.
#include <memory>

#include "commands.hpp"
#include "corvex/disassembly.hpp"
#include "json_io.hpp"
#include "numbers.hpp"

namespace corvex::tool {
namespace {

bool is_separator(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',';
}

// Words in hex, separated by whitespace or commas, 0x optional. A bad token is named with its
// line and column.
std::vector<Word> read_words(std::string_view text, const std::string& source) {
  std::vector<Word> words;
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
    const std::string digits =
        token.starts_with("0x") || token.starts_with("0X") ? token : "0x" + token;
    const auto value = parse_number(digits, UINT32_MAX);
    if (!value) {
      throw InputError{source + ":" + std::to_string(line) + ":" +
                       std::to_string(start - line_start + 1) + ": '" + token +
                       "' is not a 32-bit hex word"};
    }
    words.push_back(static_cast<Word>(*value));
  }
  return words;
}

struct FileArgs {
  std::string file = "-";
  bool json = false;
};

void run_disassemble(const FileArgs& args, Output& output) {
  const std::vector<Word> words = read_words(read_input(args.file), input_name(args.file));
  if (!args.json) {
    output.out = format_listing(words);
    return;
  }
  Json list = Json::array();
  std::uint64_t cycle = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const Instruction instruction = decode(words[i]);
    // Operand i of a decoded word is the one operand_names gives at i.
    Json operands = Json::object();
    const std::span<const std::string_view> names = operand_names(instruction.kind);
    for (std::size_t n = 0; n < names.size(); ++n) {
      operands[std::string{names[n]}] = instruction.operands[n];
    }
    list.push_back({{"index", i},
                    {"word", hex_word(words[i])},
                    {"mnemonic", mnemonic(instruction.kind)},
                    {"operands", std::move(operands)},
                    {"advance", instruction.advance()},
                    {"cycle", cycle},
                    {"text", format(instruction)}});
    cycle += instruction.advance();
  }
  output.out = write_json(list);
}

void run_assemble(const FileArgs& args, Output& output) {
  const auto words = assemble(read_input(args.file));
  if (!words) throw InputError{input_name(args.file) + ":" + to_string(words.error())};
  if (args.json) {
    output.out = write_json({{"words", words_to_json(*words)}});
    return;
  }
  for (const Word word : *words) output.out += hex_word(word) + "\n";
}

CLI::App* add_file_command(CLI::App& app, const char* name, const char* description,
                           const char* file_help, FileArgs& args) {
  CLI::App* command = app.add_subcommand(name, description);
  command->add_option("FILE", args.file, file_help)->type_name("FILE|-");
  return command;
}

}  // namespace

void add_word_commands(CLI::App& app, Commands& commands) {
  auto disasm_args = std::make_shared<FileArgs>();
  CLI::App* disasm = add_file_command(
      app, "disasm", "Print hex words as a listing with the cycle at which each word starts",
      "Words in hex, separated by whitespace or commas, 0x optional (default -: standard input)",
      *disasm_args);
  disasm->add_flag("--json", disasm_args->json,
                   "Print a list of {index, word, mnemonic, operands, advance, cycle, text}");
  commands.add(disasm, [disasm_args](Output& output) { run_disassemble(*disasm_args, output); });

  auto asm_args = std::make_shared<FileArgs>();
  CLI::App* assembler = add_file_command(
      app, "asm", "Assemble instruction text (as disasm prints it) into hex words",
      "Assembly text, one instruction per line (default -: standard input)", *asm_args);
  assembler->add_flag("--json", asm_args->json, "Print {\"words\": [...]}");
  commands.add(assembler, [asm_args](Output& output) { run_assemble(*asm_args, output); });
}

}  // namespace corvex::tool
