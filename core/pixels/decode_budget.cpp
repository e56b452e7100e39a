/*
 * Limits the bytes that decodes hold at once across threads. A DecodeJob opens a job on its
 * thread, take_decode_share charges bytes to the shared budget and to the thread's tally, and the
 * outermost job returns the tally when it ends. Shares taken outside a job are not counted.
 */
#include "core/pixels/decode_budget.h"

#include <algorithm>

namespace tovrel {
namespace {

struct ThreadJob {
  bool open = false;
  std::uint64_t held = 0;
};

thread_local ThreadJob current_job;

}  // namespace

DecodeBudget::DecodeBudget(std::uint64_t capacity) : capacity_(capacity) {}

void DecodeBudget::set_capacity(std::uint64_t capacity) {
  {
    const std::scoped_lock held(lock_);
    capacity_ = capacity;
  }
  // A larger capacity may let several waiting jobs in at once.
  room_.notify_all();
}

std::uint64_t DecodeBudget::in_use() const {
  const std::scoped_lock held(lock_);
  return in_use_;
}

std::uint64_t DecodeBudget::peak() const {
  const std::scoped_lock held(lock_);
  return peak_;
}

void DecodeBudget::reset_peak() {
  const std::scoped_lock held(lock_);
  peak_ = in_use_;
}

void DecodeBudget::take(std::uint64_t bytes, Wait wait) {
  std::unique_lock held(lock_);
  if (wait == Wait::ForRoom) {
    // A request above the whole capacity gets in once nothing is in use; otherwise it would wait
    // forever. The min stops the unsigned subtraction from wrapping: capacity 100 with 130 in use
    // leaves 0.
    room_.wait(held, [&] { return in_use_ == 0 || bytes <= capacity_ - std::min(capacity_, in_use_); });
  }
  in_use_ += bytes;
  peak_ = std::max(peak_, in_use_);
}

void DecodeBudget::give_back(std::uint64_t bytes) {
  {
    const std::scoped_lock held(lock_);
    in_use_ -= std::min(in_use_, bytes);
  }
  room_.notify_all();
}

DecodeBudget& decode_budget() {
  static DecodeBudget budget(DECODE_BUDGET_BYTES);
  return budget;
}

// A nested job finds the flag already set, so its destructor leaves the tally to the outer one.
DecodeJob::DecodeJob() : outermost_(!current_job.open) { current_job.open = true; }

DecodeJob::~DecodeJob() {
  if (!outermost_) return;
  const std::uint64_t held = current_job.held;
  current_job = {};
  if (held > 0) decode_budget().give_back(held);
}

void take_decode_share(std::uint64_t bytes) {
  if (!current_job.open || bytes == 0) return;
  // A job waits for its first share and no later one. Jobs that waited while holding bytes could
  // block each other for good.
  decode_budget().take(bytes, current_job.held == 0 ? DecodeBudget::Wait::ForRoom : DecodeBudget::Wait::No);
  current_job.held += bytes;
}

}  // namespace tovrel
