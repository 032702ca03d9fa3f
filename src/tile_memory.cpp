// Sparse tile memories: pages made on the first write to them, runs of written words read back
// as blocks.
#include <algorithm>
#include <iterator>

#include "fail.hpp"
#include "tile_memory.hpp"

namespace corvex {

using memory::for_each_page;
using memory::PAGE_WORDS;

// Makes every level on demand: the tile's slot in spaces, its Space, the group of page pointers,
// and finally the page itself, which is the next free slot of the last chunk. Pages live in chunks
// of CHUNK_PAGES, so a page handed out keeps its address however many chunks follow.
memory::Page& TileMemory::Impl::page(std::uint16_t tile, std::uint32_t number) {
  if (tile >= spaces.size()) spaces.resize(std::size_t{tile} + 1);
  if (!spaces[tile]) spaces[tile] = std::make_unique<memory::Space>();
  auto& group = spaces[tile]->groups[number / memory::GROUP_PAGES];
  if (!group) group = std::make_unique<std::array<memory::Page*, memory::GROUP_PAGES>>();
  memory::Page*& page = (*group)[number % memory::GROUP_PAGES];
  if (page == nullptr) {
    // chunks.back() is only reached after this check, so with no chunks yet pages_in_last_chunk
    // has to equal CHUNK_PAGES for the first page to open one.
    if (pages_in_last_chunk == CHUNK_PAGES) {
      chunks.push_back(std::make_unique_for_overwrite<memory::Page[]>(CHUNK_PAGES));
      pages_in_last_chunk = 0;
    }
    page = &chunks.back()[pages_in_last_chunk++];
  }
  return *page;
}

void TileMemory::Impl::write(std::uint16_t tile, std::uint32_t word_address,
                             std::span<const Word> from) {
  // for_each_page cuts the run at page bounds: for each piece it gives the page number, the first
  // and end word within that page, and the piece's offset into the span.
  for_each_page(
      word_address, static_cast<std::uint32_t>(from.size()),
      [&](std::uint32_t number, std::uint32_t first, std::uint32_t end, std::uint32_t offset) {
        memory::Page& target = page(tile, number);
        std::copy_n(from.begin() + offset, end - first, target.words.begin() + first);
        target.written.set(first, end);
      });
}

// Returns how many words of the run were never written; those read as 0. first_unwritten gets the
// word address, not the byte address, of the first such word and is left as it was when there are
// none.
std::uint32_t TileMemory::Impl::read(std::uint16_t tile, std::uint32_t word_address,
                                     std::span<Word> out, std::uint32_t& first_unwritten) const {
  const memory::Space* tile_space = space(tile);
  std::uint32_t unwritten = 0;
  for_each_page(
      word_address, static_cast<std::uint32_t>(out.size()),
      [&](std::uint32_t number, std::uint32_t first, std::uint32_t end, std::uint32_t offset) {
        const memory::Page* page = tile_space ? tile_space->find(number) : nullptr;
        const auto target = out.begin() + offset;
        // When every word of the piece is written, one plain copy replaces the per-word test
        // below.
        if (page != nullptr && page->written.all(first, end)) {
          std::copy(page->words.begin() + first, page->words.begin() + end, target);
          return;
        }
        for (std::uint32_t i = first; i < end; ++i) {
          const bool written = page != nullptr && page->written.test(i);
          target[i - first] = written ? page->words[i] : 0;
          // The post-increment compares the old count, so only the first unwritten word sets
          // first_unwritten. Example: PAGE_WORDS words per page, page 2, word 5 gives 2 *
          // PAGE_WORDS + 5.
          if (!written && unwritten++ == 0) first_unwritten = number * PAGE_WORDS + i;
        }
      });
  return unwritten;
}

// Writes like write, and also marks the words for `step`. The return is true when any of them was
// already marked in the same step. Example: two calls with step 3 that both cover one word make
// the second call return true.
bool TileMemory::Impl::write_marked(std::uint16_t tile, std::uint32_t word_address,
                                    std::span<const Word> from, std::uint32_t step) {
  bool marked_before = false;
  for_each_page(
      word_address, static_cast<std::uint32_t>(from.size()),
      [&](std::uint32_t number, std::uint32_t first, std::uint32_t end, std::uint32_t offset) {
        memory::Page& target = page(tile, number);
        // Marks belong to the step in mark_step, so a page left from another step drops its marks
        // here, lazily, rather than in a pass over all pages.
        if (target.mark_step != step) {
          target.step_marks.clear();
          target.mark_step = step;
        }
        marked_before = marked_before || target.step_marks.any(first, end);
        target.step_marks.set(first, end);
        std::copy_n(from.begin() + offset, end - first, target.words.begin() + first);
        target.written.set(first, end);
      });
  return marked_before;
}

// Only the first pages_in_last_chunk entries of the last chunk have been handed out, so the scan
// stops there.
void TileMemory::Impl::clear_marks() noexcept {
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    const std::size_t pages = c + 1 == chunks.size() ? pages_in_last_chunk : CHUNK_PAGES;
    for (std::size_t p = 0; p < pages; ++p) chunks[c][p].mark_step = 0;
  }
}

