// An owned block of bytes for pixels and whole files, allocated so that a large one is ready to use.
//
// A fresh 70 MB buffer from malloc costs one page fault per 4 KiB on its first write, which on some
// machines takes longer than decoding the JPEG into it. Blocks of a megabyte and more are mapped
// with their pages populated in one system call instead; they come zeroed from the kernel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/base/result.h"

namespace tovrel {

// Gives a block back the way it was taken.
struct LargeBufferRelease {
  std::size_t mapped = 0;  // length of the mapping, 0 for a heap block
  bool kept = false;       // a mapping that may serve a later block of about its size
  void operator()(std::uint8_t* bytes) const;
};

// Gives the pages of [bytes, bytes + length), part of an anonymous mapping, in one system call where
// the kernel can, before a read fills them: otherwise each 4 KiB faults in on its first write.
void populate_pages(std::uint8_t* bytes, std::size_t length);

// How a mapping counts against the system's commit limit: at once, or page by page as it is touched
// (a file's image of which only some parts are ever read).
enum class Commit { Now, AsTouched };

// A zeroed anonymous mapping of `length` bytes (a multiple of 4 KiB) aligned to the huge-page size
// and advised for huge pages, none of them given yet; none when the system refuses it. Released with
// munmap of the same length.
std::uint8_t* map_huge_aligned(std::size_t length, Commit commit);

// `length` rounded up to whole huge pages, so the last one of a mapping can be one too.
std::size_t huge_page_rounded(std::size_t length);

// Populates [at, at + length) of such a mapping of `mapped` bytes, widened to the huge pages it
// touches: a range given as 4 KiB pages costs a fault per page on its first touch, which on some
// machines takes longer than reading the file into it.
void populate_huge_pages(std::uint8_t* mapping, std::size_t mapped, std::size_t at, std::size_t length);

class LargeBuffer {
 public:
  enum class Fill { Any, Zero };
  // Fresh: pages of its own, zeroed by the kernel. Reused: for bytes written whole before they are
  // read (a file read into it, a decoder's rows), perhaps the pages of a block of about the same
  // size given back a moment ago, its bytes as they were left. Culling asks for the same sizes
  // picture after picture (the file, its reduced decode), and pages already mapped cost nothing,
  // where fresh ones fault in: on some machines 2 ms a megabyte, longer than reading the file.
  enum class Pages { Fresh, Reused };

  // The error is a short English detail ("out of memory for 123 bytes").
  static Result<LargeBuffer> allocate(std::size_t size, Fill fill, Pages pages = Pages::Fresh);

  LargeBuffer() = default;
  LargeBuffer(LargeBuffer&&) noexcept = default;
  LargeBuffer& operator=(LargeBuffer&&) noexcept = default;

  std::uint8_t* data() const { return data_.get(); }
  std::size_t size() const { return size_; }

 private:
  std::unique_ptr<std::uint8_t, LargeBufferRelease> data_;
  std::size_t size_ = 0;
};

}  // namespace tovrel
