// The progress line: drawn with a carriage return and erase-to-end-of-line, so it stays one line.
#include "progress.hpp"

#include <unistd.h>

#include <cstdio>

#include "errors.hpp"

namespace corvex::tool {
namespace {

using namespace std::chrono_literals;

// The line first appears only after a second, so commands that finish sooner never draw one; after
// that it is redrawn every quarter second.
constexpr auto FIRST_DRAW = 1s;
constexpr auto REDRAW = 250ms;

// Writes straight to the descriptor with write(2), looping because a single call may write only
// part of the text, and gives up on an error or a zero-byte write.
void write_stderr(const std::string& text) {
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t written = ::write(STDERR_FILENO, data, left);
    if (written <= 0) return;  // a progress line is not worth failing for
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

}  // namespace

void Progress::start() {
  // Only the first call on a terminal starts the thread; otherwise running_ stays false and stage,
  // done and stop return at once.
  if (running_ || ::isatty(STDERR_FILENO) != 1) return;
  running_ = true;
  started_ = std::chrono::steady_clock::now();
  thread_ = std::thread{[this] { draw_until_stopped(); }};
}

void Progress::stage(std::string text) {
  if (!running_) return;
  const std::lock_guard lock{mutex_};
  stage_ = std::move(text);
  // Resetting to -1 drops the previous stage's percentage until done() reports on this stage.
  permille_.store(-1);
}

void Progress::stop() {
  if (!running_) return;
  {
    const std::lock_guard lock{mutex_};
    // stopping_ is set under the mutex so the drawing thread cannot miss it between testing its
    // predicate and going back to sleep.
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
  // Cleared only after the join, so the destructor's later stop() returns at once.
  running_ = false;
}

void Progress::draw_until_stopped() {
  bool drawn = false;
  std::unique_lock lock{mutex_};
  // wait_until returns true as soon as stopping_ is set, ending the loop; on a timeout it returns
  // false and one line is drawn while the mutex is held, so stage_ cannot change mid-read.
  while (!wake_.wait_until(lock, std::chrono::steady_clock::now() + (drawn ? REDRAW : FIRST_DRAW),
                           [this] { return stopping_; })) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::steady_clock::now() - started_)
                             .count();
    std::string line = "\rcorvex: " + printable(stage_);
    if (const int permille = permille_.load(); permille >= 0) {
      char percent[16];
      // Integer division truncates, so 999 permille shows as 99%.
      std::snprintf(percent, sizeof percent, " %d%%", permille / 10);
      line += percent;
    }
    line += " (" + std::to_string(seconds) + " s)\033[K";
    write_stderr(line);
    drawn = true;
  }
  // The erase runs only if something was drawn, so a command that stops within its first second
  // leaves standard error untouched.
  if (drawn) write_stderr("\r\033[K");
}

}  // namespace corvex::tool
