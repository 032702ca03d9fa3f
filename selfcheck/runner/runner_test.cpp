// The check runner run in-process on registries of this file's own checks: selection, the
// report's layout, output capture, command-line errors and reports that cannot be written.
// Several checks at a time and long-running checks are tested in runner_concurrency_test.cpp,
// the assertions' messages in check_test.cpp.
#include "runner/runner.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <source_location>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "runner/capture.hpp"
#include "runner/check.hpp"
#include "runner/runner_test_support.hpp"

namespace corvex::runner {
namespace {

using namespace std::chrono_literals;
using namespace test_support;

// Where the check assertions of this file say they failed.
const std::string kFile = std::source_location::current().file_name();

// How many checks of the selection registry ran.
std::atomic<int> g_runs{0};

void a_passes() {
  REQUIRE(1 + 1 == 2);
}

constexpr int kFailsEqLine = __LINE__ + 2;
void b_fails_eq() {
  REQUIRE_EQ(2 + 2, 5);
}

std::atomic<bool> g_ignored_ran{false};
void c_ignored() {
  g_ignored_ran = true;
}

void d_prints_and_passes() {
  std::cout << "quiet output\n";
  std::cerr << "quiet error\n";
}

constexpr int kPrintsAndFailsLine = __LINE__ + 4;
void e_prints_and_fails() {
  std::cout << "loud output\n";
  std::cerr << "loud error";  // no newline: the failure message still starts a line
  REQUIRE(false);
}

void f_throws_runtime_error() {
  throw std::runtime_error("disk on fire");
}
void g_throws_int() {
  throw 7;
}
void h_should_fail_and_does() {
  REQUIRE(false);
}
void i_should_fail_but_passes() {}

// With one check at a time, the check's line is begun before the check runs.
void j_sees_its_line_begun() {
  REQUIRE(MemFile::read_all(g_report_fd).ends_with("test tests::j_sees_its_line_begun ... "));
}

// ---- The report ---------------------------------------------------------------------------

TEST(RunnerReport, OneCheckAtATimeInLibtestLayout) {
  // Out of order on purpose: the runner orders the checks by name.
  const Check registry[] = {
      CHECK_ENTRY(j_sees_its_line_begun),
      CHECK_ENTRY(e_prints_and_fails),
      CHECK_ENTRY(a_passes),
      CHECK_ENTRY(c_ignored, true),
      CHECK_ENTRY(b_fails_eq),
      CHECK_ENTRY(d_prints_and_passes),
      CHECK_ENTRY(i_should_fail_but_passes, false, true),
      CHECK_ENTRY(f_throws_runtime_error),
      CHECK_ENTRY(g_throws_int),
      CHECK_ENTRY(h_should_fail_and_does, false, true),
      Check{"tests::k_ignored_last", &c_ignored, true},
  };
  const Outcome outcome = run_registry(registry, {"--test-threads", "1"});

  const std::string eq_at = kFile + ":" + std::to_string(kFailsEqLine);
  const std::string false_at = kFile + ":" + std::to_string(kPrintsAndFailsLine);
  EXPECT_EQ(outcome.report,
            "\n"
            "running 11 tests\n"
            "test tests::a_passes ... ok\n"
            "test tests::b_fails_eq ... FAILED\n"
            "test tests::c_ignored ... ignored\n"
            "test tests::d_prints_and_passes ... ok\n"
            "test tests::e_prints_and_fails ... FAILED\n"
            "test tests::f_throws_runtime_error ... FAILED\n"
            "test tests::g_throws_int ... FAILED\n"
            "test tests::h_should_fail_and_does ... ok\n"
            "test tests::i_should_fail_but_passes ... FAILED\n"
            "test tests::j_sees_its_line_begun ... ok\n"
            "test tests::k_ignored_last ... ignored\n"
            "\n"
            "failures:\n"
            "\n"
            "---- tests::b_fails_eq stdout ----\n" +
                eq_at +
                ": requirement failed: `2 + 2 == 5`\n"
                "   left: 4\n"
                "  right: 5\n"
                "\n"
                "---- tests::e_prints_and_fails stdout ----\n"
                "loud output\n"
                "loud error\n" +
                false_at +
                ": requirement failed: `false`\n"
                "\n"
                "---- tests::f_throws_runtime_error stdout ----\n"
                "disk on fire\n"
                "\n"
                "---- tests::g_throws_int stdout ----\n"
                "the check threw something that is not a std::exception\n"
                "\n"
                "---- tests::i_should_fail_but_passes stdout ----\n"
                "the check passed but should fail\n"
                "\n"
                "\n"
                "failures:\n"
                "    tests::b_fails_eq\n"
                "    tests::e_prints_and_fails\n"
                "    tests::f_throws_runtime_error\n"
                "    tests::g_throws_int\n"
                "    tests::i_should_fail_but_passes\n"
                "\n"
                "test result: FAILED. 4 passed; 5 failed; 2 ignored; 0 measured; 0 filtered out; "
                "finished in T\n"
                "\n");
  EXPECT_EQ(outcome.status, EXIT_FAILED);
  EXPECT_EQ(outcome.messages, "");
  EXPECT_FALSE(g_ignored_ran);
}

// With --nocapture the checks' output goes to the console and a failed check's block holds only
// its message; with capture the console gets none of it. Either way std::cout and std::cerr
// have their own buffers back after the run.
TEST(RunnerReport, CaptureAndNoCapture) {
  const Check registry[] = {CHECK_ENTRY(d_prints_and_passes), CHECK_ENTRY(e_prints_and_fails)};
  const std::string message =
      kFile + ":" + std::to_string(kPrintsAndFailsLine) + ": requirement failed: `false`\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string console_out;
    std::string console_err;
    std::string block;
  };
  const Case cases[] = {
      {"captured", {}, "", "", "loud output\nloud error\n" + message},
      {"--nocapture",
       {"--nocapture"},
       "quiet output\nloud output\n",
       "quiet error\nloud error",
       message},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    std::ostringstream err;
    std::streambuf* const old_out = std::cout.rdbuf(out.rdbuf());
    std::streambuf* const old_err = std::cerr.rdbuf(err.rdbuf());
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--test-threads", "1"});
    const Outcome outcome = run_registry(registry, args);
    const bool restored = std::cout.rdbuf() == out.rdbuf() && std::cerr.rdbuf() == err.rdbuf();
    std::cout.rdbuf(old_out);
    std::cerr.rdbuf(old_err);

    EXPECT_TRUE(restored);
    EXPECT_EQ(out.str(), c.console_out);
    EXPECT_EQ(err.str(), c.console_err);
    EXPECT_NE(outcome.report.find("---- tests::e_prints_and_fails stdout ----\n" + c.block +
                                  "\n\nfailures:\n"),
              std::string::npos)
        << outcome.report;
    EXPECT_EQ(outcome.report.find("quiet"), std::string::npos) << outcome.report;
    EXPECT_EQ(outcome.status, EXIT_FAILED);
  }
}

// A thread that a check starts is not the check's own: what it writes passes through to the
// console, a character or a whole text at a time, and its flush reaches the console's buffer.
void k_starts_a_thread_that_prints() {
  std::cout << "captured\n";
  std::thread([] {
    std::cout.put('x');
    std::cout << " from a helper thread\n" << std::flush;
  }).join();
}

TEST(RunnerReport, OutputOfOtherThreadsPassesThrough) {
  // A console buffer that counts the flushes that reach it.
  struct Console final : std::stringbuf {
    int syncs = 0;
    int sync() override {
      ++syncs;
      return std::stringbuf::sync();
    }
  } console;
  const Check registry[] = {CHECK_ENTRY(k_starts_a_thread_that_prints)};
  std::streambuf* const old_out = std::cout.rdbuf(&console);
  const Outcome outcome = run_registry(registry, {});
  std::cout.rdbuf(old_out);

  EXPECT_EQ(console.str(), "x from a helper thread\n");
  EXPECT_GE(console.syncs, 1);
  EXPECT_EQ(outcome.report.find("helper"), std::string::npos) << outcome.report;
  EXPECT_EQ(outcome.status, EXIT_ALL_PASSED);
}

// A stream whose buffer was missing when the capture began: a capturing thread's output is still
// captured, any other thread's is refused (the stream goes bad) rather than followed to nothing.
TEST(RunnerReport, ForwardingWithoutAnOriginalBuffer) {
  ForwardingBuf buffer{nullptr};
  std::ostream out(&buffer);
  out << "dropped";
  EXPECT_TRUE(out.bad());
  out.clear();
  out.put('x');
  EXPECT_TRUE(out.bad());
  out.clear();
  out.flush();
  EXPECT_TRUE(out.good());

  std::string captured;
  out.clear();
  capture_into(&captured);
  out << "kept" << '!' << std::flush;
  capture_into(nullptr);
  EXPECT_TRUE(out.good());
  EXPECT_EQ(captured, "kept!");
}

// ---- Selection ----------------------------------------------------------------------------

void alpha() {
  ++g_runs;
}
void alpha_beta() {
  ++g_runs;
}
void beta() {
  ++g_runs;
}
void omega() {
  ++g_runs;
}

const Check kSelection[] = {CHECK_ENTRY(omega), CHECK_ENTRY(beta), CHECK_ENTRY(alpha_beta),
                            CHECK_ENTRY(alpha)};

TEST(RunnerSelection, FiltersExactAndSkip) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> run;  // names without "tests::"
  };
  const Case cases[] = {
      {{}, {"alpha", "alpha_beta", "beta", "omega"}},
      {{"omega"}, {"omega"}},
      {{"alpha"}, {"alpha", "alpha_beta"}},
      {{"beta", "omega"}, {"alpha_beta", "beta", "omega"}},
      {{"--exact", "tests::alpha"}, {"alpha"}},
      {{"--exact", "alpha"}, {}},
      {{"--skip", "alpha"}, {"beta", "omega"}},
      {{"--skip=alpha", "--skip", "omega"}, {"beta"}},
      {{"alpha", "--skip", "beta"}, {"alpha"}},
      {{"--exact", "--skip", "tests::alpha"}, {"alpha_beta", "beta", "omega"}},
      {{"zeta"}, {}},
      {{"--", "--exact"}, {}},
      // A lone "-" is a filter, as is any one-character argument.
      {{"-"}, {}},
      {{"g"}, {"omega"}},
  };
  for (const Case& c : cases) {
    std::string expected =
        "\nrunning " + std::to_string(c.run.size()) + (c.run.size() == 1 ? " test\n" : " tests\n");
    for (const std::string& name : c.run) expected += "test tests::" + name + " ... ok\n";
    expected += "\ntest result: ok. " + std::to_string(c.run.size()) +
                " passed; 0 failed; 0 ignored; 0 measured; " +
                std::to_string(std::size(kSelection) - c.run.size()) +
                " filtered out; finished in T\n\n";
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--test-threads", "1"});
    g_runs = 0;
    const Outcome outcome = run_registry(kSelection, args);

    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(outcome.report, expected);
    EXPECT_EQ(outcome.status, EXIT_ALL_PASSED);
    EXPECT_EQ(g_runs, static_cast<int>(c.run.size()));
  }
}

