// What a command produces, held back until the command has succeeded: the text for standard
// output and standard error, and the files it writes. A failed command writes nothing.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "progress.hpp"

namespace corvex::tool {

// Receives a text piece by piece.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(std::string_view text) = 0;
};

// Writes a text into a sink when the output is committed, so that a large text is never held
// whole in memory.
using Writer = std::function<void(Sink&)>;

class Output {
 public:
  std::string out;  // standard output
  std::string err;  // standard error (summaries, not errors)
  Progress progress;

  // Standard output written by `writer` at commit, in place of `out`.
  void set_out(Writer writer) { out_writer_ = std::move(writer); }

  // A file to write at commit; an earlier file of the same path is replaced.
  void add_file(std::string path, std::string content);
  void add_file(std::string path, Writer writer);

  // Writes every file, then prints the texts. Throws InputError when a file cannot be written;
  // no target file has changed then, unless one that is written in place (below) failed midway.
  //
  // Before anything is written, every target must be writable by the user as open(2) would
  // allow it: a read-only file, or one in a directory the user cannot write, is refused and left
  // as it is. A regular file is written to a temporary file beside it and renamed into place
  // only when all were written, so a reader never sees half a file; an existing file keeps its
  // mode and owner, a new one gets 0666 less the umask. A symbolic link is followed, so the link
  // stays and its target is replaced. Written in place instead, through the existing file: a
  // device or pipe (/dev/null, /dev/stdout), a file with other hard links, and a file whose
  // owner the user could not give to a new file (one owned by someone else that the user may
  // write) or whose directory the user cannot write.
  void commit();

 private:
  struct File {
    std::string path;
    Writer writer;
  };
  std::vector<File> files_;
  Writer out_writer_;
};

// A Writer of a text held whole.
Writer text_writer(std::string text);

}  // namespace corvex::tool
