// Bytes that one thread writes while others read them: a file being made, served before it is
// whole. Readers wait for more, and learn at the end whether the bytes came whole.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "core/base/result.h"

namespace tovrel {

class GrowingBytes {
 public:
  void append(std::span<const std::uint8_t> bytes);
  // No more bytes come: `whole` when those written are the whole file, else readers fail with `why`.
  void end(bool whole, std::string why = "the file was not made");

  // Up to out.size() bytes from `offset`, waiting for them: 0 once the whole file has been read.
  // Fails when the writer ended short, or when `stop` (asked every few milliseconds while waiting)
  // says the reader no longer wants them.
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out, const std::function<bool()>& stop);

 private:
  std::mutex lock_;
  std::condition_variable grown_;
  std::vector<std::uint8_t> bytes_;
  bool ended_ = false;
  bool whole_ = false;
  std::string why_;
};

}  // namespace tovrel
