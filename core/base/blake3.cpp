#include "core/base/blake3.h"

#include "core/base/blake3_lanes.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace tovrel {
namespace {

using Words = Blake3::Words;
using Block = std::array<std::uint32_t, 16>;
using namespace blake3_lanes;

// One lane of plain words: the shared kernel's quarter-round G and rounds (section 2.2) over
// scalars, for the inputs too few for the vector lanes and processors without them.
struct ScalarOps {
  using V = std::uint32_t;
  static V add(V a, V b) { return a + b; }
  static V xor_(V a, V b) { return a ^ b; }
  static V rotr16(V x) { return std::rotr(x, 16); }
  static V rotr12(V x) { return std::rotr(x, 12); }
  static V rotr8(V x) { return std::rotr(x, 8); }
  static V rotr7(V x) { return std::rotr(x, 7); }
  static void keep_in_register(V&) {}
};

template <int R>
inline void round(std::uint32_t* s, const Block& m) {
  Kernel<ScalarOps>::round<R>(s, m.data());
}

// The compression function, section 2.2, up to the final mixing of the state with its inputs.
// Flattened: GCC would keep each round a call of its own, with the state in memory between them.
[[gnu::flatten]] inline void permute_state(std::uint32_t* s, const Words& cv, const Block& m, std::uint64_t counter,
                          std::uint32_t block_len, std::uint32_t flags) {
  for (int i = 0; i < 8; ++i) s[i] = cv[i];
  for (int i = 0; i < 4; ++i) s[8 + i] = IV[i];
  s[12] = static_cast<std::uint32_t>(counter);
  s[13] = static_cast<std::uint32_t>(counter >> 32);
  s[14] = block_len;
  s[15] = flags;
  [&]<int... R>(std::integer_sequence<int, R...>) { (round<R>(s, m), ...); }(std::make_integer_sequence<int, ROUNDS>{});
}

// All 16 output words, for the root's extendable output.
Block compress(const Words& cv, const Block& m, std::uint64_t counter, std::uint32_t block_len,
               std::uint32_t flags) {
  std::uint32_t s[16];
  permute_state(s, cv, m, counter, block_len, flags);
  Block out;
  for (int i = 0; i < 8; ++i) {
    out[i] = s[i] ^ s[i + 8];
    out[i + 8] = s[i + 8] ^ cv[i];
  }
  return out;
}

// The chaining value is the first 8 output words (section 2.4).
Words compress_cv(const Words& cv, const Block& m, std::uint64_t counter, std::uint32_t block_len,
                  std::uint32_t flags) {
  std::uint32_t s[16];
  permute_state(s, cv, m, counter, block_len, flags);
  Words result;
  for (int i = 0; i < 8; ++i) result[i] = s[i] ^ s[i + 8];
  return result;
}

// Words are little-endian (section 2.1), whatever the machine's own order.
inline std::uint32_t load_le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

Block load_block(const std::uint8_t* bytes) {
  Block m;
  for (int i = 0; i < 16; ++i) m[i] = load_le32(bytes + 4 * i);
  return m;
}

// What a node still needs for its final compression: a chunk's last block or a parent's two
// children. It becomes either a chaining value or, at the root, the output.
struct Output {
  Words input_cv;
  Block block;
  std::uint64_t counter;
  std::uint32_t block_len;
  std::uint32_t flags;

  Words chaining_value() const { return compress_cv(input_cv, block, counter, block_len, flags); }

  // Section 2.6: the root's output blocks are the root node compressed with counters 0, 1, 2, ...
  void root_bytes(std::span<std::uint8_t> out) const {
    std::uint64_t output_counter = 0;
    while (!out.empty()) {
      const Block words = compress(input_cv, block, output_counter++, block_len, flags | ROOT);
      const std::size_t take = std::min<std::size_t>(out.size(), BLOCK_LEN);
      for (std::size_t i = 0; i < take; ++i) out[i] = static_cast<std::uint8_t>(words[i / 4] >> (8 * (i % 4)));
      out = out.subspan(take);
    }
  }
};

// Section 2.5: a parent's message is its left child's chaining value followed by the right one's.
Output parent_output(const Words& left, const Words& right) {
  Block block;
  std::copy(left.begin(), left.end(), block.begin());
  std::copy(right.begin(), right.end(), block.begin() + 8);
  return Output{IV, block, 0, Blake3::BLOCK_LEN, PARENT};
}

// Whole chunks are taken as subtrees of up to this many, so their chaining values fit on the stack
// (8 KiB); the top levels of each, too narrow for the vectors, are then a small share of the work.
constexpr std::size_t MAX_SUBTREE_CHUNKS = 256;

using Simd = Blake3::Simd;

Simd detect_simd() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return Simd::Avx512;
  if (__builtin_cpu_supports("avx2")) return Simd::Avx2;
  if (__builtin_cpu_supports("sse4.1")) return Simd::Sse41;
  return Simd::Portable;
}

