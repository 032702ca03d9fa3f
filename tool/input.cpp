// Reading an input whole: a regular file mapped with a page of zeros after it, standard input or
// a pipe read into memory that doubles as it fills.
#include "input.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "errors.hpp"

namespace corvex::tool {
namespace {

constexpr std::size_t FIRST_CAPACITY = std::size_t{1} << 16;
// Below this, the kernel's own way of handing out pages is as good.
constexpr std::size_t POPULATE_AT_LEAST = std::size_t{1} << 16;

// Closes the file on every way out.
struct FileDescriptor {
  int fd;
  ~FileDescriptor() {
    if (fd > STDIN_FILENO) ::close(fd);
  }
};

std::size_t page_size() {
  static const auto size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

std::size_t round_up(std::size_t bytes, std::size_t unit) {
  return (bytes + unit - 1) / unit * unit;
}

}  // namespace

void populate(void* data, std::size_t bytes) noexcept {
  if (bytes < POPULATE_AT_LEAST) return;
  // The whole pages inside the range.
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = round_up(start, page_size());
  const std::uintptr_t end = (start + bytes) / page_size() * page_size();
  if (end <= first) return;
  void* pages = reinterpret_cast<void*>(first);
#ifdef MADV_HUGEPAGE
  ::madvise(pages, end - first, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
  ::madvise(pages, end - first, MADV_POPULATE_WRITE);
#endif
}

std::string input_name(const std::string& path) {
  return path == "-" ? "<stdin>" : printable(path);
}

InputText::InputText(InputText&& other) noexcept
    : data_{std::exchange(other.data_, nullptr)},
      size_{other.size_},
      capacity_{other.capacity_},
      mapped_{other.mapped_},
      name_{std::move(other.name_)} {}

InputText& InputText::operator=(InputText&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = other.size_;
    capacity_ = other.capacity_;
    mapped_ = other.mapped_;
    name_ = std::move(other.name_);
  }
  return *this;
}

InputText::~InputText() {
  release();
}

void InputText::release() noexcept {
  if (data_ == nullptr) return;
  if (mapped_) {
    ::munmap(data_, capacity_);
  } else {
    std::free(data_);
  }
  data_ = nullptr;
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
  progress.stage("reading " + input.name_);

  if (S_ISREG(status.st_mode) && status.st_size > 0) {
    // Anonymous zero pages for the padding, with the file mapped over their start: the rest of
    // the file's last page reads as zeros too.
    const auto size = static_cast<std::size_t>(status.st_size);
    const std::size_t capacity = round_up(size + PADDING, page_size());
    void* area = ::mmap(nullptr, capacity, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) fail(errno);
    input.data_ = static_cast<char*>(area);
    input.capacity_ = capacity;
    input.mapped_ = true;
    if (::mmap(area, size, PROT_READ, MAP_PRIVATE | MAP_FIXED | MAP_POPULATE, file.fd, 0) ==
        MAP_FAILED) {
      fail(errno);
    }
    input.size_ = size;
    return input;
  }

  std::size_t capacity = FIRST_CAPACITY + PADDING;
  auto* data = static_cast<char*>(std::malloc(capacity));
  if (data == nullptr) fail(ENOMEM);
  input.data_ = data;
  std::size_t size = 0;
  while (true) {
    if (size + PADDING == capacity) {
      auto* larger = static_cast<char*>(std::realloc(input.data_, 2 * capacity));
      if (larger == nullptr) fail(ENOMEM);
      input.data_ = larger;
      capacity *= 2;
    }
    const ssize_t got = ::read(file.fd, input.data_ + size, capacity - PADDING - size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail(errno);
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  std::memset(input.data_ + size, 0, PADDING);
  input.size_ = size;
  input.capacity_ = capacity;
  return input;
}

}  // namespace corvex::tool
