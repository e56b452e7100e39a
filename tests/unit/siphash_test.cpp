#include "core/base/siphash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tovrel {
namespace {

std::vector<std::uint8_t> counting_bytes(std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
}

template <typename Hasher>
std::uint64_t hash_whole(const std::vector<std::uint8_t>& message, std::uint64_t key0, std::uint64_t key1) {
  Hasher hasher(key0, key1);
  hasher.write(message);
  return hasher.finish();
}

// SipHash-2-4 with the key 00 01 … 0f over the messages 00 01 … (length − 1): the reference vectors
// published with the SipHash paper (the 15-byte one is the paper's worked example, appendix A).
// It shares every line with SipHash-1-3 except the round counts.
TEST(SipHash24, MatchesThePapersReferenceVectors) {
  const std::uint64_t key0 = 0x0706050403020100ULL, key1 = 0x0f0e0d0c0b0a0908ULL;
  const struct {
    std::size_t length;
    std::uint64_t expected;
  } cases[] = {
      {0, 0x726fdb47dd0e0e31ULL},
      {1, 0x74f839c593dc67fdULL},
      {7, 0xab0200f58b01d137ULL},
      {8, 0x93f5f5799a932462ULL},
      {15, 0xa129ca6149be45e5ULL},
      {63, 0x958a324ceb064572ULL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hash_whole<SipHasher24>(counting_bytes(c.length), key0, key1), c.expected) << "length " << c.length;
  }
}

// SipHash-1-3 with both keys zero, as every cache key uses it. The expected values were computed
// with two independent tools found on this system: OpenSSL 3's SIPHASH MAC with c-rounds:1 and
// d-rounds:3 (`openssl mac -macopt hexkey:00…00 -macopt size:8 -macopt c-rounds:1 -macopt d-rounds:3
// SIPHASH`, which prints the result's bytes little-endian), and CPython 3.11's bytes hash with
// PYTHONHASHSEED=0 (siphash13 with a zeroed key: `hash(m) & (2**64 - 1)`). Both agreed on each value.
TEST(SipHash13, MatchesIndependentlyComputedValues) {
  const struct {
    std::vector<std::uint8_t> message;
    std::uint64_t expected;
  } cases[] = {
      {{'a'}, 0x407448d2b89b1813ULL},
      {{'a', 'b', 'c'}, 0xc03bc3a0042630f2ULL},
      {counting_bytes(8), 0xead411e67ebe2eeaULL},  // exactly one block, then the length block
      {counting_bytes(15), 0xf30eb725bb91c9eaULL},
      {counting_bytes(64), 0x75e05fd5bbc870c6ULL},
      {{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, 0xb1b1f2e707e4ac8aULL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hash_whole<SipHasher13>(c.message, 0, 0), c.expected) << "length " << c.message.size();
  }
}

// Keys are fed in many small writes (a byte, eight bytes, a path component); the result must not
// depend on where the message was cut.
TEST(SipHash13, GivesTheSameResultHoweverTheMessageIsSplit) {
  const std::vector<std::uint8_t> message = counting_bytes(64);
  const std::uint64_t whole = hash_whole<SipHasher13>(message, 0, 0);
  for (const std::size_t piece : {1u, 3u, 7u, 8u, 9u, 13u}) {
    SipHasher13 hasher(0, 0);
    for (std::size_t at = 0; at < message.size(); at += piece) {
      const std::size_t length = std::min(piece, message.size() - at);
      hasher.write(std::span(message.data() + at, length));
    }
    EXPECT_EQ(hasher.finish(), whole) << "pieces of " << piece;
  }
  // finish() leaves the hasher usable: more bytes continue the same message.
  SipHasher13 hasher(0, 0);
  hasher.write(std::span(message.data(), 10));
  (void)hasher.finish();
  hasher.write(std::span(message.data() + 10, message.size() - 10));
  EXPECT_EQ(hasher.finish(), whole);
}

}  // namespace
}  // namespace tovrel
