// Eight lanes of 256-bit AVX2 vectors. This file alone is compiled for AVX2; blake3.cpp calls it
// only when the processor has it.
#include <immintrin.h>

#include "core/base/blake3_lanes.h"

namespace tovrel::blake3_lanes {
namespace {

struct Avx2 {
  using V = __m256i;
  static constexpr int LANES = 8;

  static V set1(std::uint32_t x) { return _mm256_set1_epi32(static_cast<int>(x)); }
  static V load(const std::uint32_t* p) { return _mm256_load_si256(reinterpret_cast<const V*>(p)); }
  static void store(std::uint32_t* p, V x) { _mm256_store_si256(reinterpret_cast<V*>(p), x); }
  static V add(V a, V b) { return _mm256_add_epi32(a, b); }
  static V xor_(V a, V b) { return _mm256_xor_si256(a, b); }
  static void keep_in_register(V& x) { asm("" : "+x"(x)); }
  // Rotations by whole bytes are one byte shuffle (within each 128-bit half); the others two shifts.
  static V rotr16(V x) {
    return _mm256_shuffle_epi8(x, _mm256_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2, 13, 12, 15,
                                                  14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2));
  }
  static V rotr8(V x) {
    return _mm256_shuffle_epi8(x, _mm256_set_epi8(12, 15, 14, 13, 8, 11, 10, 9, 4, 7, 6, 5, 0, 3, 2, 1, 12, 15, 14,
                                                  13, 8, 11, 10, 9, 4, 7, 6, 5, 0, 3, 2, 1));
  }
  static V rotr12(V x) { return _mm256_or_si256(_mm256_srli_epi32(x, 12), _mm256_slli_epi32(x, 20)); }
  static V rotr7(V x) { return _mm256_or_si256(_mm256_srli_epi32(x, 7), _mm256_slli_epi32(x, 25)); }

  // Each half of the block is an 8x8 transposition of the lanes' rows: pairs of 32-bit words, then
  // of 64-bit words inside each 128-bit half, then the halves themselves.
  static void load_message(const std::uint8_t* block, std::size_t stride, V* m) {
    #pragma GCC unroll 16
    for (int half = 0; half < 2; ++half) {
      V r[8];
      #pragma GCC unroll 16
      for (int l = 0; l < 8; ++l) r[l] = _mm256_loadu_si256(reinterpret_cast<const V*>(block + l * stride + 32 * half));
      V b[8];
      #pragma GCC unroll 16
      for (int g = 0; g < 2; ++g) {
        const V* row = r + 4 * g;
        const V a0 = _mm256_unpacklo_epi32(row[0], row[1]);
        const V a1 = _mm256_unpackhi_epi32(row[0], row[1]);
        const V a2 = _mm256_unpacklo_epi32(row[2], row[3]);
        const V a3 = _mm256_unpackhi_epi32(row[2], row[3]);
        b[4 * g + 0] = _mm256_unpacklo_epi64(a0, a2);  // words 0 | 4 of rows 4g..4g+3
        b[4 * g + 1] = _mm256_unpackhi_epi64(a0, a2);  // words 1 | 5
        b[4 * g + 2] = _mm256_unpacklo_epi64(a1, a3);  // words 2 | 6
        b[4 * g + 3] = _mm256_unpackhi_epi64(a1, a3);  // words 3 | 7
      }
      #pragma GCC unroll 16
      for (int k = 0; k < 4; ++k) {
        m[8 * half + k] = _mm256_permute2x128_si256(b[k], b[4 + k], 0x20);
        m[8 * half + k + 4] = _mm256_permute2x128_si256(b[k], b[4 + k], 0x31);
      }
    }
  }
};

}  // namespace

void compress_lanes_avx2(const LaneJob& job, std::uint32_t* out) { Kernel<Avx2>::run(job, out); }

}  // namespace tovrel::blake3_lanes
