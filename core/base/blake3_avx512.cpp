// Sixteen lanes of 512-bit AVX-512 vectors. This file alone is compiled for AVX-512F; blake3.cpp
// calls it only when the processor has it.
// GCC 12 takes the undefined start value inside its own AVX-512 shuffles for an uninitialised read.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include "core/base/blake3_lanes.h"

namespace tovrel::blake3_lanes {
namespace {

struct Avx512 {
  using V = __m512i;
  static constexpr int LANES = 16;

  static V set1(std::uint32_t x) { return _mm512_set1_epi32(static_cast<int>(x)); }
  static V load(const std::uint32_t* p) { return _mm512_load_si512(p); }
  static void store(std::uint32_t* p, V x) { _mm512_store_si512(p, x); }
  static V add(V a, V b) { return _mm512_add_epi32(a, b); }
  static V xor_(V a, V b) { return _mm512_xor_si512(a, b); }
  static void keep_in_register(V& x) { asm("" : "+v"(x)); }
  static V rotr16(V x) { return _mm512_ror_epi32(x, 16); }
  static V rotr12(V x) { return _mm512_ror_epi32(x, 12); }
  static V rotr8(V x) { return _mm512_ror_epi32(x, 8); }
  static V rotr7(V x) { return _mm512_ror_epi32(x, 7); }

  // A 16x16 transposition of the lanes' blocks: pairs of 32-bit words, then of 64-bit words inside
  // each 128-bit quarter, then the quarters across four vectors.
  static void load_message(const std::uint8_t* block, std::size_t stride, V* m) {
    V r[16];
    #pragma GCC unroll 16
    for (int l = 0; l < 16; ++l) r[l] = _mm512_loadu_si512(block + l * stride);
    // b[4g + k], quarter j: word 4j + k of rows 4g..4g+3.
    V b[16];
    #pragma GCC unroll 16
    for (int g = 0; g < 4; ++g) {
      const V* row = r + 4 * g;
      const V a0 = _mm512_unpacklo_epi32(row[0], row[1]);
      const V a1 = _mm512_unpackhi_epi32(row[0], row[1]);
      const V a2 = _mm512_unpacklo_epi32(row[2], row[3]);
      const V a3 = _mm512_unpackhi_epi32(row[2], row[3]);
      b[4 * g + 0] = _mm512_unpacklo_epi64(a0, a2);
      b[4 * g + 1] = _mm512_unpackhi_epi64(a0, a2);
      b[4 * g + 2] = _mm512_unpacklo_epi64(a1, a3);
      b[4 * g + 3] = _mm512_unpackhi_epi64(a1, a3);
    }
    #pragma GCC unroll 16
    for (int k = 0; k < 4; ++k) {
      const V c0 = _mm512_shuffle_i32x4(b[k], b[4 + k], 0x44);       // quarters 0, 1 of groups 0 and 1
      const V c1 = _mm512_shuffle_i32x4(b[k], b[4 + k], 0xEE);       // quarters 2, 3 of groups 0 and 1
      const V c2 = _mm512_shuffle_i32x4(b[8 + k], b[12 + k], 0x44);  // quarters 0, 1 of groups 2 and 3
      const V c3 = _mm512_shuffle_i32x4(b[8 + k], b[12 + k], 0xEE);  // quarters 2, 3 of groups 2 and 3
      m[k] = _mm512_shuffle_i32x4(c0, c2, 0x88);
      m[4 + k] = _mm512_shuffle_i32x4(c0, c2, 0xDD);
      m[8 + k] = _mm512_shuffle_i32x4(c1, c3, 0x88);
      m[12 + k] = _mm512_shuffle_i32x4(c1, c3, 0xDD);
    }
  }
};

}  // namespace

void compress_lanes_avx512(const LaneJob& job, std::uint32_t* out) { Kernel<Avx512>::run(job, out); }

}  // namespace tovrel::blake3_lanes