TEST(RunnerSelection, ListPrintsNamesAndRunsNothing) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--list"},
       "tests::alpha: test\ntests::alpha_beta: test\ntests::beta: test\ntests::omega: test\n"
       "\n4 tests, 0 benchmarks\n"},
      {{"--list", "omega"}, "tests::omega: test\n\n1 test, 0 benchmarks\n"},
  };
  for (const auto& [args, listing] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    g_runs = 0;
    const Outcome outcome = run_registry(kSelection, args);
    EXPECT_EQ(outcome.report, listing);
    EXPECT_EQ(outcome.status, EXIT_ALL_PASSED);
    EXPECT_EQ(g_runs, 0);
  }
}

TEST(RunnerSelection, InvalidCommandLineIsRefusedBeforeRunning) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--bogus"}, "error: unrecognized option: '--bogus'\n"},
      {{"alpha", "-x"}, "error: unrecognized option: '-x'\n"},
      {{"--exact=yes"}, "error: unrecognized option: '--exact=yes'\n"},
      {{"--test-threads", "0"},
       "error: argument for --test-threads must be a number > 0, got '0'\n"},
      {{"--test-threads=3x"},
       "error: argument for --test-threads must be a number > 0, got '3x'\n"},
      {{"--test-threads", "-1"},
       "error: argument for --test-threads must be a number > 0, got '-1'\n"},
      {{"--test-threads"}, "error: option '--test-threads' requires an argument\n"},
      {{"--skip"}, "error: option '--skip' requires an argument\n"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    g_runs = 0;
    const Outcome outcome = run_registry(kSelection, args);
    EXPECT_EQ(outcome.messages, message);
    EXPECT_EQ(outcome.report, "");
    EXPECT_EQ(outcome.status, EXIT_FAILED);
    EXPECT_EQ(g_runs, 0);
  }
}

