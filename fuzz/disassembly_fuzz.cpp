// The decoder, the formatter and the assembler. Any word decodes, encodes back to itself and has
// the advance of its word, and its text and a listing of words assemble back to the same words;
// any text is either assembled, and then round-trips the same way, or refused at a line and
// column inside it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "corvex/disassembly.hpp"
#include "corvex/instructions.hpp"
#include "fuzz_input.hpp"

namespace corvex::fuzz {
namespace {

void fuzz_words(Input& in) {
  std::vector<Word> words;
  while (!in.empty() && words.size() < 64) words.push_back(in.take<std::uint32_t>());
  for (const Word word : words) {
    const Instruction instruction = decode(word);
    FUZZ_CHECK(encode(instruction) == word);
    FUZZ_CHECK(instruction.advance() == instruction_advance(word));
    const std::string text = format(word);
    FUZZ_CHECK(text == format(instruction));
    const auto assembled = assemble(text);
    FUZZ_CHECK(assembled && *assembled == std::vector<Word>{word});
  }
  const auto listed = assemble(format_listing(words));
  FUZZ_CHECK(listed && *listed == words);
}

void fuzz_text(Input& in) {
  const std::string_view text = in.take_rest();
  const auto words = assemble(text);
  if (words) {
    const auto again = assemble(format_listing(*words));
    FUZZ_CHECK(again && *again == *words);
    return;
  }
  // The line the error names, without its end of line.
  const AssemblyError& error = words.error();
  FUZZ_CHECK(error.line >= 1 && !error.message.empty());
  std::string_view line = text;
  for (std::size_t n = 1; n < error.line; ++n) {
    const std::size_t end = line.find('\n');
    FUZZ_CHECK(end != std::string_view::npos);
    line.remove_prefix(end + 1);
  }
  line = line.substr(0, line.find('\n'));
  FUZZ_CHECK(error.column >= 1 && error.column <= line.size() + 1);
}

}  // namespace
}  // namespace corvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  corvex::fuzz::Input in(data, size);
  if (in.take_bool()) {
    corvex::fuzz::fuzz_words(in);
  } else {
    corvex::fuzz::fuzz_text(in);
  }
  return 0;
}
