// BLAKE3, unkeyed hashing (O'Connor, Aumasson, Neves, Wilcox-O'Hearn, "BLAKE3: one function, fast
// everywhere", 2020), as an incremental hasher: bytes may arrive in pieces of any size and give the
// same digest as one message. Whole chunks, and the parents above them, are compressed many at a
// time with the widest vectors the processor has (SSE4.1, AVX2 or AVX-512), chosen at run time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tovrel {

class Blake3 {
 public:
  static constexpr std::size_t OUT_LEN = 32;
  static constexpr std::size_t BLOCK_LEN = 64;
  static constexpr std::size_t CHUNK_LEN = 1024;

  using Words = std::array<std::uint32_t, 8>;

  // How many inputs one compression pass takes: 1, 4, 8 or 16 lanes.
  enum class Simd : std::uint8_t { Portable, Sse41, Avx2, Avx512 };
  // The widest this processor runs, and every one it runs, narrowest first.
  static Simd best_simd();
  static std::vector<Simd> supported_simd();

  Blake3();
  // Never wider than `widest`, for checking the narrower paths on a wide machine.
  explicit Blake3(Simd widest);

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
  // Takes whole chunks from the front of input as one complete subtree; false when there are none
  // to take (the open chunk has bytes, or input might be the message's last chunk).
  bool take_subtree(std::span<const std::uint8_t>& input);

  Simd simd_;
  ChunkState chunk_;
  // Chaining values of completed subtrees; the tree of a 2^64-byte input is at most 54 levels deep.
  std::array<Words, 54> cv_stack_{};
  std::uint8_t cv_stack_len_ = 0;
};

}  // namespace tovrel
