// The check runner: runs a registry of named checks concurrently, each on a thread of its own,
// captures their output, reports like a unit-test harness and decides the exit status.
#pragma once

#include <chrono>
#include <span>
#include <string_view>

namespace corvex::runner {

// One registered check. It passes by returning normally and fails by throwing (a failed
// assertion of runner/check.hpp throws check::Failure).
struct Check {
  std::string_view name;
  void (*run)();
  bool ignored = false;
  bool should_fail = false;  // passes only when the check fails
};

// Exit statuses of run().
inline constexpr int EXIT_ALL_PASSED = 0;
inline constexpr int EXIT_FAILED = 101;

// Where run() writes and how long a check may run before it is reported as running long.
struct Settings {
  int report_fd = 1;   // the report
  int message_fd = 2;  // command-line errors
  std::chrono::milliseconds long_running_after{60'000};
};

// Runs the checks that the command line selects and returns the exit status: EXIT_ALL_PASSED,
// or EXIT_FAILED when a check failed, the command line was invalid or the report could not be
// written. argv[0] is the program name.
//
// Command line: [FILTER...] [--exact] [--skip TEXT]... [--list] [--test-threads N]
//               [--nocapture] [--help]
int run(std::span<const Check> registry, int argc, const char* const* argv,
        const Settings& settings = {});

}  // namespace corvex::runner
