/*
 * One mutex guards the bytes and the end state, and append and end wake the readers waiting in
 * read_at. The first end is final: later bytes and ends are ignored.
 */
#include "core/base/growing_bytes.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace tovrel {
namespace {

// How often a waiting reader asks whether it is still wanted.
constexpr std::chrono::milliseconds STOP_CHECK{20};

}  // namespace

void GrowingBytes::append(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  {
    const std::scoped_lock held(lock_);
    if (ended_) return;
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  }
  grown_.notify_all();
}

void GrowingBytes::end(bool whole, std::string why) {
  {
    const std::scoped_lock held(lock_);
    if (ended_) return;
    ended_ = true;
    whole_ = whole;
    why_ = std::move(why);
  }
  grown_.notify_all();
}

Result<std::size_t> GrowingBytes::read_at(std::uint64_t offset, std::span<std::uint8_t> out,
                                          const std::function<bool()>& stop) {
  std::unique_lock held(lock_);
  while (offset >= bytes_.size() && !ended_) {
    // Asked with the lock held, so stop must not call back into this object.
    if (stop && stop()) return fail("the read was called off");
    grown_.wait_for(held, STOP_CHECK);
  }
  // Bytes present are served even after a failed end: with 10 held, offset 8 and room for 4 give
  // 2.
  if (offset < bytes_.size()) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), bytes_.size() - offset));
    std::memcpy(out.data(), bytes_.data() + offset, count);
    return count;
  }
  if (!whole_) return fail(why_);
  return std::size_t{0};
}

}  // namespace tovrel