TEST(RunnerSelection, HelpShowsUsageAndRunsNothing) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"-h"}, {"alpha", "--help", "--exact"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    g_runs = 0;
    const Outcome outcome = run_registry(kSelection, args);
    EXPECT_TRUE(outcome.report.starts_with("Usage: corvex-selfcheck [FILTER...] [OPTIONS]\n"))
        << outcome.report;
    EXPECT_NE(outcome.report.find("    -h, --help          show this help\n"), std::string::npos);
    EXPECT_EQ(outcome.status, EXIT_ALL_PASSED);
    EXPECT_EQ(g_runs, 0);
  }
}

// A program started with no arguments at all, not even its name, runs every check.
TEST(RunnerSelection, EmptyArgumentVectorRunsEverything) {
  MemFile report;
  g_runs = 0;
  const int status = run(kSelection, 0, nullptr, {.report_fd = report.fd()});
  EXPECT_EQ(status, EXIT_ALL_PASSED);
  EXPECT_EQ(g_runs, 4);
  EXPECT_TRUE(report.text().starts_with("\nrunning 4 tests\n")) << report.text();
}

// ---- Reports that cannot be written -------------------------------------------------------

// Each case gives the fd to write the report on, and closes what it opened.
struct BrokenFd {
  const char* name;
  int (*open)(std::vector<int>& to_close);
};

