// BLAKE3's compression function run on several inputs at once, one input per SIMD lane (the BLAKE3
// paper, section 5.3: the chunks of a message, and the parents of a tree level, are independent).
// Shared by blake3.cpp and the per-instruction-set files, each compiled for its own target; nothing
// here is part of the hasher's interface.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tovrel::blake3_lanes {

// Section 2.1: the IV is that of SHA-256 (FIPS 180-4, section 5.3.3).
inline constexpr std::array<std::uint32_t, 8> IV = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                                    0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

// Domain flags, section 2.1, table 3. Keyed and key-derivation modes are not used by this program.
inline constexpr std::uint32_t CHUNK_START = 1 << 0;
inline constexpr std::uint32_t CHUNK_END = 1 << 1;
inline constexpr std::uint32_t PARENT = 1 << 2;
inline constexpr std::uint32_t ROOT = 1 << 3;

inline constexpr int ROUNDS = 7;
inline constexpr std::size_t BLOCK_LEN = 64;

// Section 2.2: the message words are permuted between rounds. Applying the permutation r times up
// front gives each round's order of word indices, so no words move at run time.
inline constexpr std::array<std::uint8_t, 16> MSG_PERMUTATION = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};

constexpr std::array<std::array<std::uint8_t, 16>, ROUNDS> make_schedule() {
  std::array<std::array<std::uint8_t, 16>, ROUNDS> schedule{};
  for (std::uint8_t i = 0; i < 16; ++i) schedule[0][i] = i;
  for (int r = 1; r < ROUNDS; ++r) {
    for (int i = 0; i < 16; ++i) schedule[r][i] = schedule[r - 1][MSG_PERMUTATION[i]];
  }
  return schedule;
}
inline constexpr auto SCHEDULE = make_schedule();

// The same compressions over `lanes` inputs, lane l reading its blocks at input + l * stride.
struct LaneJob {
  const std::uint8_t* input;
  std::size_t stride;
  std::size_t blocks;               // 16 for whole chunks, 1 for parents
  std::uint64_t counter;            // lane l's counter is counter + l when counter_per_lane
  bool counter_per_lane;
  std::uint32_t flags;              // on every block
  std::uint32_t first_block_flags;  // added on the first block
  std::uint32_t last_block_flags;   // added on the last block
  // Where the caller's bytes end, when the lanes lie side by side and what follows them is hashed
  // next; nullptr when nothing is to be fetched ahead.
  const std::uint8_t* input_end;
};

// Each writes one chaining value (8 words) per lane to out, lane after lane.
void compress_lanes_sse41(const LaneJob& job, std::uint32_t* out);   // 4 lanes
void compress_lanes_avx2(const LaneJob& job, std::uint32_t* out);    // 8 lanes
void compress_lanes_avx512(const LaneJob& job, std::uint32_t* out);  // 16 lanes

// The kernel, written once over an instruction set's vector of 32-bit lanes. Ops gives the type V,
// LANES, set1, load (aligned words), add, xor_, the four rotations of G, and load_message, which
// fills m[i] with word i of the current block of every lane (g and round need only V, add, xor_
// and the rotations), and keep_in_register, which emits nothing and only ties a value to a
// register at that point. The loops of each load_message carry an unroll pragma: GCC's -O2 leaves
// them rolled, and the rows then pass through the stack on every block. Instantiated only with an
// Ops type local to each file that uses it, so each copy keeps its own target.
template <typename Ops>
struct Kernel {
  using V = typename Ops::V;

  static inline void g(V* s, int a, int b, int c, int d, V x, V y) {
    s[a] = Ops::add(Ops::add(s[a], s[b]), x);
    s[d] = Ops::rotr16(Ops::xor_(s[d], s[a]));
    s[c] = Ops::add(s[c], s[d]);
    // Sixteen state vectors fill the register file, and GCC would spill the new c at once and have
    // the next step read it back: a store and a load on G's critical path, 15% of the hashing time.
    Ops::keep_in_register(s[c]);
    s[b] = Ops::rotr12(Ops::xor_(s[b], s[c]));
    s[a] = Ops::add(Ops::add(s[a], s[b]), y);
    s[d] = Ops::rotr8(Ops::xor_(s[d], s[a]));
    s[c] = Ops::add(s[c], s[d]);
    Ops::keep_in_register(s[c]);
    s[b] = Ops::rotr7(Ops::xor_(s[b], s[c]));
  }

