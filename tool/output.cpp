// Files are written beside their target and renamed, so a reader never sees half a file and a
// failed command leaves the old file (or none) in place; every target is checked first, so a
// file the user may not write is refused before any other is touched.
#include "output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>

#include "errors.hpp"

namespace corvex::tool {
namespace {

[[noreturn]] void fail(const std::string& shown, int error) {
  throw InputError{"cannot write " + shown + ": " + std::strerror(error)};
}

// Writes all of a text to a file descriptor, reporting the bytes written to the progress line.
class FileSink : public Sink {
 public:
  FileSink(int fd, std::string shown, Progress& progress)
      : fd_{fd}, shown_{std::move(shown)}, progress_{progress} {
    progress_.stage("writing " + shown_);
  }

  void write(std::string_view text) override {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      const ssize_t written = ::write(fd_, data, left);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) fail(shown_, written < 0 ? errno : EIO);
      data += written;
      left -= static_cast<std::size_t>(written);
    }
    written_ += text.size();
    progress_.stage("writing " + shown_ + ": " + std::to_string(written_ >> 20) + " MB");
  }

 private:
  int fd_;
  std::string shown_;
  Progress& progress_;
  std::uint64_t written_ = 0;
};

// Closes a file descriptor on every way out; close() reports the error of a write it finishes.
struct OpenFile {
  int fd = -1;
  OpenFile() = default;
  explicit OpenFile(int descriptor) : fd{descriptor} {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
  void close(const std::string& shown) {
    const int closing = std::exchange(fd, -1);
    if (::close(closing) != 0) fail(shown, errno);
  }
};

// Where a file's text goes. `path` is the file itself, symbolic links resolved; `existing` its
// status when it exists. A target written in place is opened and truncated, not replaced.
struct Target {
  std::string path;
  std::optional<struct stat> existing;
  bool in_place = false;
};

// Follows symbolic links by their text, so that a link whose target does not exist yet still
// names where the new file goes.
std::string resolve_links(const std::string& path, int links_left = 8) {
  struct stat status {};
  if (links_left == 0 || ::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
    return path;
  }
  std::string text(4096, '\0');
  const ssize_t length = ::readlink(path.c_str(), text.data(), text.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= text.size()) return path;
  text.resize(static_cast<std::size_t>(length));
  // Relative to the link's own directory unless absolute.
  const std::size_t slash = path.rfind('/');
  if (text.front() != '/' && slash != std::string::npos) text = path.substr(0, slash + 1) + text;
  return resolve_links(text, links_left - 1);
}

bool writable(const std::string& path) {
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

// Resolves a target and refuses it, before anything is written, when the user may not write it.
Target target_of(const std::string& path, const std::string& shown) {
  struct stat status {};
  // Anything but a regular file that exists (a device, a pipe, /dev/stdout whatever it leads
  // to) is written through its own path: renaming over it would replace it.
  if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    if (S_ISDIR(status.st_mode)) fail(shown, EISDIR);
    if (!writable(path)) fail(shown, errno);
    return {path, status, true};
  }
  Target target{resolve_links(path), std::nullopt, false};
  if (::stat(target.path.c_str(), &status) == 0) {
    if (!writable(target.path)) {
      const int error = errno;
      throw InputError{"cannot write " + shown + ": " + std::strerror(error) +
                       " (the file is left as it was)"};
    }
    target.existing = status;
    target.in_place = status.st_nlink > 1;
  }
  return target;
}

mode_t new_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return static_cast<mode_t>(0666) & ~mask;
}

// Gives the temporary file the existing file's owner and mode, or a new file's mode. False when
// the owner cannot be kept: the file is then written in place.
bool take_attributes(int fd, const Target& target) {
  if (!target.existing) return ::fchmod(fd, new_file_mode()) == 0;
  struct stat own {};
  if (::fstat(fd, &own) != 0) return false;
  const struct stat& old = *target.existing;
  if ((own.st_uid != old.st_uid || own.st_gid != old.st_gid) &&
      ::fchown(fd, old.st_uid, old.st_gid) != 0) {
    return false;
  }
  // After fchown, which may clear set-user-ID and set-group-ID bits.
  return ::fchmod(fd, old.st_mode & 07777) == 0;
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

// Writes the text to a temporary file beside the target; its name, or nothing when the target
// must be written in place after all.
std::optional<std::string> write_temporary(const Target& target, const std::string& shown,
                                           const Writer& writer, Progress& progress,
                                           TemporaryFiles& temporary) {
  std::string name = target.path + ".tmp-XXXXXX";
  OpenFile file{::mkstemp(name.data())};
  if (file.fd < 0) {
    // A file the user may write in a directory the user may not.
    if (target.existing && (errno == EACCES || errno == EPERM)) return std::nullopt;
    fail(shown, errno);
  }
  temporary.paths.push_back(name);
  if (!take_attributes(file.fd, target)) {
    if (target.existing) {
      ::unlink(name.c_str());
      temporary.paths.back().clear();
      return std::nullopt;
    }
    fail(shown, errno);
  }
  FileSink sink{file.fd, shown, progress};
  writer(sink);
  file.close(shown);
  return name;
}

void write_in_place(const Target& target, const std::string& shown, const Writer& writer,
                    Progress& progress) {
  OpenFile file{::open(target.path.c_str(), O_WRONLY | O_TRUNC)};
  if (file.fd < 0) fail(shown, errno);
  FileSink sink{file.fd, shown, progress};
  writer(sink);
  file.close(shown);
}

}  // namespace

Writer text_writer(std::string text) {
  return [text = std::move(text)](Sink& sink) { sink.write(text); };
}

void Output::add_file(std::string path, std::string content) {
  add_file(std::move(path), text_writer(std::move(content)));
}

void Output::add_file(std::string path, Writer writer) {
  for (File& file : files_) {
    if (file.path == path) {
      file.writer = std::move(writer);
      return;
    }
  }
  files_.push_back({std::move(path), std::move(writer)});
}

void Output::commit() {
  std::vector<std::string> shown;
  std::vector<Target> targets;
  for (const File& file : files_) {
    shown.push_back(printable(file.path));
    targets.push_back(target_of(file.path, shown.back()));
  }
  TemporaryFiles temporary;
  std::vector<std::string> renamed(files_.size());
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (targets[i].in_place) continue;
    const auto name = write_temporary(targets[i], shown[i], files_[i].writer, progress, temporary);
    if (name) {
      renamed[i] = *name;
    } else {
      targets[i].in_place = true;
    }
  }
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (renamed[i].empty()) continue;
    if (std::rename(renamed[i].c_str(), targets[i].path.c_str()) != 0) fail(shown[i], errno);
    for (std::string& path : temporary.paths) {
      if (path == renamed[i]) path.clear();
    }
  }
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (targets[i].in_place) write_in_place(targets[i], shown[i], files_[i].writer, progress);
  }
  if (out_writer_) {
    std::cout.flush();
    FileSink sink{STDOUT_FILENO, "standard output", progress};
    out_writer_(sink);
  }
  progress.stop();
  std::cout << out << std::flush;
  std::cerr << err << std::flush;
}

}  // namespace corvex::tool
