// The check runner: the command line, the selection of checks, their concurrent runs on named
// threads, and the report in the layout of Rust's libtest.
#include "runner/runner.hpp"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <exception>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "runner/capture.hpp"
#include "runner/check.hpp"

namespace corvex::runner {
namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::vector<std::string_view> filters;
  std::vector<std::string_view> skips;
  bool exact = false;
  bool list = false;
  bool nocapture = false;
  bool help = false;
  std::size_t threads = 0;  // 0: one per available processing unit
};

// Writes whole texts to a file descriptor, going on after signals and partial writes. After
// the first failure it writes nothing more and only remembers that it failed.
class Output {
 public:
  explicit Output(int fd) : fd_{fd} {}

  void write(std::string_view text) {
    while (!failed_ && !text.empty()) {
      const ssize_t written = ::write(fd_, text.data(), text.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        failed_ = true;
      } else {
        text.remove_prefix(static_cast<std::size_t>(written));
      }
    }
  }

  bool failed() const { return failed_; }

 private:
  int fd_;
  bool failed_ = false;
};

std::string usage(std::string_view program) {
  return "Usage: " + std::string(program) +
         " [FILTER...] [OPTIONS]\n"
         "\n"
         "Runs the registered checks whose names contain any FILTER (every check when no FILTER\n"
         "is given) and reports like Rust's libtest. Exit status 0 when no check failed, 101\n"
         "otherwise.\n"
         "\n"
         "Options:\n"
         "    --exact             match FILTERs and --skip texts against whole names\n"
         "    --skip TEXT         leave out checks whose names contain TEXT (repeatable)\n"
         "    --list              list the selected checks instead of running them\n"
         "    --test-threads N    run at most N checks at once (default: one per available CPU)\n"
         "    --nocapture         let checks write to the console instead of capturing\n"
         "    -h, --help          show this help\n";
}

std::unexpected<std::string> bad_command_line(std::string_view what) {
  return std::unexpected("error: " + std::string(what) + "\n");
}

std::expected<Options, std::string> parse(std::span<const char* const> args) {
  Options options;
  bool only_filters = false;  // after "--"
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (only_filters || arg.size() < 2 || arg[0] != '-') {
      options.filters.push_back(arg);
      continue;
    }
    if (arg == "--") {
      only_filters = true;
      continue;
    }
    // "--skip TEXT" and "--skip=TEXT" alike; the flags take no value.
    std::string_view name = arg;
    std::optional<std::string_view> value;
    if (const auto equals = arg.find('='); arg.starts_with("--") && equals != arg.npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
    }
    const bool takes_value = name == "--skip" || name == "--test-threads";
    if (takes_value && !value) {
      if (i + 1 == args.size()) {
        return bad_command_line("option '" + std::string(name) + "' requires an argument");
      }
      value = args[++i];
    }
    if (!takes_value && value) name = arg;  // "--exact=1" is no option of ours

    if (name == "--skip") {
      options.skips.push_back(*value);
    } else if (name == "--test-threads") {
      std::size_t threads = 0;
      const auto [end, error] =
          std::from_chars(value->data(), value->data() + value->size(), threads);
      if (error != std::errc{} || end != value->data() + value->size() || threads == 0) {
        return bad_command_line("argument for --test-threads must be a number > 0, got '" +
                                std::string(*value) + "'");
      }
      options.threads = threads;
    } else if (name == "--exact") {
      options.exact = true;
    } else if (name == "--list") {
      options.list = true;
    } else if (name == "--nocapture") {
      options.nocapture = true;
    } else if (name == "--help" || name == "-h") {
      options.help = true;
    } else {
      return bad_command_line("unrecognized option: '" + std::string(arg) + "'");
    }
  }
  return options;
}

// The checks that the filters select, ordered by name. As in libtest, --exact applies to the
// --skip texts as well.
std::vector<Check> select(std::span<const Check> registry, const Options& options) {
  std::vector<Check> checks(registry.begin(), registry.end());
  std::ranges::stable_sort(checks, {}, &Check::name);
  const auto matches = [&](std::string_view name) {
    return [&options, name](std::string_view text) {
      return options.exact ? name == text : name.find(text) != name.npos;
    };
  };
  std::erase_if(checks, [&](const Check& check) {
    const bool wanted =
        options.filters.empty() || std::ranges::any_of(options.filters, matches(check.name));
    return !wanted || std::ranges::any_of(options.skips, matches(check.name));
  });
  return checks;
}

// Processing units this process may run on; 1 when that cannot be found out.
std::size_t available_parallelism() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<std::size_t>(count) : 1;
}

std::string count_of(std::size_t count, std::string_view noun) {
  return std::to_string(count) + ' ' + std::string(noun) + (count == 1 ? "" : "s");
}

// "60 seconds", or "50 milliseconds" when the figure is not whole seconds.
std::string duration_text(std::chrono::milliseconds duration) {
  const auto ms = static_cast<std::size_t>(std::max<std::int64_t>(duration.count(), 0));
  return ms % 1000 == 0 ? count_of(ms / 1000, "second") : count_of(ms, "millisecond");
}