// Impl is made on first use. A default-made or moved-from TileMemory has none, which is why the
// readers test impl_ first.
detail::TileMemoryAccess::Pages& detail::TileMemoryAccess::of(TileMemory& memory) {
  if (!memory.impl_) memory.impl_ = std::make_unique<TileMemory::Impl>();
  return *memory.impl_;
}

// ---- TileMemory ----------------------------------------------------------------------------

TileMemory::TileMemory() = default;
TileMemory::~TileMemory() = default;
TileMemory::TileMemory(TileMemory&& other) noexcept = default;
TileMemory& TileMemory::operator=(TileMemory&& other) noexcept = default;

// Each page of other is replayed through page(), so the copy owns its own chunks. The assignment
// copies the whole Page, its marks included.
TileMemory::TileMemory(const TileMemory& other) {
  if (!other.impl_) return;
  Impl& copy = detail::TileMemoryAccess::of(*this);
  for (std::size_t tile = 0; tile < other.impl_->spaces.size(); ++tile) {
    if (!other.impl_->spaces[tile]) continue;
    other.impl_->spaces[tile]->for_each([&](std::uint32_t number, const memory::Page& page) {
      copy.page(static_cast<std::uint16_t>(tile), number) = page;
    });
  }
}

TileMemory& TileMemory::operator=(const TileMemory& other) {
  // Builds a copy and moves it in, so the copying happens before the old pages are dropped.
  if (this != &other) *this = TileMemory(other);
  return *this;
}

Status TileMemory::write(std::uint16_t tile, std::uint32_t address, std::span<const Word> words) {
  // Address is in bytes and must be word-aligned. The size test divides the room left rather than
  // multiplying the count, so a huge span cannot overflow it.
  if (address % 4 != 0 || address >= TILE_MEMORY_BYTES ||
      words.size() > (TILE_MEMORY_BYTES - address) / 4) {
    return detail::fail(ExchangeError::address(address));
  }
  // An empty write passes the checks but makes no Impl.
  if (!words.empty()) detail::TileMemoryAccess::of(*this).write(tile, address / 4, words);
  return {};
}

Status TileMemory::write(const MemoryBlock& block) {
  return write(block.tile, block.address, block.words);
}

std::optional<Word> TileMemory::read(std::uint16_t tile, std::uint32_t address) const noexcept {
  if (!impl_ || address % 4 != 0 || address >= TILE_MEMORY_BYTES) return std::nullopt;
  const memory::Space* space = impl_->space(tile);
  const std::uint32_t word = address / 4;
  const memory::Page* page = space ? space->find(word / PAGE_WORDS) : nullptr;
  if (page == nullptr || !page->written.test(word % PAGE_WORDS)) return std::nullopt;
  return page->words[word % PAGE_WORDS];
}

std::vector<MemoryBlock> TileMemory::blocks(std::uint16_t tile) const {
  std::vector<MemoryBlock> out;
  const memory::Space* space = impl_ ? impl_->space(tile) : nullptr;
  if (space == nullptr) return out;
  std::uint32_t next = 0;  // the word after the last block's end
  // A block grows while each written word directly follows the last. Example: written words 4, 5
  // and 7 give a two-word block at byte 16 and a one-word block at byte 28.
  space->for_each([&](std::uint32_t number, const memory::Page& page) {
    for (std::uint32_t i = 0; i < PAGE_WORDS; ++i) {
      if (!page.written.test(i)) continue;
      const std::uint32_t word = number * PAGE_WORDS + i;
      if (out.empty() || word != next) out.push_back({tile, word * 4, {}});
      out.back().words.push_back(page.words[i]);
      next = word + 1;
    }
  });
  return out;
}

std::vector<MemoryBlock> TileMemory::blocks() const {
  std::vector<MemoryBlock> out;
  for (const std::uint16_t tile : tiles()) {
    std::vector<MemoryBlock> of_tile = blocks(tile);
    std::move(of_tile.begin(), of_tile.end(), std::back_inserter(out));
  }
  return out;
}

std::vector<std::uint16_t> TileMemory::tiles() const {
  std::vector<std::uint16_t> out;
  if (!impl_) return out;
  for (std::size_t tile = 0; tile < impl_->spaces.size(); ++tile) {
    bool written = false;
    if (impl_->spaces[tile]) {
      // A Space is listed only if one of its pages has a written bit.
      impl_->spaces[tile]->for_each([&](std::uint32_t, const memory::Page& page) {
        written = written || page.written.any(0, PAGE_WORDS);
      });
    }
    if (written) out.push_back(static_cast<std::uint16_t>(tile));
  }
  return out;
}

std::size_t TileMemory::word_count() const noexcept {
  std::size_t words = 0;
  if (!impl_) return words;
  for (const auto& space : impl_->spaces) {
    if (space) {
      space->for_each(
          [&](std::uint32_t, const memory::Page& page) { words += page.written.count(); });
    }
  }
  return words;
}

bool operator==(const TileMemory& a, const TileMemory& b) {
  // Blocks hold only written words, so neither the page layout, nor marks, nor the contents of
  // unwritten words affect equality.
  return a.blocks() == b.blocks();
}

}  // namespace corvex
