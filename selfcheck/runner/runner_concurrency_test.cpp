// The check runner run in-process with several checks at a time: lines in order of completion,
// output captured per check, how many checks run at once, and checks that run long.
#include <pthread.h>
#include <sched.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <source_location>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runner/check.hpp"
#include "runner/runner.hpp"
#include "runner/runner_test_support.hpp"

namespace corvex::runner {
namespace {

using namespace std::chrono_literals;
using namespace test_support;

// Where the check assertions of this file say they failed.
const std::string kFile = std::source_location::current().file_name();

void f_ignored() {}

// ---- Concurrency --------------------------------------------------------------------------

// Passes once b_quick's line is in the report: proves that the two ran at the same time and
// that lines follow completion, not the registry.
void a_waits_for_b() {
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (MemFile::read_all(g_report_fd).find("test tests::b_quick ... ok\n") == std::string::npos) {
    REQUIRE(std::chrono::steady_clock::now() < give_up);
    std::this_thread::sleep_for(1ms);
  }
}

void b_quick() {}

constexpr int kConcurrentFailLine = __LINE__ + 2;
void c_fails() {
  REQUIRE_EQ(std::string("left"), std::string("right"));
}

// Linux keeps 15 bytes of a thread's name.
void d_names_its_thread() {
  char name[16] = {};
  REQUIRE(pthread_getname_np(pthread_self(), name, sizeof name) == 0);
  REQUIRE_EQ(std::string(name), std::string("tests::d_names_"));
}

void e_prints() {
  std::cout << "concurrent output\n";
}

TEST(RunnerConcurrency, LinesFollowCompletionAndFailuresStayIsolated) {
  const Check registry[] = {
      CHECK_ENTRY(e_prints),      CHECK_ENTRY(d_names_its_thread),
      CHECK_ENTRY(c_fails),       CHECK_ENTRY(b_quick),
      CHECK_ENTRY(a_waits_for_b), Check{"tests::f_ignored", &f_ignored, true}};
  const Outcome outcome = run_registry(registry, {"--test-threads", "5"});
  const std::string& report = outcome.report;

  EXPECT_TRUE(report.starts_with("\nrunning 6 tests\n")) << report;
  for (const char* line :
       {"test tests::a_waits_for_b ... ok\n", "test tests::b_quick ... ok\n",
        "test tests::c_fails ... FAILED\n", "test tests::d_names_its_thread ... ok\n",
        "test tests::e_prints ... ok\n", "test tests::f_ignored ... ignored\n"}) {
    EXPECT_EQ(occurrences(report, line), 1u) << line << " in\n" << report;
  }
  EXPECT_LT(report.find("test tests::b_quick ... ok\n"),
            report.find("test tests::a_waits_for_b ... ok\n"));
  EXPECT_NE(report.find("---- tests::c_fails stdout ----\n" + kFile + ":" +
                        std::to_string(kConcurrentFailLine) +
                        ": requirement failed: `std::string(\"left\") == std::string(\"right\")`\n"
                        "   left: left\n  right: right\n\n\nfailures:\n    tests::c_fails\n"),
            std::string::npos)
      << report;
  EXPECT_TRUE(report.ends_with(
      "\ntest result: FAILED. 4 passed; 1 failed; 1 ignored; 0 measured; 0 filtered out; "
      "finished in T\n\n"))
      << report;
  EXPECT_EQ(report.find("concurrent output"), std::string::npos);
  EXPECT_EQ(outcome.status, EXIT_FAILED);
}

// Writes its number on both streams for a while, next to other checks doing the same, and fails
// so that its captured output is shown.
template <int N>
void noisy() {
  for (int i = 0; i < 50; ++i) {
    std::cout << "out " << N << '\n';
    std::cerr << "err " << N << '\n';
    std::this_thread::sleep_for(200us);
  }
  throw std::runtime_error("done " + std::to_string(N));
}

TEST(RunnerConcurrency, CapturedOutputStaysWithItsCheck) {
  const Check registry[] = {{"tests::noisy_1", &noisy<1>},
                            {"tests::noisy_2", &noisy<2>},
                            {"tests::noisy_3", &noisy<3>},
                            {"tests::noisy_4", &noisy<4>}};
  const Outcome outcome = run_registry(registry, {"--test-threads", "4"});
  for (int n = 1; n <= 4; ++n) {
    std::string block = "---- tests::noisy_" + std::to_string(n) + " stdout ----\n";
    for (int i = 0; i < 50; ++i)
      block += "out " + std::to_string(n) + "\nerr " + std::to_string(n) + "\n";
    block += "done " + std::to_string(n) + "\n\n";
    EXPECT_NE(outcome.report.find(block), std::string::npos) << n << " in\n" << outcome.report;
  }
  EXPECT_EQ(outcome.status, EXIT_FAILED);
}

// Each check records how many checks were in flight with it.
std::atomic<int> g_in_flight{0};
std::atomic<int> g_most_in_flight{0};
void overlap() {
  const int now = ++g_in_flight;
  int most = g_most_in_flight;
  while (most < now && !g_most_in_flight.compare_exchange_weak(most, now)) {
  }
  std::this_thread::sleep_for(100ms);
  --g_in_flight;
}

int available_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

TEST(RunnerConcurrency, ChecksInFlightFollowTheCpusOrTestThreads) {
  const Check one{"tests::overlap", &overlap};
  const std::vector<Check> registry(8, one);
  const std::pair<std::vector<std::string>, int> cases[] = {
      {{}, std::min(available_cpus(), 8)},
      {{"--test-threads", "1"}, 1},
      {{"--test-threads", "3"}, 3},
  };
  for (const auto& [args, most] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    g_most_in_flight = 0;
    const Outcome outcome = run_registry(registry, args);
    EXPECT_EQ(g_most_in_flight, most);
    EXPECT_EQ(occurrences(outcome.report, "test tests::overlap ... ok\n"), 8u) << outcome.report;
    EXPECT_EQ(outcome.status, EXIT_ALL_PASSED);
  }
}

// ---- Long-running checks ------------------------------------------------------------------

void quick() {}
void slow() {
  std::this_thread::sleep_for(300ms);
}

TEST(RunnerLongRunning, ReportedOnceAndNotStopped) {
  const Check registry[] = {CHECK_ENTRY(slow), CHECK_ENTRY(quick)};
  const std::pair<const char*, std::string> cases[] = {
      // One at a time, the notice ends the begun line and the outcome line is written whole.
      {"1",
       "\nrunning 2 tests\n"
       "test tests::quick ... ok\n"
       "test tests::slow ... \n"
       "test tests::slow has been running for over 50 milliseconds\n"
       "test tests::slow ... ok\n"
       "\ntest result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; "
       "finished in T\n\n"},
      {"2",
       "\nrunning 2 tests\n"
       "test tests::quick ... ok\n"
       "test tests::slow has been running for over 50 milliseconds\n"
       "test tests::slow ... ok\n"
       "\ntest result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; "
       "finished in T\n\n"},
  };
  for (const auto& [threads, report] : cases) {
    SCOPED_TRACE(threads);
    const Outcome outcome =
        run_registry(registry, {"--test-threads", threads}, Settings{.long_running_after = 50ms});
    EXPECT_EQ(outcome.report, report);
    EXPECT_EQ(outcome.status, EXIT_ALL_PASSED);
  }
}

}  // namespace
}  // namespace corvex::runner
