// BLAKE3, unkeyed hashing (O'Connor, Aumasson, Neves, Wilcox-O'Hearn, "BLAKE3: one function, fast
// everywhere", 2020), as an incremental hasher: bytes may arrive in pieces of any size and give the
// same digest as one message.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tovrel {

class Blake3 {
 public:
  static constexpr std::size_t OUT_LEN = 32;
  static constexpr std::size_t BLOCK_LEN = 64;
  static constexpr std::size_t CHUNK_LEN = 1024;

  using Words = std::array<std::uint32_t, 8>;

  Blake3();

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);

  // The digest over everything given so far; the hasher may go on taking bytes.
  std::array<std::uint8_t, OUT_LEN> finalize() const;
  // The extendable output: any number of bytes, the first 32 of which are the digest.
  void finalize(std::span<std::uint8_t> out) const;

 private:
  // The compression input that is still open: the chunk's current block, not yet compressed,
  // because it may turn out to be the last block of the last chunk and so need the root flag.
  struct ChunkState {
    Words cv{};
    std::uint64_t chunk_counter = 0;
    std::array<std::uint8_t, BLOCK_LEN> block{};
    std::uint8_t block_len = 0;
    std::uint8_t blocks_compressed = 0;

    std::size_t length() const { return BLOCK_LEN * blocks_compressed + block_len; }
  };

  void push_chunk_cv(Words cv, std::uint64_t total_chunks);

  ChunkState chunk_;
  // Chaining values of completed subtrees; the tree of a 2^64-byte input is at most 54 levels deep.
  std::array<Words, 54> cv_stack_{};
  std::uint8_t cv_stack_len_ = 0;
};

}  // namespace tovrel
