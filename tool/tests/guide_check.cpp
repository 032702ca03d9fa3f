// Runs the commands that a Markdown guide shows and compares their output with what it shows.
//   guide_check GUIDE.md WORK_DIR
// Every ```console block is a list of "$ command" lines, each followed by the output it shows.
// Each command runs with `sh -c` in WORK_DIR (standard error joined to standard output) with the
// PATH the checker was given, so `corvex` is the tool under test. Times ("12.3 ms") are masked
// on both sides. With CORVEX_UPDATE_GOLDEN=1 in the environment the guide's outputs are rewritten
// with what the commands print instead.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Example {
  std::size_t line;  // of the command in the guide
  std::string command;
  std::string expected;
  std::size_t output_begin;  // where the expected output stands in the guide
  std::size_t output_end;
};

std::vector<Example> examples(const std::string& guide) {
  std::vector<Example> found;
  bool in_block = false;
  std::size_t number = 0;
  std::size_t start = 0;
  while (start < guide.size()) {
    std::size_t end = guide.find('\n', start);
    if (end == std::string::npos) end = guide.size();
    const std::string line = guide.substr(start, end - start);
    start = end + 1;
    ++number;
    if (!in_block) {
      in_block = line == "```console";
      continue;
    }
    if (line == "```") {
      in_block = false;
    } else if (line.starts_with("$ ")) {
      found.push_back({number, line.substr(2), {}, start, start});
    } else if (!found.empty()) {
      found.back().expected += line + "\n";
      found.back().output_end = start;
    }
  }
  return found;
}

// Every time, a number of milliseconds ("12.3 ms"), reads "N ms". Built by copying rather than
// with replace(), which GCC 12 takes for an overlap at -O3.
std::string masked(const std::string& text) {
  const std::string unit = " ms";
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  std::string out;
  std::size_t copied = 0;
  for (std::size_t at = text.find(unit); at != std::string::npos; at = text.find(unit, at + 1)) {
    std::size_t first = at;
    while (first > copied && (is_digit(text[first - 1]) || text[first - 1] == '.')) --first;
    if (first == at || !is_digit(text[at - 1])) continue;
    out.append(text, copied, first - copied).append("N");
    copied = at;
  }
  out.append(text, copied, std::string::npos);
  return out;
}

std::string run(const std::string& command, const std::string& directory) {
  const std::string shell = "cd '" + directory + "' && { " + command + "\n} 2>&1";
  FILE* pipe = ::popen(shell.c_str(), "r");
  if (pipe == nullptr) return "(could not run)\n";
  std::string output;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  ::pclose(pipe);
  return output;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: guide_check GUIDE.md WORK_DIR\n";
    return 2;
  }
  std::ifstream file{argv[1]};
  const std::string guide{std::istreambuf_iterator<char>{file}, std::istreambuf_iterator<char>{}};
  const std::vector<Example> list = examples(guide);
  if (list.empty()) {
    std::cerr << argv[1] << ": no console examples found\n";
    return 1;
  }
  std::vector<std::string> outputs;
  for (const Example& example : list) outputs.push_back(run(example.command, argv[2]));
  if (const char* update = std::getenv("CORVEX_UPDATE_GOLDEN");
      update && std::string{update} == "1") {
    std::string updated = guide;
    for (std::size_t i = list.size(); i-- > 0;) {
      updated.replace(list[i].output_begin, list[i].output_end - list[i].output_begin, outputs[i]);
    }
    std::ofstream{argv[1]} << updated;
    return 0;
  }
  int failures = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Example& example = list[i];
    const std::string got = masked(outputs[i]);
    if (got != masked(example.expected)) {
      ++failures;
      std::cerr << argv[1] << ":" << example.line << ": $ " << example.command
                << "\n--- the guide shows:\n"
                << example.expected << "--- the command printed:\n"
                << got << "---\n";
    }
  }
  std::cout << list.size() - static_cast<std::size_t>(failures) << " passed, " << failures
            << " failed\n";
  return failures == 0 ? 0 : 1;
}