// ---- Running the checks ------------------------------------------------------------------

// What a finished check hands back to the main thread.
struct Finished {
  std::size_t index;  // into the selected checks
  bool passed;
  std::string output;  // captured output, ending with the failure message when it failed
};

// Finished checks waiting for the main thread; shared with the check threads.
struct Mailbox {
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<Finished> finished;

  void post(Finished finished_check) {
    {
      const std::lock_guard lock{mutex};
      finished.push_back(std::move(finished_check));
    }
    wake.notify_one();
  }
};

// Calls a check and returns its failure message, or nothing when it returned normally.
std::optional<std::string> call(void (*check)()) {
  try {
    check();
    return std::nullopt;
  } catch (const check::Failure& failure) {
    return failure.message();
  } catch (const std::exception& error) {
    return std::string(error.what());
  } catch (...) {
    return std::string("the check threw something that is not a std::exception");
  }
}

// The body of a check's thread.
void run_check(const Check& check, std::size_t index, bool capture, Mailbox& mailbox) {
  // Linux keeps at most 15 bytes of a thread's name.
  pthread_setname_np(pthread_self(), std::string(check.name.substr(0, 15)).c_str());

  std::string output;
  if (capture) capture_into(&output);
  std::optional<std::string> failure = call(check.run);
  capture_into(nullptr);

  if (check.should_fail) {
    failure =
        failure ? std::nullopt : std::optional<std::string>("the check passed but should fail");
  }
  if (failure) {
    if (!output.empty() && output.back() != '\n') output += '\n';
    output += *failure + '\n';
  }
  mailbox.post({index, !failure, std::move(output)});
}

// ---- The report ----------------------------------------------------------------------------

// The report from "running N tests" to the summary line: one line per outcome, written as it
// happens, then the output and the names of the failed checks, then the counts.
class Report {
 public:
  Report(std::span<const Check> checks, bool serial, bool capture, Output& out)
      : checks_{checks}, serial_{serial}, capture_{capture}, out_{out} {}

  void begin() { emit("\nrunning " + count_of(checks_.size(), "test") + "\n"); }

  // With one check at a time, its line is begun when it starts; else written when it ends.
  void started(std::size_t index) {
    if (!serial_) return;
    emit("test " + std::string(checks_[index].name) + " ... ");
    line_begun_ = true;
  }

  void ignored(std::size_t index) {
    outcome(index, "ignored");
    ++ignored_;
  }

  void finished(Finished&& done) {
    outcome(done.index, done.passed ? "ok" : "FAILED");
    if (done.passed) {
      ++passed_;
    } else {
      failures_.push_back(std::move(done));
    }
  }

  void running_long(std::size_t index, std::chrono::milliseconds after) {
    emit(std::string(line_begun_ ? "\n" : "") + "test " + std::string(checks_[index].name) +
         " has been running for over " + duration_text(after) + "\n");
    line_begun_ = false;
  }

  // Writes the failures and the summary line; returns whether every check passed.
  bool summary(std::size_t filtered_out, Clock::time_point start) {
    std::string text = failures_text();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.2fs", seconds);
    text += "\ntest result: " + std::string(failures_.empty() ? "ok" : "FAILED") + ". " +
            std::to_string(passed_) + " passed; " + std::to_string(failures_.size()) + " failed; " +
            std::to_string(ignored_) + " ignored; 0 measured; " + std::to_string(filtered_out) +
            " filtered out; finished in " + elapsed + "\n\n";
    emit(text);
    return failures_.empty();
  }

 private:
  // With --nocapture the checks write to stdout through stdio; flush it so that their output
  // stands before the report lines that follow it.
  void emit(std::string_view text) {
    if (!capture_) std::fflush(stdout);
    out_.write(text);
  }

  void outcome(std::size_t index, std::string_view what) {
    emit((line_begun_ ? "" : "test " + std::string(checks_[index].name) + " ... ") +
         std::string(what) + "\n");
    line_begun_ = false;
  }

  // Each failed check's output in the order they finished, then their names in order.
  std::string failures_text() const {
    if (failures_.empty()) return "";
    std::string text = "\nfailures:\n\n";
    std::vector<std::string_view> names;
    for (const Finished& failure : failures_) {
      const std::string_view name = checks_[failure.index].name;
      text += "---- " + std::string(name) + " stdout ----\n" + failure.output + "\n";
      names.push_back(name);
    }
    std::ranges::sort(names);
    text += "\nfailures:\n";
    for (const std::string_view name : names) text += "    " + std::string(name) + "\n";
    return text;
  }

  std::span<const Check> checks_;
  bool serial_;
  bool capture_;
  Output& out_;
  bool line_begun_ = false;  // "test NAME ... " written, the outcome not yet
  std::size_t passed_ = 0;
  std::size_t ignored_ = 0;
  std::vector<Finished> failures_;
};

// ---- Scheduling --------------------------------------------------------------------------