TEST(RunnerReportFailure, UnwritableReportGives101AndChecksStillRun) {
  const BrokenFd fds[] = {
      {"closed fd",
       [](std::vector<int>&) {
         const int fd = ::open("/dev/null", O_WRONLY);
         close(fd);
         return fd;
       }},
      {"/dev/full",
       [](std::vector<int>& to_close) {
         const int fd = ::open("/dev/full", O_WRONLY);
         to_close.push_back(fd);
         return fd;
       }},
      {"pipe without reader",
       [](std::vector<int>& to_close) {
         int ends[2];
         if (pipe(ends) != 0) return -1;
         close(ends[0]);
         to_close.push_back(ends[1]);
         // run() itself must keep the process alive when it writes into this pipe.
         std::signal(SIGPIPE, SIG_DFL);
         return ends[1];
       }},
  };
  for (const BrokenFd& broken : fds) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"--list"}}) {
      SCOPED_TRACE(std::string(broken.name) + " " + ::testing::PrintToString(args));
      std::vector<int> to_close;
      g_runs = 0;
      const int fd = broken.open(to_close);
      ASSERT_GE(fd, 0);
      std::vector<const char*> argv{"corvex-selfcheck"};
      for (const std::string& arg : args) argv.push_back(arg.c_str());
      const int status =
          run(kSelection, static_cast<int>(argv.size()), argv.data(), Settings{.report_fd = fd});
      for (const int open_fd : to_close) close(open_fd);
      EXPECT_EQ(status, EXIT_FAILED);
      EXPECT_EQ(g_runs, args.empty() ? 4 : 0);
    }
  }
}

}  // namespace
}  // namespace corvex::runner
