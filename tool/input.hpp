// The commands' input files: read whole into one buffer, with zeroed padding after the end so
// that the JSON parser may read past it, and named in messages the way the user wrote them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "progress.hpp"

namespace corvex::tool {

class InputText {
 public:
  InputText() = default;
  InputText(InputText&& other) noexcept;
  InputText& operator=(InputText&& other) noexcept;
  ~InputText();

  // Zeroed bytes after the text: at least what simdjson reads past a document's end.
  static constexpr std::size_t PADDING = 64;

  // The whole of a file, or of standard input for "-". Throws InputError naming the file when it
  // cannot be read.
  static InputText read(const std::string& path, Progress& progress);

  std::string_view text() const noexcept { return {data_, size_}; }
  // The text's buffer holds capacity() bytes, the last PADDING or more of them zero.
  const char* data() const noexcept { return data_; }
  std::size_t capacity() const noexcept { return capacity_; }
  // How messages name the input: the path or <stdin>, printable.
  const std::string& name() const noexcept { return name_; }

 private:
  void release() noexcept;

  // A regular file is mapped (its pages are the page cache's, read ahead in one go), anything
  // else read into memory of our own.
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool mapped_ = false;
  std::string name_;
};

// Asks the kernel to back [data, data + bytes) with large pages and to map all of it now, in
// one call rather than a fault per page, before a buffer that large is filled. A hint: where the
// kernel does not take it, the pages come one fault at a time as before.
void populate(void* data, std::size_t bytes) noexcept;

// How messages name an input path: the path or <stdin>, printable.
std::string input_name(const std::string& path);

}  // namespace corvex::tool
