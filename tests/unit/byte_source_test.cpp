#include "core/decoders/byte_source.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "test_support.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A byte that tells its own offset apart from its neighbours', and is never zero.
std::uint8_t byte_at(std::uint64_t offset) { return static_cast<std::uint8_t>(offset % 251 + 1); }

void write_counted(const fs::path& file, std::uint64_t size) {
  std::vector<char> bytes(size);
  for (std::uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(byte_at(i));
  std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
}

// The ends of a large file are read where they lie in it, whatever the file's length against the
// whole pages the view is mapped in, and nothing between them is: it reads as zeros.
TEST(ByteSourceView, ReadsTheEndsOfALargeFileAtTheirOffsetsAndZerosBetween) {
  TempDir tmp;
  const std::uint64_t mib = 1 << 20;
  for (const std::uint64_t size : {VIEW_LOAD_BYTES + 1, 20 * mib + 12345, 24 * mib}) {
    SCOPED_TRACE(size);
    const fs::path file = tmp / "large.raw";
    write_counted(file, size);
    Result<ByteSource> source = ByteSource::open_file(file);
    ASSERT_TRUE(source);
    const Result<std::span<const std::uint8_t>> view = source->view();
    ASSERT_TRUE(view);
    ASSERT_EQ(view->size(), size);
    const std::uint64_t tail = size - VIEW_END_BYTES;
    for (const std::uint64_t at : {std::uint64_t{0}, VIEW_END_BYTES - 1, tail, size - 1}) {
      EXPECT_EQ((*view)[at], byte_at(at)) << "at " << at;
    }
    for (const std::uint64_t at : {VIEW_END_BYTES, size / 2, tail - 1}) EXPECT_EQ((*view)[at], 0) << "at " << at;
  }
}

}  // namespace
}  // namespace tovrel
