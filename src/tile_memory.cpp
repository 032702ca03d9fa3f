// Sparse tile memories: pages created on the first write to them, runs of written words read
// back as blocks.
#include <algorithm>

#include "fail.hpp"
#include "tile_memory.hpp"

namespace corvex {

namespace memory {

Page* Space::find(std::uint32_t number) const noexcept {
  const auto at =
      std::lower_bound(pages.begin(), pages.end(), number,
                       [](const PageEntry& entry, std::uint32_t n) { return entry.number < n; });
  return at != pages.end() && at->number == number ? at->page.get() : nullptr;
}

Page& Space::get(std::uint32_t number) {
  const auto at =
      std::lower_bound(pages.begin(), pages.end(), number,
                       [](const PageEntry& entry, std::uint32_t n) { return entry.number < n; });
  if (at != pages.end() && at->number == number) return *at->page;
  return *pages.insert(at, {number, std::make_unique<Page>()})->page;
}

}  // namespace memory

using memory::for_each_page;
using memory::PAGE_WORDS;

void TileMemory::Impl::write(std::uint16_t tile, std::uint32_t word_address,
                             std::span<const Word> from) {
  memory::Space& space = space_for(tile);
  for_each_page(
      word_address, static_cast<std::uint32_t>(from.size()),
      [&](std::uint32_t number, std::uint32_t first, std::uint32_t end, std::uint32_t offset) {
        memory::Page& page = space.get(number);
        std::copy_n(from.begin() + offset, end - first, page.words.begin() + first);
        words += page.written.set(first, end);
      });
}

std::uint32_t TileMemory::Impl::read(std::uint16_t tile, std::uint32_t word_address,
                                     std::span<Word> out, std::uint32_t& first_unwritten) const {
  const memory::Space* tile_space = space(tile);
  std::uint32_t unwritten = 0;
  for_each_page(
      word_address, static_cast<std::uint32_t>(out.size()),
      [&](std::uint32_t number, std::uint32_t first, std::uint32_t end, std::uint32_t offset) {
        const memory::Page* page = tile_space ? tile_space->find(number) : nullptr;
        const auto target = out.begin() + offset;
        if (page != nullptr && page->written.all(first, end)) {
          std::copy(page->words.begin() + first, page->words.begin() + end, target);
          return;
        }
        for (std::uint32_t i = first; i < end; ++i) {
          const bool written = page != nullptr && page->written.test(i);
          target[i - first] = written ? page->words[i] : 0;
          if (!written && unwritten++ == 0) first_unwritten = number * PAGE_WORDS + i;
        }
      });
  return unwritten;
}

bool TileMemory::Impl::mark(std::uint16_t tile, std::uint32_t word_address, std::uint32_t count,
                            std::uint32_t step) {
  memory::Space& space = space_for(tile);
  bool marked_before = false;
  for_each_page(word_address, count,
                [&](std::uint32_t number, std::uint32_t first, std::uint32_t end, std::uint32_t) {
                  memory::Page& page = space.get(number);
                  if (page.mark_step != step) {
                    page.step_marks.clear();
                    page.mark_step = step;
                  }
                  marked_before = marked_before || page.step_marks.any(first, end);
                  page.step_marks.set(first, end);
                });
  return marked_before;
}

detail::TileMemoryAccess::Pages& detail::TileMemoryAccess::of(TileMemory& memory) {
  if (!memory.impl_) memory.impl_ = std::make_unique<TileMemory::Impl>();
  return *memory.impl_;
}

// ---- TileMemory ----------------------------------------------------------------------------

TileMemory::TileMemory() = default;
TileMemory::~TileMemory() = default;
TileMemory::TileMemory(TileMemory&& other) noexcept = default;
TileMemory& TileMemory::operator=(TileMemory&& other) noexcept = default;

TileMemory::TileMemory(const TileMemory& other) {
  if (!other.impl_) return;
  impl_ = std::make_unique<Impl>();
  impl_->words = other.impl_->words;
  impl_->spaces.resize(other.impl_->spaces.size());
  for (std::size_t tile = 0; tile < impl_->spaces.size(); ++tile) {
    for (const memory::PageEntry& entry : other.impl_->spaces[tile].pages) {
      impl_->spaces[tile].pages.push_back(
          {entry.number, std::make_unique<memory::Page>(*entry.page)});
    }
  }
}

TileMemory& TileMemory::operator=(const TileMemory& other) {
  if (this != &other) *this = TileMemory(other);
  return *this;
}

Status TileMemory::write(std::uint16_t tile, std::uint32_t address, std::span<const Word> words) {
  if (address % 4 != 0 || address >= TILE_MEMORY_BYTES ||
      words.size() > (TILE_MEMORY_BYTES - address) / 4) {
    return detail::fail(ExchangeError::address(address));
  }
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
  for (const memory::PageEntry& entry : space->pages) {
    for (std::uint32_t i = 0; i < PAGE_WORDS; ++i) {
      if (!entry.page->written.test(i)) continue;
      const std::uint32_t word = entry.number * PAGE_WORDS + i;
      if (out.empty() || word != next) out.push_back({tile, word * 4, {}});
      out.back().words.push_back(entry.page->words[i]);
      next = word + 1;
    }
  }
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
    const auto& pages = impl_->spaces[tile].pages;
    if (std::any_of(pages.begin(), pages.end(), [](const memory::PageEntry& entry) {
          return entry.page->written.any(0, PAGE_WORDS);
        })) {
      out.push_back(static_cast<std::uint16_t>(tile));
    }
  }
  return out;
}

std::size_t TileMemory::word_count() const noexcept {
  return impl_ ? impl_->words : 0;
}

bool operator==(const TileMemory& a, const TileMemory& b) {
  return a.word_count() == b.word_count() && a.blocks() == b.blocks();
}

}  // namespace corvex
