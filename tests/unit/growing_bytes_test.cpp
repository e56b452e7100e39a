#include "core/base/growing_bytes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace tovrel {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A reader that asks before the writer has written waits for the bytes, and reads them up to the
// end the writer gives: the whole file, or an error when it ended short.
TEST(GrowingBytes, AReaderWaitsForTheWriterAndLearnsHowItEnded) {
  for (const bool whole : {true, false}) {
    SCOPED_TRACE(whole);
    GrowingBytes bytes;
    std::string read;
    std::optional<std::string> error;
    std::thread reader([&] {
      std::vector<std::uint8_t> piece(3);
      for (;;) {
        const Result<std::size_t> n = bytes.read_at(read.size(), piece, nullptr);
        if (!n) {
          error = n.error();
          return;
        }
        if (*n == 0) return;
        read.append(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(*n));
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    bytes.append(bytes_of("hello, "));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    bytes.append(bytes_of("world"));
    bytes.end(whole, "the decode failed");
    bytes.append(bytes_of("late"));  // nothing is added after the end
    reader.join();
    EXPECT_EQ(read, "hello, world");
    EXPECT_EQ(error, whole ? std::nullopt : std::optional<std::string>("the decode failed"));
  }
}

// A reader that no longer wants the bytes stops waiting for them.
TEST(GrowingBytes, AWaitingReaderStopsWhenAskedTo) {
  GrowingBytes bytes;
  std::atomic<bool> stop{false};
  std::optional<Result<std::size_t>> got;
  std::thread reader([&] {
    std::vector<std::uint8_t> piece(8);
    got.emplace(bytes.read_at(0, piece, [&] { return stop.load(); }));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  stop = true;
  reader.join();
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);
}

}  // namespace
}  // namespace tovrel
