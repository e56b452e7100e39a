// Four lanes of 128-bit SSE4.1 vectors. This file alone is compiled for SSE4.1; blake3.cpp calls it
// only when the processor has it.
#include <immintrin.h>

#include "core/base/blake3_lanes.h"

namespace tovrel::blake3_lanes {
namespace {

struct Sse41 {
  using V = __m128i;
  static constexpr int LANES = 4;

  static V set1(std::uint32_t x) { return _mm_set1_epi32(static_cast<int>(x)); }
  static V load(const std::uint32_t* p) { return _mm_load_si128(reinterpret_cast<const V*>(p)); }
  static void store(std::uint32_t* p, V x) { _mm_store_si128(reinterpret_cast<V*>(p), x); }
  static V add(V a, V b) { return _mm_add_epi32(a, b); }
  static V xor_(V a, V b) { return _mm_xor_si128(a, b); }
  static void keep_in_register(V& x) { asm("" : "+x"(x)); }
  // Rotations by whole bytes are one byte shuffle; the others two shifts.
  static V rotr16(V x) { return _mm_shuffle_epi8(x, _mm_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2)); }
  static V rotr8(V x) { return _mm_shuffle_epi8(x, _mm_set_epi8(12, 15, 14, 13, 8, 11, 10, 9, 4, 7, 6, 5, 0, 3, 2, 1)); }
  static V rotr12(V x) { return _mm_or_si128(_mm_srli_epi32(x, 12), _mm_slli_epi32(x, 20)); }
  static V rotr7(V x) { return _mm_or_si128(_mm_srli_epi32(x, 7), _mm_slli_epi32(x, 25)); }

  // Words are little-endian, as this processor's own order. Each quarter of the block is a 4x4
  // transposition of the lanes' rows.
  static void load_message(const std::uint8_t* block, std::size_t stride, V* m) {
    #pragma GCC unroll 16
    for (int q = 0; q < 4; ++q) {
      V r[4];
      #pragma GCC unroll 16
      for (int l = 0; l < 4; ++l) r[l] = _mm_loadu_si128(reinterpret_cast<const V*>(block + l * stride + 16 * q));
      const V t0 = _mm_unpacklo_epi32(r[0], r[1]);
      const V t1 = _mm_unpackhi_epi32(r[0], r[1]);
      const V t2 = _mm_unpacklo_epi32(r[2], r[3]);
      const V t3 = _mm_unpackhi_epi32(r[2], r[3]);
      m[4 * q + 0] = _mm_unpacklo_epi64(t0, t2);
      m[4 * q + 1] = _mm_unpackhi_epi64(t0, t2);
      m[4 * q + 2] = _mm_unpacklo_epi64(t1, t3);
      m[4 * q + 3] = _mm_unpackhi_epi64(t1, t3);
    }
  }
};

}  // namespace

void compress_lanes_sse41(const LaneJob& job, std::uint32_t* out) { Kernel<Sse41>::run(job, out); }

}  // namespace tovrel::blake3_lanes