// A check whose thread is running.
struct Running {
  std::thread thread;
  Clock::time_point started;
  bool reported_long = false;
};

// Runs the checks on threads of their own, at most `threads` at once, started in registry order,
// and tells the report about each outcome as it comes.
class Scheduler {
 public:
  Scheduler(std::span<const Check> checks, std::size_t threads, bool capture,
            std::chrono::milliseconds long_running_after, Report& report)
      : checks_{checks},
        threads_{threads},
        capture_{capture},
        long_running_after_{long_running_after},
        report_{report} {}

  // Returns when every check has finished and its thread is joined.
  void run() {
    while (next_ < checks_.size() || !running_.empty()) {
      start_while_room();
      if (running_.empty()) continue;  // the rest were ignored or could not start
      for (Finished& done : wait_for_finished()) {
        const auto it = running_.find(done.index);
        it->second.thread.join();
        running_.erase(it);
        report_.finished(std::move(done));
      }
      report_long_running();
    }
  }

 private:
  // Starts checks in registry order while there is room; ignored ones are reported at once.
  void start_while_room() {
    for (; next_ < checks_.size() && running_.size() < threads_; ++next_) {
      const Check& check = checks_[next_];
      if (check.ignored) {
        report_.ignored(next_);
        continue;
      }
      report_.started(next_);
      try {
        running_.emplace(next_, Running{std::thread(run_check, std::cref(check), next_, capture_,
                                                    std::ref(mailbox_)),
                                        Clock::now()});
      } catch (const std::system_error& error) {
        report_.finished(
            {next_, false, "could not start a thread: " + std::string(error.what()) + "\n"});
      }
    }
  }

  // When the next running check becomes long-running, if one is not yet reported as such.
  std::optional<Clock::time_point> next_long_running() const {
    std::optional<Clock::time_point> next_long;
    for (const auto& [index, check] : running_) {
      if (check.reported_long) continue;
      const Clock::time_point due = check.started + long_running_after_;
      if (!next_long || due < *next_long) next_long = due;
    }
    return next_long;
  }

  // Waits for a check to finish or for the next one to become long-running, and returns the
  // checks that finished meanwhile.
  std::vector<Finished> wait_for_finished() {
    const std::optional<Clock::time_point> next_long = next_long_running();
    std::vector<Finished> finished;
    std::unique_lock lock{mailbox_.mutex};
    const auto news = [&] { return !mailbox_.finished.empty(); };
    if (next_long) {
      mailbox_.wake.wait_until(lock, *next_long, news);
    } else {
      mailbox_.wake.wait(lock, news);
    }
    finished.swap(mailbox_.finished);
    return finished;
  }

  void report_long_running() {
    const Clock::time_point now = Clock::now();
    for (auto& [index, check] : running_) {
      if (check.reported_long || now < check.started + long_running_after_) continue;
      check.reported_long = true;
      report_.running_long(index, long_running_after_);
    }
  }

  std::span<const Check> checks_;
  std::size_t threads_;
  bool capture_;
  std::chrono::milliseconds long_running_after_;
  Report& report_;
  Mailbox mailbox_;
  std::map<std::size_t, Running> running_;
  std::size_t next_ = 0;  // the first check not yet started
};

// Runs the selected checks, writes the report from "running N tests" to the summary, and
// returns whether every check passed.
bool run_checks(const std::vector<Check>& checks, std::size_t filtered_out, const Options& options,
                const Settings& settings, Output& out) {
  const std::size_t threads = options.threads != 0 ? options.threads : available_parallelism();
  const bool capture = !options.nocapture;
  Report report{checks, threads == 1, capture, out};
  report.begin();
  const Clock::time_point start = Clock::now();
  {
    std::optional<Capture> installed;
    if (capture) installed.emplace();
    Scheduler{checks, threads, capture, settings.long_running_after, report}.run();
  }  // every thread is joined; the original stream buffers are back
  return report.summary(filtered_out, start);
}

}  // namespace

int run(std::span<const Check> registry, int argc, const char* const* argv,
        const Settings& settings) {
  // A reader that has gone then makes writes fail with EPIPE instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);

  const std::span<const char* const> args{argv, static_cast<std::size_t>(std::max(argc, 0))};
  const auto options = parse(args.empty() ? args : args.subspan(1));
  if (!options) {
    Output{settings.message_fd}.write(options.error());
    return EXIT_FAILED;
  }

  Output report{settings.report_fd};
  bool passed = true;
  if (options->help) {
    report.write(usage(args.empty() ? "corvex-selfcheck" : args[0]));
  } else if (const std::vector<Check> checks = select(registry, *options); options->list) {
    std::string listing;
    for (const Check& check : checks) listing += std::string(check.name) + ": test\n";
    report.write(listing + "\n" + count_of(checks.size(), "test") + ", 0 benchmarks\n");
  } else {
    passed = run_checks(checks, registry.size() - checks.size(), *options, settings, report);
  }
  return passed && !report.failed() ? EXIT_ALL_PASSED : EXIT_FAILED;
}

}  // namespace corvex::runner
