// Output capture for checks: while a Capture is alive, what a capturing thread writes to
// std::cout or std::cerr goes into that thread's own buffer.
#pragma once

#include <ios>
#include <streambuf>
#include <string>

namespace corvex::runner {

// Sends what the calling thread writes to std::cout and std::cerr into `buffer` while a Capture
// is alive; nullptr sends it to the streams' original buffers again.
void capture_into(std::string* buffer) noexcept;

// A stream buffer that sends a capturing thread's output into that thread's buffer and any
// other thread's output to the original buffer. It keeps no put area, so every write reaches
// overflow() or xsputn() and no state is shared between threads.
class ForwardingBuf final : public std::streambuf {
 public:
  explicit ForwardingBuf(std::streambuf* original) noexcept : original_{original} {}
  std::streambuf* original() const noexcept { return original_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* text, std::streamsize count) override;
  int sync() override;

 private:
  std::streambuf* original_;
};

// Installs forwarding buffers on std::cout and std::cerr and puts the original buffers (and
// the streams' states) back when destroyed. Only one may be alive at a time.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

 private:
  ForwardingBuf out_;
  ForwardingBuf err_;
  std::ios::iostate out_state_;
  std::ios::iostate err_state_;
};

}  // namespace corvex::runner
