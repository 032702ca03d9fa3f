// What a command produces, held back until the command has succeeded: the text for standard
// output and standard error, and the files it writes. A failed command writes nothing.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace corvex::tool {

class Output {
 public:
  std::string out;  // standard output
  std::string err;  // standard error (summaries, not errors)

  // A file to write at commit; an earlier file of the same path is replaced.
  void add_file(std::string path, std::string content);

  // Writes every file to a temporary file in its own directory and renames them into place only
  // when all were written, then prints the texts. Throws InputError when a file cannot be
  // written; no target file has changed then. A symbolic link is followed; an existing device or
  // pipe (/dev/null, /dev/stdout) is written in place, not replaced.
  void commit() const;

 private:
  std::vector<std::pair<std::string, std::string>> files_;
};

}  // namespace corvex::tool
