#include "core/base/blake3.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace tovrel {
namespace {

using Words = Blake3::Words;
using Block = std::array<std::uint32_t, 16>;

// The BLAKE3 paper, section 2.1: the IV is that of SHA-256 (FIPS 180-4, section 5.3.3).
constexpr Words IV = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                      0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

// Domain flags, section 2.1, table 3. Keyed and key-derivation modes are not used by this program.
constexpr std::uint32_t CHUNK_START = 1 << 0;
constexpr std::uint32_t CHUNK_END = 1 << 1;
constexpr std::uint32_t PARENT = 1 << 2;
constexpr std::uint32_t ROOT = 1 << 3;

constexpr int ROUNDS = 7;

// Section 2.2: the message words are permuted between rounds. Applying the permutation r times up
// front gives each round's order of word indices, so no words move at run time.
constexpr std::array<std::uint8_t, 16> MSG_PERMUTATION = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};

constexpr std::array<std::array<std::uint8_t, 16>, ROUNDS> make_schedule() {
  std::array<std::array<std::uint8_t, 16>, ROUNDS> schedule{};
  for (std::uint8_t i = 0; i < 16; ++i) schedule[0][i] = i;
  for (int r = 1; r < ROUNDS; ++r) {
    for (int i = 0; i < 16; ++i) schedule[r][i] = schedule[r - 1][MSG_PERMUTATION[i]];
  }
  return schedule;
}
constexpr auto SCHEDULE = make_schedule();

// The quarter-round G, section 2.2.
inline void g(std::uint32_t* s, int a, int b, int c, int d, std::uint32_t x, std::uint32_t y) {
  s[a] = s[a] + s[b] + x;
  s[d] = std::rotr(s[d] ^ s[a], 16);
  s[c] = s[c] + s[d];
  s[b] = std::rotr(s[b] ^ s[c], 12);
  s[a] = s[a] + s[b] + y;
  s[d] = std::rotr(s[d] ^ s[a], 8);
  s[c] = s[c] + s[d];
  s[b] = std::rotr(s[b] ^ s[c], 7);
}

// The round number is a template argument so that every word index below is a constant.
template <int R>
inline void round(std::uint32_t* s, const Block& m) {
  constexpr auto order = SCHEDULE[R];
  // Columns, then diagonals.
  g(s, 0, 4, 8, 12, m[order[0]], m[order[1]]);
  g(s, 1, 5, 9, 13, m[order[2]], m[order[3]]);
  g(s, 2, 6, 10, 14, m[order[4]], m[order[5]]);
  g(s, 3, 7, 11, 15, m[order[6]], m[order[7]]);
  g(s, 0, 5, 10, 15, m[order[8]], m[order[9]]);
  g(s, 1, 6, 11, 12, m[order[10]], m[order[11]]);
  g(s, 2, 7, 8, 13, m[order[12]], m[order[13]]);
  g(s, 3, 4, 9, 14, m[order[14]], m[order[15]]);
}

// The compression function, section 2.2, up to the final mixing of the state with its inputs.
inline void permute_state(std::uint32_t* s, const Words& cv, const Block& m, std::uint64_t counter,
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
      const std::size_t take = std::min<std::size_t>(out.size(), Blake3::BLOCK_LEN);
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

}  // namespace

Blake3::Blake3() { chunk_.cv = IV; }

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
