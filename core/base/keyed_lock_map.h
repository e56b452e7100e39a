// Locks by name: a map from a key text to a mutex shared by everyone who asks for that key, so work
// on one file (or one file at one size) is serialised while other keys run freely.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tovrel {

class KeyedLockMap {
 public:
  using Lock = std::shared_ptr<std::mutex>;

  // Past this many keys the map forgets the locks nobody holds any more; a held lock is never
  // dropped, so two callers of one key always share one mutex.
  static constexpr std::size_t PRUNE_ABOVE = 64;

  // The key's lock, created when absent. The caller locks it (std::unique_lock) and keeps the
  // returned reference until it has unlocked.
  Lock lock_for(const std::string& key) {
    std::scoped_lock guard(map_lock_);
    if (locks_.size() > PRUNE_ABOVE) {
      std::erase_if(locks_, [](const auto& entry) { return entry.second.use_count() == 1; });
    }
    Lock& lock = locks_[key];
    if (!lock) lock = std::make_shared<std::mutex>();
    return lock;
  }

  std::size_t size() const {
    std::scoped_lock guard(map_lock_);
    return locks_.size();
  }

 private:
  mutable std::mutex map_lock_;
  std::map<std::string, Lock> locks_;
};

}  // namespace tovrel
