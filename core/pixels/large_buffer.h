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
  void operator()(std::uint8_t* bytes) const;
};

// Gives the pages of [bytes, bytes + length), part of an anonymous mapping, in one system call where
// the kernel can, before a read fills them: otherwise each 4 KiB faults in on its first write.
void populate_pages(std::uint8_t* bytes, std::size_t length);

class LargeBuffer {
 public:
  enum class Fill { Any, Zero };

  // The error is a short English detail ("out of memory for 123 bytes").
  static Result<LargeBuffer> allocate(std::size_t size, Fill fill);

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
