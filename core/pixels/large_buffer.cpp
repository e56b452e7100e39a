#include "core/pixels/large_buffer.h"

#include <fmt/format.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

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
  if (mapped != 0) {
    ::munmap(bytes, mapped);
  } else {
    std::default_delete<std::uint8_t[]>()(bytes);
  }
}

Result<LargeBuffer> LargeBuffer::allocate(std::size_t size, Fill fill) {
  LargeBuffer buffer;
  buffer.size_ = size;
  if (size >= MAP_THRESHOLD) {
    // Page-rounded, so the release unmaps exactly what was kept.
    const std::size_t length = (size + 4095) & ~std::size_t{4095};
    if (std::uint8_t* bytes = map_populated(length)) {
      buffer.data_ = std::unique_ptr<std::uint8_t, LargeBufferRelease>(bytes, LargeBufferRelease{length});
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