// One pass of the job over as many inputs as the widest allowed kernel takes, or nothing when even
// the narrowest takes more than `count`; answers how many inputs were done.
std::size_t compress_widest(Simd widest, const LaneJob& job, std::size_t count, std::uint32_t* out) {
  if (widest >= Simd::Avx512 && count >= 16) {
    compress_lanes_avx512(job, out);
    return 16;
  }
  if (widest >= Simd::Avx2 && count >= 8) {
    compress_lanes_avx2(job, out);
    return 8;
  }
  if (widest >= Simd::Sse41 && count >= 4) {
    compress_lanes_sse41(job, out);
    return 4;
  }
  return 0;
}

// The chaining values of `count` inputs that share the job's shape, in input order. Out may overlap
// the input when it starts no later: each pass reads its inputs before it writes.
void compress_many(Simd widest, LaneJob job, std::size_t count, Words* out) {
  while (count > 0) {
    std::size_t done = compress_widest(widest, job, count, out->data());
    if (done == 0) {
      Words cv = IV;
      for (std::size_t b = 0; b < job.blocks; ++b) {
        const std::uint32_t flags = job.flags | (b == 0 ? job.first_block_flags : 0) |
                                    (b + 1 == job.blocks ? job.last_block_flags : 0);
        cv = compress_cv(cv, load_block(job.input + b * BLOCK_LEN), job.counter, BLOCK_LEN, flags);
      }
      *out = cv;
      done = 1;
    }
    job.input += done * job.stride;
    if (job.counter_per_lane) job.counter += done;
    out += done;
    count -= done;
  }
}

// The chaining value of a complete subtree: `chunks` (a power of two) whole chunks from `counter`
// on, then each level of parents (section 2.5) down to one. The caller's bytes run on to input_end.
Words subtree_cv(Simd widest, const std::uint8_t* input, const std::uint8_t* input_end, std::size_t chunks,
                 std::uint64_t counter) {
  static_assert(2 * sizeof(Words) == BLOCK_LEN && std::endian::native == std::endian::little,
                "a parent's block is its two children's chaining values side by side");
  std::array<Words, MAX_SUBTREE_CHUNKS> cvs;
  compress_many(widest,
                {input, Blake3::CHUNK_LEN, Blake3::CHUNK_LEN / BLOCK_LEN, counter, true, 0, CHUNK_START, CHUNK_END, input_end},
                chunks, cvs.data());
  for (std::size_t level = chunks / 2; level > 0; level /= 2) {
    // Words are held little-endian, so two neighbours in memory are their parent's message as it is.
    const auto* children = reinterpret_cast<const std::uint8_t*>(cvs.data());
    compress_many(widest, {children, BLOCK_LEN, 1, 0, false, PARENT, 0, 0, nullptr}, level, cvs.data());
  }
  return cvs[0];
}

}  // namespace

Simd Blake3::best_simd() {
  static const Simd best = detect_simd();
  return best;
}

std::vector<Simd> Blake3::supported_simd() {
  std::vector<Simd> all;
  for (Simd simd : {Simd::Portable, Simd::Sse41, Simd::Avx2, Simd::Avx512}) {
    if (simd <= best_simd()) all.push_back(simd);
  }
  return all;
}

Blake3::Blake3() : Blake3(best_simd()) {}

Blake3::Blake3(Simd widest) : simd_(std::min(widest, best_simd())) { chunk_.cv = IV; }

bool Blake3::take_subtree(std::span<const std::uint8_t>& input) {
  // At least one byte stays behind, so no subtree taken here can be the root.
  if (chunk_.length() != 0 || input.size() <= CHUNK_LEN) return false;
  const std::uint64_t counter = chunk_.chunk_counter;
  std::size_t chunks = std::bit_floor(std::min((input.size() - 1) / CHUNK_LEN, MAX_SUBTREE_CHUNKS));
  // A subtree of 2^k chunks is a node of the tree only where the chunk count is a multiple of 2^k.
  while (counter % chunks != 0) chunks /= 2;
  const Words cv = subtree_cv(simd_, input.data(), input.data() + input.size(), chunks, counter);
  // The stack counts completed subtrees of this size, so the merges are those of the count's carries.
  push_chunk_cv(cv, (counter + chunks) >> std::countr_zero(chunks));
  chunk_.chunk_counter = counter + chunks;
  input = input.subspan(chunks * CHUNK_LEN);
  return true;
}

