// The picture the single view waits for: each of its waited display requests names it. Background
// work for a picture (its rendering, its full decode, a neighbour's prewarm) is wanted while the
// user is on that picture or on the one on screen when the work began (the prewarm is made for the
// picture after it); once the user has gone on to any other, the work is called off, so the plug-in
// run of a picture left no longer shares the cores with the next picture's first view.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace tovrel {

class PictureOnScreen {
 public:
  void show(std::string path) {
    const std::scoped_lock held(lock_);
    path_ = std::move(path);
  }

  // For work on `picture` begun now: the test of whether the user has since gone on to another
  // picture, for a CallOffScope. Work begun before any picture was shown is never called off.
  std::function<bool()> left_test(std::string picture) const {
    const std::scoped_lock held(lock_);
    if (!path_) return {};
    return [this, picture = std::move(picture), at_start = *path_] {
      const std::scoped_lock now(lock_);
      return *path_ != picture && *path_ != at_start;
    };
  }

 private:
  mutable std::mutex lock_;
  std::optional<std::string> path_;
};

}  // namespace tovrel
