// Reading an input whole: a regular file in one buffer of its size, standard input or a pipe in a
// buffer that doubles as it fills.
#include "input.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "errors.hpp"

namespace corvex::tool {
namespace {

constexpr std::size_t FIRST_CAPACITY = std::size_t{1} << 16;

// Closes the file on every way out.
struct FileDescriptor {
  int fd;
  ~FileDescriptor() {
    if (fd > STDIN_FILENO) ::close(fd);
  }
};

}  // namespace

std::string input_name(const std::string& path) {
  return path == "-" ? "<stdin>" : printable(path);
}

InputText InputText::read(const std::string& path, Progress& progress) {
  InputText input;
  input.name_ = input_name(path);
  const auto fail = [&](int error) {
    throw InputError{"cannot read " + input.name_ + ": " + std::strerror(error)};
  };
  const FileDescriptor file{path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY)};
  if (file.fd < 0) fail(errno);
  struct stat status {};
  if (::fstat(file.fd, &status) != 0) fail(errno);
  if (S_ISDIR(status.st_mode)) fail(EISDIR);
  const bool sized = S_ISREG(status.st_mode);
  const auto expected = sized ? static_cast<std::size_t>(status.st_size) : 0;
  progress.stage("reading " + input.name_);

  std::size_t capacity = (sized ? expected + 1 : FIRST_CAPACITY) + PADDING;
  std::unique_ptr<char[]> data{new char[capacity]};
  std::size_t size = 0;
  while (true) {
    if (size + PADDING == capacity) {
      // Full (or a file that grew while read): double.
      std::unique_ptr<char[]> larger{new char[2 * capacity]};
      std::memcpy(larger.get(), data.get(), size);
      data = std::move(larger);
      capacity *= 2;
    }
    const ssize_t got = ::read(file.fd, data.get() + size, capacity - PADDING - size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail(errno);
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
    if (sized) progress.done(size, expected);
  }
  std::memset(data.get() + size, 0, PADDING);
  input.data_ = std::move(data);
  input.size_ = size;
  input.capacity_ = capacity;
  return input;
}

}  // namespace corvex::tool