void Blake3::push_chunk_cv(Words cv, std::uint64_t total_chunks) {
  // Section 5.1.2: each trailing zero bit of the chunk count marks a subtree that is now complete;
  // merging them keeps the stack as short as the count's binary form.
  while ((total_chunks & 1) == 0) {
    cv = parent_output(cv_stack_[--cv_stack_len_], cv).chaining_value();
    total_chunks >>= 1;
  }
  cv_stack_[cv_stack_len_++] = cv;
}

void Blake3::update(std::string_view bytes) {
  update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void Blake3::update(std::span<const std::uint8_t> input) {
  while (!input.empty()) {
    // A full chunk is closed only once more input shows it is not the last one, which needs the root flag.
    if (chunk_.length() == CHUNK_LEN) {
      const std::uint32_t flags = CHUNK_END | (chunk_.blocks_compressed == 0 ? CHUNK_START : 0);
      const Words cv = compress_cv(chunk_.cv, load_block(chunk_.block.data()), chunk_.chunk_counter,
                                   chunk_.block_len, flags);
      const std::uint64_t total_chunks = chunk_.chunk_counter + 1;
      push_chunk_cv(cv, total_chunks);
      chunk_ = ChunkState{};
      chunk_.cv = IV;
      chunk_.chunk_counter = total_chunks;
    }
    if (take_subtree(input)) continue;
    std::size_t room = CHUNK_LEN - chunk_.length();
    while (room > 0 && !input.empty()) {
      if (chunk_.block_len == BLOCK_LEN) {
        // The buffered block is not the chunk's last (there is more for this chunk): compress it.
        const std::uint32_t flags = chunk_.blocks_compressed == 0 ? CHUNK_START : 0;
        chunk_.cv = compress_cv(chunk_.cv, load_block(chunk_.block.data()), chunk_.chunk_counter, BLOCK_LEN, flags);
        ++chunk_.blocks_compressed;
        chunk_.block_len = 0;
      }
      if (chunk_.block_len == 0 && input.size() > BLOCK_LEN && room > BLOCK_LEN) {
        // Whole blocks with more input behind them go straight from the caller's bytes.
        const std::uint32_t flags = chunk_.blocks_compressed == 0 ? CHUNK_START : 0;
        chunk_.cv = compress_cv(chunk_.cv, load_block(input.data()), chunk_.chunk_counter, BLOCK_LEN, flags);
        ++chunk_.blocks_compressed;
        input = input.subspan(BLOCK_LEN);
        room -= BLOCK_LEN;
        continue;
      }
      const std::size_t take = std::min({room, input.size(), BLOCK_LEN - chunk_.block_len});
      std::memcpy(chunk_.block.data() + chunk_.block_len, input.data(), take);
      chunk_.block_len = static_cast<std::uint8_t>(chunk_.block_len + take);
      input = input.subspan(take);
      room -= take;
    }
  }
}

std::array<std::uint8_t, Blake3::OUT_LEN> Blake3::finalize() const {
  std::array<std::uint8_t, OUT_LEN> digest;
  finalize(digest);
  return digest;
}

void Blake3::finalize(std::span<std::uint8_t> out) const {
  // The open block keeps its zero padding: the compression takes the true length separately.
  std::array<std::uint8_t, BLOCK_LEN> padded{};
  std::memcpy(padded.data(), chunk_.block.data(), chunk_.block_len);
  const std::uint32_t chunk_flags = CHUNK_END | (chunk_.blocks_compressed == 0 ? CHUNK_START : 0);
  Output output{chunk_.cv, load_block(padded.data()), chunk_.chunk_counter, chunk_.block_len, chunk_flags};
  // Section 5.1.2: fold the stack from its top into the right edge of the tree.
  for (std::size_t i = cv_stack_len_; i > 0; --i) {
    output = parent_output(cv_stack_[i - 1], output.chaining_value());
  }
  output.root_bytes(out);
}

}  // namespace tovrel
