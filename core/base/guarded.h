// A value behind its own lock: the only way in is a short function that runs while the lock is held.
#pragma once

#include <mutex>
#include <utility>

namespace tovrel {

template <typename T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  template <typename F>
  decltype(auto) with(F&& f) {
    std::scoped_lock lock(lock_);
    return std::forward<F>(f)(value_);
  }

  template <typename F>
  decltype(auto) with(F&& f) const {
    std::scoped_lock lock(lock_);
    return std::forward<F>(f)(std::as_const(value_));
  }

  T copy() const {
    std::scoped_lock lock(lock_);
    return value_;
  }

 private:
  mutable std::mutex lock_;
  T value_{};
};

}  // namespace tovrel
