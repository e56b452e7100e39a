#include "core/pixels/large_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tovrel {
namespace {

using Fill = LargeBuffer::Fill;
using Pages = LargeBuffer::Pages;

LargeBuffer allocated(std::size_t size, Fill fill, Pages pages) {
  Result<LargeBuffer> buffer = LargeBuffer::allocate(size, fill, pages);
  EXPECT_TRUE(buffer);
  return buffer ? std::move(*buffer) : LargeBuffer();
}

// A block given back serves the next request for reused pages of about its size, zeroed when asked,
// and no other: neither a request for fresh pages nor one far larger or smaller than the block.
TEST(LargeBuffer, ABlockGivenBackServesTheNextReusedRequestOfAboutItsSize) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "under AddressSanitizer every block comes from the heap";
#endif
  constexpr std::size_t size = (std::size_t{7} << 20) + 4096;
  const std::uint8_t* kept = nullptr;
  {
    LargeBuffer first = allocated(size, Fill::Any, Pages::Reused);
    std::memset(first.data(), 0xAB, size);
    kept = first.data();
  }
  const LargeBuffer fresh = allocated(size, Fill::Any, Pages::Fresh);
  EXPECT_NE(fresh.data(), kept) << "fresh pages are never a kept block";
  EXPECT_TRUE(std::all_of(fresh.data(), fresh.data() + size, [](std::uint8_t b) { return b == 0; }));
  {
    const LargeBuffer larger = allocated(size * 2, Fill::Any, Pages::Reused);
    EXPECT_NE(larger.data(), kept);
    const LargeBuffer smaller = allocated(size / 2, Fill::Any, Pages::Reused);
    EXPECT_NE(smaller.data(), kept) << "a small request does not hold a large block";
  }
  {
    const LargeBuffer again = allocated(size - 100'000, Fill::Any, Pages::Reused);
    EXPECT_EQ(again.data(), kept);
    EXPECT_EQ(again.data()[0], 0xAB) << "its bytes as they were left";
  }
  const LargeBuffer zeroed = allocated(size, Fill::Zero, Pages::Reused);
  EXPECT_EQ(zeroed.data(), kept);
  EXPECT_TRUE(std::all_of(zeroed.data(), zeroed.data() + size, [](std::uint8_t b) { return b == 0; }));
}

}  // namespace
}  // namespace tovrel
