// Files are written beside their target and renamed, so a reader never sees half a file and a
// failed command leaves the old file (or none) in place.
#include "output.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "errors.hpp"

namespace corvex::tool {
namespace {

// Removes the temporary files that were not renamed, whatever way the commit ends.
struct TemporaryFiles {
  std::vector<std::string> paths;
  ~TemporaryFiles() {
    for (const std::string& path : paths) {
      if (!path.empty()) ::unlink(path.c_str());
    }
  }
};

std::string write_temporary(const std::string& path, const std::string& content) {
  std::string name = path + ".tmp-XXXXXX";
  const int fd = ::mkstemp(name.data());
  if (fd < 0) throw InputError{"cannot write " + path + ": " + std::strerror(errno)};
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      const int error = errno;
      ::close(fd);
      ::unlink(name.c_str());
      throw InputError{"cannot write " + path + ": " + std::strerror(error)};
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  // mkstemp makes the file private; a written result gets the usual permissions.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, static_cast<mode_t>(0666) & ~mask);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(name.c_str());
    throw InputError{"cannot write " + path + ": " + std::strerror(error)};
  }
  return name;
}

}  // namespace

void Output::add_file(std::string path, std::string content) {
  for (auto& [existing, text] : files_) {
    if (existing == path) {
      text = std::move(content);
      return;
    }
  }
  files_.emplace_back(std::move(path), std::move(content));
}

void Output::commit() const {
  TemporaryFiles temporary;
  for (const auto& [path, content] : files_) {
    temporary.paths.push_back(write_temporary(path, content));
  }
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (std::rename(temporary.paths[i].c_str(), files_[i].first.c_str()) != 0) {
      throw InputError{"cannot write " + files_[i].first + ": " + std::strerror(errno)};
    }
    temporary.paths[i].clear();
  }
  std::cout << out << std::flush;
  std::cerr << err << std::flush;
}

}  // namespace corvex::tool
