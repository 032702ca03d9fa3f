// What the runner's in-process tests share: an in-memory file for run() to write into, running
// a registry and reading back its report with elapsed times masked, and registering a test
// file's own checks.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runner/runner.hpp"

namespace corvex::runner::test_support {

// The report file of the run in progress, for checks that look at the report while they run.
inline int g_report_fd = -1;

// An anonymous in-memory file that run() writes and the test reads back.
class MemFile {
 public:
  MemFile() : fd_{memfd_create("runner_test", 0)} {}
  ~MemFile() { close(fd_); }
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;

  int fd() const { return fd_; }
  std::string text() const { return read_all(fd_); }

  static std::string read_all(int fd) {
    std::string text;
    char chunk[4096];
    for (off_t at = 0;;) {
      const ssize_t got = pread(fd, chunk, sizeof chunk, at);
      if (got <= 0) return text;
      text.append(chunk, static_cast<std::size_t>(got));
      at += got;
    }
  }

 private:
  int fd_;
};

struct Outcome {
  int status;
  std::string report;    // the elapsed time replaced by "T"
  std::string messages;  // what went to the message fd
};

// Runs `registry` with the command line `args` and reads back the report and the messages.
// Replaces each elapsed time of the form "finished in 12.34s" with "finished in T"; a time in
// any other form stays, so the comparison with the expected report shows it.
inline std::string mask_elapsed(std::string_view text) {
  constexpr std::string_view marker = "finished in ";
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  std::string masked;
  for (std::size_t at = text.find(marker); at != std::string_view::npos; at = text.find(marker)) {
    masked += text.substr(0, at + marker.size());
    text.remove_prefix(at + marker.size());
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view rest = point == std::string_view::npos ? "" : text.substr(point);
    if (!whole.empty() && std::ranges::all_of(whole, is_digit) && rest.size() >= 5 &&
        is_digit(rest[1]) && is_digit(rest[2]) && rest.substr(3, 2) == "s\n") {
      masked += 'T';
      text.remove_prefix(point + 4);
    }
  }
  return masked += text;
}

inline Outcome run_registry(std::span<const Check> registry, const std::vector<std::string>& args,
                            Settings settings = {}) {
  MemFile report;
  MemFile messages;
  settings.report_fd = report.fd();
  settings.message_fd = messages.fd();
  std::vector<const char*> argv{"corvex-selfcheck"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  g_report_fd = report.fd();
  const int status = run(registry, static_cast<int>(argv.size()), argv.data(), settings);
  g_report_fd = -1;
  return {status, mask_elapsed(report.text()), messages.text()};
}

inline std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != text.npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// Registers a check of the test file under "tests::<name>", with the flags that follow.
// clang-format off
#define CHECK_ENTRY(name, ...) Check{"tests::" #name, &name __VA_OPT__(,) __VA_ARGS__}
// clang-format on

}  // namespace corvex::runner::test_support
