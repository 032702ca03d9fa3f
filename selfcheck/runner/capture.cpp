// Output capture for checks: the forwarding stream buffer and its installation on std::cout and
// std::cerr.
#include "runner/capture.hpp"

#include <iostream>

namespace corvex::runner {
namespace {

// The buffer of the check running on this thread, or nullptr.
thread_local std::string* captured = nullptr;

}  // namespace

void capture_into(std::string* buffer) noexcept {
  captured = buffer;
}

ForwardingBuf::int_type ForwardingBuf::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  if (captured != nullptr) {
    captured->push_back(traits_type::to_char_type(c));
    return c;
  }
  return original_ != nullptr ? original_->sputc(traits_type::to_char_type(c)) : traits_type::eof();
}

std::streamsize ForwardingBuf::xsputn(const char* text, std::streamsize count) {
  if (captured != nullptr) {
    captured->append(text, static_cast<std::size_t>(count));
    return count;
  }
  return original_ != nullptr ? original_->sputn(text, count) : 0;
}

int ForwardingBuf::sync() {
  if (captured != nullptr || original_ == nullptr) return 0;
  return original_->pubsync();
}

// rdbuf() clears a stream's state, so each state is saved and put back with the buffer.
Capture::Capture()
    : out_{std::cout.rdbuf()},
      err_{std::cerr.rdbuf()},
      out_state_{std::cout.rdstate()},
      err_state_{std::cerr.rdstate()} {
  std::cout.rdbuf(&out_);
  std::cerr.rdbuf(&err_);
}

Capture::~Capture() {
  std::cout.rdbuf(out_.original());
  std::cout.clear(out_state_);
  std::cerr.rdbuf(err_.original());
  std::cerr.clear(err_state_);
}

}  // namespace corvex::runner
