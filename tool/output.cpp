// Files are written beside their target and renamed, so a reader never sees half a file and a
// failed command leaves the old file (or none) in place.
#include "output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "errors.hpp"

namespace corvex::tool {
namespace {

[[noreturn]] void fail(const std::string& path, int error) {
  throw InputError{"cannot write " + path + ": " + std::strerror(error)};
}

// Removes the temporary files that were not renamed, whatever way the commit ends.
struct TemporaryFiles {
  std::vector<std::string> paths;
  ~TemporaryFiles() {
    for (const std::string& path : paths) {
      if (!path.empty()) ::unlink(path.c_str());
    }
  }
};

// Writes all of content to fd; false with errno set when that fails.
bool write_all(int fd, const std::string& content) {
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  return true;
}

// Where a file's text goes. A regular file, or a new one, is replaced by renaming; a symbolic
// link is followed, so that the link stays and its target is replaced. Anything else that exists
// (a device such as /dev/null or /dev/stdout, a pipe) is written in place: renaming over it would
// replace the device or pipe itself.
struct Target {
  std::string path;
  bool in_place = false;
};

Target target_of(const std::string& path, int links_left = 8) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode) && links_left > 0) {
    // The link's text, relative to the link's own directory unless absolute; its target need
    // not exist yet.
    std::string text(4096, '\0');
    const ssize_t length = ::readlink(path.c_str(), text.data(), text.size());
    if (length > 0 && static_cast<std::size_t>(length) < text.size()) {
      text.resize(static_cast<std::size_t>(length));
      const std::size_t slash = path.rfind('/');
      if (text.front() != '/' && slash != std::string::npos) {
        text = path.substr(0, slash + 1) + text;
      }
      return target_of(text, links_left - 1);
    }
  }
  if (::stat(path.c_str(), &status) != 0) return {path, false};
  return {path, !S_ISREG(status.st_mode)};
}

std::string write_temporary(const Target& target, const std::string& shown,
                            const std::string& content) {
  std::string name = target.path + ".tmp-XXXXXX";
  const int fd = ::mkstemp(name.data());
  if (fd < 0) fail(shown, errno);
  // mkstemp makes the file private; a written result gets the usual permissions.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const bool written =
      write_all(fd, content) && ::fchmod(fd, static_cast<mode_t>(0666) & ~mask) == 0;
  const int error = errno;
  if (::close(fd) != 0 || !written) {
    const int reported = written ? errno : error;
    ::unlink(name.c_str());
    fail(shown, reported);
  }
  return name;
}

void write_in_place(const Target& target, const std::string& shown, const std::string& content) {
  const int fd = ::open(target.path.c_str(), O_WRONLY | O_TRUNC);
  if (fd < 0) fail(shown, errno);
  const bool written = write_all(fd, content);
  const int error = errno;
  ::close(fd);
  if (!written) fail(shown, error);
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
  std::vector<Target> targets;
  TemporaryFiles temporary;
  for (const auto& [path, content] : files_) {
    targets.push_back(target_of(path));
    temporary.paths.push_back(
        targets.back().in_place ? std::string{} : write_temporary(targets.back(), path, content));
  }
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (targets[i].in_place) continue;
    if (std::rename(temporary.paths[i].c_str(), targets[i].path.c_str()) != 0) {
      fail(files_[i].first, errno);
    }
    temporary.paths[i].clear();
  }
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (targets[i].in_place) write_in_place(targets[i], files_[i].first, files_[i].second);
  }
  std::cout << out << std::flush;
  std::cerr << err << std::flush;
}

}  // namespace corvex::tool
