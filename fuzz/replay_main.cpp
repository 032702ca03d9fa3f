// Replays fuzz inputs without libFuzzer, so that every compiler builds the targets and CTest runs
// their corpus: each argument is an input file or a directory of them. It also reports the
// slowest input and the most memory one input held at once, the cost a refusal must keep small.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// Every allocation carries its size in front, so that the bytes held at once can be followed.
namespace held {
std::size_t now = 0;
std::size_t peak = 0;
constexpr std::size_t HEADER = alignof(std::max_align_t);
}  // namespace held

// Kept out of line: GCC takes a free() inlined into a caller of new for a mismatch.
[[gnu::noinline]] void* operator new(std::size_t size) {
  auto* block = static_cast<unsigned char*>(std::malloc(size + held::HEADER));
  if (block == nullptr) throw std::bad_alloc();
  *reinterpret_cast<std::size_t*>(block) = size;
  held::now += size;
  held::peak = std::max(held::peak, held::now);
  return block + held::HEADER;
}
[[gnu::noinline]] void* operator new[](std::size_t size) {
  return ::operator new(size);
}
// The nothrow forms too (std::stable_sort asks for its buffer so): a sanitizer's own would not
// pair with the deletes here.
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
[[gnu::noinline]] void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return ::operator new(size, std::nothrow);
}
[[gnu::noinline]] void operator delete(void* memory, const std::nothrow_t&) noexcept {
  ::operator delete(memory);
}
[[gnu::noinline]] void operator delete[](void* memory, const std::nothrow_t&) noexcept {
  ::operator delete(memory);
}
[[gnu::noinline]] void operator delete(void* memory) noexcept {
  if (memory == nullptr) return;
  auto* block = static_cast<unsigned char*>(memory) - held::HEADER;
  held::now -= *reinterpret_cast<std::size_t*>(block);
  std::free(block);
}
[[gnu::noinline]] void operator delete[](void* memory) noexcept {
  ::operator delete(memory);
}
[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept {
  ::operator delete(memory);
}
[[gnu::noinline]] void operator delete[](void* memory, std::size_t) noexcept {
  ::operator delete(memory);
}

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const fs::path path = argv[i];
    if (fs::is_directory(path)) {
      for (const fs::directory_entry& entry : fs::directory_iterator(path)) {
        if (entry.is_regular_file()) inputs.push_back(entry.path());
      }
    } else {
      inputs.push_back(path);
    }
  }
  std::sort(inputs.begin(), inputs.end());
  if (inputs.empty()) {
    std::fprintf(stderr, "no inputs: give input files or directories of them\n");
    return 1;
  }

  double slowest = 0;
  std::size_t most_held = 0;
  std::string slowest_input;
  std::string most_held_input;
  for (const fs::path& path : inputs) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file),
                                  std::istreambuf_iterator<char>()};
    if (!file.good() && !file.eof()) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return 1;
    }
    const std::size_t held_before = held::now;
    held::peak = held::now;
    const auto start = std::chrono::steady_clock::now();
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    if (took.count() > slowest) {
      slowest = took.count();
      slowest_input = path.filename();
    }
    if (held::peak - held_before > most_held) {
      most_held = held::peak - held_before;
      most_held_input = path.filename();
    }
  }
  std::printf("%zu inputs replayed; slowest %.0f us (%s); most held at once %zu bytes (%s)\n",
              inputs.size(), slowest, slowest_input.c_str(), most_held, most_held_input.c_str());
  return 0;
}
