/*
 * Keyed 64-bit hashing of a byte stream. Writes gather bytes into 64-bit words, and each full word
 * is mixed into the four-word state with C rounds. Up to seven leftover bytes wait in the tail for
 * the next write, and finishing mixes them in with the length, then runs D more rounds.
 */
#include "core/base/siphash.h"

#include <bit>

namespace tovrel {
namespace {

// One SipRound (section 2 of the paper).
inline void sip_round(std::array<std::uint64_t, 4>& v) {
  v[0] += v[1];
  v[1] = std::rotl(v[1], 13);
  v[1] ^= v[0];
  v[0] = std::rotl(v[0], 32);
  v[2] += v[3];
  v[3] = std::rotl(v[3], 16);
  v[3] ^= v[2];
  v[0] += v[3];
  v[3] = std::rotl(v[3], 21);
  v[3] ^= v[0];
  v[2] += v[1];
  v[1] = std::rotl(v[1], 17);
  v[1] ^= v[2];
  v[2] = std::rotl(v[2], 32);
}

}  // namespace

template <int C, int D>
SipHasher<C, D>::SipHasher(std::uint64_t key0, std::uint64_t key1)
    : v_{key0 ^ 0x736f6d6570736575ULL, key1 ^ 0x646f72616e646f6dULL, key0 ^ 0x6c7967656e657261ULL,
         key1 ^ 0x7465646279746573ULL} {}

template <int C, int D>
void SipHasher<C, D>::compress(std::uint64_t block) {
  v_[3] ^= block;
  for (int round = 0; round < C; ++round) sip_round(v_);
  v_[0] ^= block;
}

template <int C, int D>
void SipHasher<C, D>::write(std::span<const std::uint8_t> bytes) {
  total_ += bytes.size();
  std::size_t i = 0;
  // Fill the pending block first; message words are little-endian whatever the host order.
  while (tail_size_ != 0 && i < bytes.size()) {
    tail_ |= std::uint64_t{bytes[i++]} << (8 * tail_size_);
    if (++tail_size_ == 8) {
      compress(tail_);
      tail_ = 0;
      tail_size_ = 0;
    }
  }
  // Here the tail is empty or the input is used up, so whole words never overtake pending bytes.
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t block = 0;
    for (int k = 7; k >= 0; --k) block = (block << 8) | bytes[i + static_cast<std::size_t>(k)];
    compress(block);
  }
  for (; i < bytes.size(); ++i) tail_ |= std::uint64_t{bytes[i]} << (8 * tail_size_++);
}

template <int C, int D>
void SipHasher<C, D>::write(std::string_view bytes) {
  write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

template <int C, int D>
std::uint64_t SipHasher<C, D>::finish() const {
  SipHasher copy = *this;
  // The tail holds at most seven bytes, which leaves the top byte free for the length: "abc" gives
  // 0x0300000000636261.
  const std::uint64_t last = ((total_ & 0xff) << 56) | tail_;
  copy.compress(last);
  copy.v_[2] ^= 0xff;
  for (int round = 0; round < D; ++round) sip_round(copy.v_);
  return copy.v_[0] ^ copy.v_[1] ^ copy.v_[2] ^ copy.v_[3];
}

// The templates are defined only here, so another round count needs its own instantiation here.
template class SipHasher<1, 3>;
template class SipHasher<2, 4>;

}  // namespace tovrel
