// SipHash (Aumasson and Bernstein, "SipHash: a fast short-input PRF", 2012) as a streaming hasher:
// bytes may arrive in pieces of any size and give the same result as one message.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tovrel {

// CompressionRounds and FinalizationRounds are the c and d of SipHash-c-d.
template <int CompressionRounds, int FinalizationRounds>
class SipHasher {
 public:
  SipHasher(std::uint64_t key0, std::uint64_t key1);

  void write(std::span<const std::uint8_t> bytes);
  void write(std::string_view bytes);
  // The result over everything written so far; the hasher may go on taking bytes.
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t block);

  std::array<std::uint64_t, 4> v_;
  std::uint64_t tail_ = 0;      // bytes of the unfinished block, little-endian
  std::size_t tail_size_ = 0;   // 0 … 7
  std::uint64_t total_ = 0;     // message length; only its low byte enters the last block
};

using SipHasher13 = SipHasher<1, 3>;
using SipHasher24 = SipHasher<2, 4>;

extern template class SipHasher<1, 3>;
extern template class SipHasher<2, 4>;

}  // namespace tovrel