  template <int R>
  static inline void round(V* s, const V* m) {
    constexpr auto order = SCHEDULE[R];
    g(s, 0, 4, 8, 12, m[order[0]], m[order[1]]);
    g(s, 1, 5, 9, 13, m[order[2]], m[order[3]]);
    g(s, 2, 6, 10, 14, m[order[4]], m[order[5]]);
    g(s, 3, 7, 11, 15, m[order[6]], m[order[7]]);
    g(s, 0, 5, 10, 15, m[order[8]], m[order[9]]);
    g(s, 1, 6, 11, 12, m[order[10]], m[order[11]]);
    g(s, 2, 7, 8, 13, m[order[12]], m[order[13]]);
    g(s, 3, 4, 9, 14, m[order[14]], m[order[15]]);
  }

  static void run(const LaneJob& job, std::uint32_t* out) {
    constexpr int N = Ops::LANES;
    alignas(64) std::uint32_t counter_low[N];
    alignas(64) std::uint32_t counter_high[N];
    for (int l = 0; l < N; ++l) {
      const std::uint64_t counter = job.counter + (job.counter_per_lane ? static_cast<std::uint64_t>(l) : 0);
      counter_low[l] = static_cast<std::uint32_t>(counter);
      counter_high[l] = static_cast<std::uint32_t>(counter >> 32);
    }
    const V low = Ops::load(counter_low);
    const V high = Ops::load(counter_high);

    // Lanes a chunk apart are as many streams, which the hardware prefetchers take up late, and
    // each new page of them starts cold. The bytes after this pass's lanes are the next pass's:
    // each block asks for its share of them, so they are in the cache when that pass starts.
    const std::uint8_t* next = job.input + N * job.stride;
    const std::size_t ahead = job.input_end != nullptr ? static_cast<std::size_t>(job.input_end - next) : 0;
    const std::size_t lines_per_block = ahead == 0 ? 0 : N * job.stride / (job.blocks * BLOCK_LEN);

    V h[8];
    for (int i = 0; i < 8; ++i) h[i] = Ops::set1(IV[i]);
    for (std::size_t b = 0; b < job.blocks; ++b) {
      for (std::size_t line = b * lines_per_block; line < (b + 1) * lines_per_block; ++line) {
        if (line * BLOCK_LEN < ahead) __builtin_prefetch(next + line * BLOCK_LEN, 0, 2);
      }
      V m[16];
      Ops::load_message(job.input + b * BLOCK_LEN, job.stride, m);
      const std::uint32_t flags = job.flags | (b == 0 ? job.first_block_flags : 0) |
                                  (b + 1 == job.blocks ? job.last_block_flags : 0);
      V s[16] = {h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7],
                 Ops::set1(IV[0]), Ops::set1(IV[1]), Ops::set1(IV[2]), Ops::set1(IV[3]),
                 low, high, Ops::set1(static_cast<std::uint32_t>(BLOCK_LEN)), Ops::set1(flags)};
      round<0>(s, m);
      round<1>(s, m);
      round<2>(s, m);
      round<3>(s, m);
      round<4>(s, m);
      round<5>(s, m);
      round<6>(s, m);
      for (int i = 0; i < 8; ++i) h[i] = Ops::xor_(s[i], s[i + 8]);
    }
    // Eight words per lane leave through memory: a few stores next to 112 rounds of G per block.
    alignas(64) std::uint32_t words[8][N];
    for (int i = 0; i < 8; ++i) Ops::store(words[i], h[i]);
    for (int l = 0; l < N; ++l) {
      for (int i = 0; i < 8; ++i) out[l * 8 + i] = words[i][l];
    }
  }
};

}  // namespace tovrel::blake3_lanes
