// How TileMemory keeps its words: per tile, pages of 256 words found through a two-level table,
// each with a bit per word that says whether it was written, and a second set of bits with which
// the emulator marks the words a step's receives write. Internal to the library.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "corvex/emulator.hpp"

namespace corvex {

namespace memory {

inline constexpr std::uint32_t PAGE_WORDS = 256;
inline constexpr std::uint32_t WORDS = TILE_MEMORY_BYTES / 4;  // word addresses of a tile
inline constexpr std::uint32_t PAGES = WORDS / PAGE_WORDS;

// One bit per word of a page.
class Bits {
 public:
  // Whether any or every bit of [from, to) is set.
  bool any(std::uint32_t from, std::uint32_t to) const noexcept {
    return scan(from, to,
                [](std::uint64_t bits, std::uint64_t mask) { return (bits & mask) != 0; });
  }
  bool all(std::uint32_t from, std::uint32_t to) const noexcept {
    return !scan(from, to,
                 [](std::uint64_t bits, std::uint64_t mask) { return (bits & mask) != mask; });
  }
  void set(std::uint32_t from, std::uint32_t to) noexcept {
    scan(from, to, [](std::uint64_t& bits, std::uint64_t mask) {
      bits |= mask;
      return false;
    });
  }
  bool test(std::uint32_t i) const noexcept { return (chunks_[i / 64] >> (i % 64) & 1) != 0; }
  void clear() noexcept { chunks_.fill(0); }
  std::size_t count() const noexcept {
    std::size_t n = 0;
    for (const std::uint64_t chunk : chunks_) n += static_cast<std::size_t>(std::popcount(chunk));
    return n;
  }

 private:
  // Calls visit(chunk, mask) for the chunks that [from, to) touches until it returns true.
  template <class Chunk, class Visit>
  static bool scan_chunks(Chunk& chunks, std::uint32_t from, std::uint32_t to, Visit visit) {
    while (from < to) {
      const std::uint32_t chunk = from / 64;
      const std::uint32_t end = std::min(to, (chunk + 1) * 64);
      const std::uint32_t width = end - from;
      const std::uint64_t mask = (width == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1)
                                 << (from % 64);
      if (visit(chunks[chunk], mask)) return true;
      from = end;
    }
    return false;
  }
  template <class Visit>
  bool scan(std::uint32_t from, std::uint32_t to, Visit visit) const noexcept {
    return scan_chunks(chunks_, from, to, visit);
  }
  template <class Visit>
  bool scan(std::uint32_t from, std::uint32_t to, Visit visit) noexcept {
    return scan_chunks(chunks_, from, to, visit);
  }

  std::array<std::uint64_t, PAGE_WORDS / 64> chunks_{};
};

// A page's words are left as they come until written: only those whose bit is set are read.
struct Page {
  std::array<Word, PAGE_WORDS> words;
  Bits written;     // words that hold data
  Bits step_marks;  // words marked in step `mark_step`
  std::uint32_t mark_step = 0;
};

// The pages of one tile: 32 groups of 32 pages each, a group's table made on first use, so that
// finding a page takes two lookups and a tile that uses a few pages keeps a few small tables.
inline constexpr std::uint32_t GROUP_PAGES = 32;
inline constexpr std::uint32_t GROUPS = PAGES / GROUP_PAGES;

struct Space {
  std::array<std::unique_ptr<std::array<Page*, GROUP_PAGES>>, GROUPS> groups;

  Page* find(std::uint32_t number) const noexcept {
    const auto& group = groups[number / GROUP_PAGES];
    return group ? (*group)[number % GROUP_PAGES] : nullptr;
  }
  // Calls visit(page) for each page, by number.
  template <class Visit>
  void for_each(Visit visit) const {
    for (std::uint32_t g = 0; g < GROUPS; ++g) {
      if (!groups[g]) continue;
      for (std::uint32_t i = 0; i < GROUP_PAGES; ++i) {
        if (const Page* page = (*groups[g])[i]) visit(g * GROUP_PAGES + i, *page);
      }
    }
  }
};

// Calls visit(page number, first word in the page, end word in the page, offset into the run)
// for each page that the words [word_address, word_address + count) touch.
template <class Visit>
void for_each_page(std::uint32_t word_address, std::uint32_t count, Visit visit) {
  std::uint32_t done = 0;
  while (done < count) {
    const std::uint32_t word = word_address + done;
    const std::uint32_t first = word % PAGE_WORDS;
    const std::uint32_t n = std::min(count - done, PAGE_WORDS - first);
    visit(word / PAGE_WORDS, first, first + n, done);
    done += n;
  }
}

}  // namespace memory

struct TileMemory::Impl {
  std::vector<std::unique_ptr<memory::Space>> spaces;  // by tile
  // Pages are made in chunks, which hold them until the memory goes.
  static constexpr std::size_t CHUNK_PAGES = 64;
  std::vector<std::unique_ptr<memory::Page[]>> chunks;
  std::size_t pages_in_last_chunk = CHUNK_PAGES;

  const memory::Space* space(std::uint16_t tile) const noexcept {
    return tile < spaces.size() ? spaces[tile].get() : nullptr;
  }
  // The page of a tile, made when it is missing.
  memory::Page& page(std::uint16_t tile, std::uint32_t number);

  // Writes words that lie within tile memory.
  void write(std::uint16_t tile, std::uint32_t word_address, std::span<const Word> words);
  // Reads words that lie within tile memory into `out`; words never written read as 0. Returns
  // how many were never written, and sets `first_unwritten` to the word address of the first.
  std::uint32_t read(std::uint16_t tile, std::uint32_t word_address, std::span<Word> out,
                     std::uint32_t& first_unwritten) const;
  // Writes words that lie within tile memory and marks them as written in step `step` (a number
  // above 0); true when one of them was marked in that step already.
  bool write_marked(std::uint16_t tile, std::uint32_t word_address, std::span<const Word> words,
                    std::uint32_t step);
  // Clears every mark.
  void clear_marks() noexcept;
};

namespace detail {
// The emulator's way in to the pages of a TileMemory.
struct TileMemoryAccess {
  using Pages = TileMemory::Impl;
  static Pages& of(TileMemory& memory);
};
}  // namespace detail

}  // namespace corvex
