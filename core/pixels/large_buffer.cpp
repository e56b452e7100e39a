#include "core/pixels/large_buffer.h"

#include <fmt/format.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

namespace tovrel {
namespace {

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer every block comes from the heap, where overruns are caught.
constexpr std::size_t MAP_THRESHOLD = SIZE_MAX;
#else
constexpr std::size_t MAP_THRESHOLD = std::size_t{1} << 20;
#endif
constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

#ifndef MADV_POPULATE_WRITE
constexpr int MADV_POPULATE_WRITE = 23;  // Linux 5.14
#endif

// A mapping whose pages the kernel can back with 2 MiB pages: a 70 MB picture then takes 35 faults
// instead of 17,000, and fewer TLB misses while it is read. The pages are populated in one call
// where the kernel can; elsewhere they fault in on first write.
std::uint8_t* map_populated(std::size_t length) {
  std::uint8_t* bytes = map_huge_aligned(length, Commit::Now);
  if (bytes != nullptr) populate_pages(bytes, length);
  return bytes;
}

// Blocks given back that a later one of about their size may take: a picture's file and its reduced
// decode, for a 60 MP camera too, and not for longer than a pause between pictures.
constexpr std::size_t KEPT_BYTES = std::size_t{96} << 20;
constexpr std::size_t KEPT_BLOCKS = 4;
constexpr auto KEPT_FOR = std::chrono::seconds(30);

struct KeptBlock {
  std::uint8_t* bytes;
  std::size_t mapped;
  std::chrono::steady_clock::time_point since;
};

class KeptBlocks {
 public:
  // The smallest kept block of `length` bytes or at most a quarter more, so a small request never
  // holds a large block.
  std::optional<KeptBlock> take(std::size_t length) {
    std::vector<KeptBlock> stale;
    std::optional<KeptBlock> taken;
    {
      const std::scoped_lock held(lock_);
      stale = drop_stale();
      auto best = blocks_.end();
      for (auto it = blocks_.begin(); it != blocks_.end(); ++it) {
        if (it->mapped < length || it->mapped - length > length / 4) continue;
        if (best == blocks_.end() || it->mapped < best->mapped) best = it;
      }
      if (best != blocks_.end()) {
        taken = *best;
        blocks_.erase(best);
      }
    }
    unmap(stale);
    return taken;
  }

  // Keeps a block given back, letting the oldest go while the kept ones would be too many.
  void keep(std::uint8_t* bytes, std::size_t mapped) {
    std::vector<KeptBlock> gone;
    {
      const std::scoped_lock held(lock_);
      gone = drop_stale();
      blocks_.push_back({bytes, mapped, std::chrono::steady_clock::now()});
      while (blocks_.size() > KEPT_BLOCKS || total() > KEPT_BYTES) {
        gone.push_back(blocks_.front());
        blocks_.erase(blocks_.begin());
      }
    }
    unmap(gone);
  }

 private:
  std::vector<KeptBlock> drop_stale() {
    const auto now = std::chrono::steady_clock::now();
    std::vector<KeptBlock> stale;
    std::erase_if(blocks_, [&](const KeptBlock& block) {
      if (now - block.since < KEPT_FOR) return false;
      stale.push_back(block);
      return true;
    });
    return stale;
  }

  std::size_t total() const {
    std::size_t sum = 0;
    for (const KeptBlock& block : blocks_) sum += block.mapped;
    return sum;
  }

  static void unmap(const std::vector<KeptBlock>& blocks) {
    for (const KeptBlock& block : blocks) ::munmap(block.bytes, block.mapped);
  }

  std::mutex lock_;
  std::vector<KeptBlock> blocks_;  // oldest first
};

KeptBlocks& kept_blocks() {
  static KeptBlocks* const blocks = new KeptBlocks();  // never destroyed: blocks are given back at exit
  return *blocks;
}

}  // namespace

std::uint8_t* map_huge_aligned(std::size_t length, Commit commit) {
  const std::size_t padded = length + HUGE_PAGE;
  const int flags = MAP_PRIVATE | MAP_ANONYMOUS | (commit == Commit::AsTouched ? MAP_NORESERVE : 0);
  void* raw = ::mmap(nullptr, padded, PROT_READ | PROT_WRITE, flags, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  if (aligned > start) ::munmap(raw, aligned - start);
  const std::uintptr_t end = start + padded, kept_end = aligned + length;
  if (end > kept_end) ::munmap(reinterpret_cast<void*>(kept_end), end - kept_end);
  auto* bytes = reinterpret_cast<std::uint8_t*>(aligned);
  ::madvise(bytes, length, MADV_HUGEPAGE);
  return bytes;
}

std::size_t huge_page_rounded(std::size_t length) { return (length + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1); }

void populate_huge_pages(std::uint8_t* mapping, std::size_t mapped, std::size_t at, std::size_t length) {
  const std::size_t start = at & ~(HUGE_PAGE - 1);
  const std::size_t end = std::min(huge_page_rounded(at + length), mapped);
  if (end > start) populate_pages(mapping + start, end - start);
}

void populate_pages(std::uint8_t* bytes, std::size_t length) {
  // The advice works on whole pages: those the range touches.
  const auto start = reinterpret_cast<std::uintptr_t>(bytes) & ~std::uintptr_t{4095};
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(bytes) + length;
  ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
}

void LargeBufferRelease::operator()(std::uint8_t* bytes) const {
  if (kept) {
    kept_blocks().keep(bytes, mapped);
  } else if (mapped != 0) {
    ::munmap(bytes, mapped);
  } else {
    std::default_delete<std::uint8_t[]>()(bytes);
  }
}

Result<LargeBuffer> LargeBuffer::allocate(std::size_t size, Fill fill, Pages pages) {
  LargeBuffer buffer;
  buffer.size_ = size;
  if (size >= MAP_THRESHOLD) {
    // Page-rounded, so the release unmaps exactly what was kept.
    const std::size_t length = (size + 4095) & ~std::size_t{4095};
    const bool reused = pages == Pages::Reused;
    if (reused) {
      if (const std::optional<KeptBlock> block = kept_blocks().take(length)) {
        buffer.data_ = std::unique_ptr<std::uint8_t, LargeBufferRelease>(block->bytes,
                                                                          LargeBufferRelease{block->mapped, true});
        if (fill == Fill::Zero) std::memset(block->bytes, 0, size);
        return buffer;
      }
    }
    if (std::uint8_t* bytes = map_populated(length)) {
      buffer.data_ = std::unique_ptr<std::uint8_t, LargeBufferRelease>(bytes, LargeBufferRelease{length, reused});
      return buffer;  // anonymous pages come zeroed
    }
  }
  try {
    buffer.data_ = std::unique_ptr<std::uint8_t, LargeBufferRelease>(
        std::make_unique_for_overwrite<std::uint8_t[]>(std::max<std::size_t>(size, 1)).release(), LargeBufferRelease{0});
  } catch (const std::bad_alloc&) {
    return fail(fmt::format("out of memory for {} bytes", size));
  }
  if (fill == Fill::Zero) std::memset(buffer.data_.get(), 0, size);
  return buffer;
}

}  // namespace tovrel
