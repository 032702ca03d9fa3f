// A status line on standard error for commands that run long: what the command is doing, how far
// it has got (when that is known) and the seconds so far.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace corvex::tool {

// The line appears once the command has run for a second, is redrawn a few times a second by a
// thread of its own, and is cleared by stop() (or the destructor) before the command prints
// anything else. It is drawn only when standard error is a terminal and start() was called; else
// every call does nothing.
class Progress {
 public:
  Progress() = default;
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress() { stop(); }

  // Starts drawing, when standard error is a terminal.
  void start();
  // Names what the command does now, e.g. "compiling 3000000 transfers"; how far it has got is
  // unknown until done() says.
  void stage(std::string text);
  // How far the stage has got: `done` of `total` (bytes, transfers, ...).
  void done(std::uint64_t done, std::uint64_t total) {
    if (running_) permille_.store(total == 0 ? 0 : static_cast<int>(done * 1000 / total));
  }
  // Clears the line and stops drawing.
  void stop();

 private:
  void draw_until_stopped();

  bool running_ = false;
  std::chrono::steady_clock::time_point started_;
  std::atomic<int> permille_{-1};  // -1: unknown
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::string stage_;
  std::thread thread_;
};

}  // namespace corvex::tool
