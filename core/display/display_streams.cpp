/*
 * Keeps a table, guarded by one mutex, from a file's path to the bytes being written for it.
 * Opening enters the bytes, tells the listener and returns a Writing, whose destructor ends them
 * and removes the entry. Lookups share ownership, so a reader's bytes outlive that removal.
 */
#include "core/display/display_streams.h"

#include <utility>

namespace tovrel {

DisplayStreams::Writing::Writing(DisplayStreams& streams, std::string file, std::shared_ptr<GrowingBytes> bytes)
    : streams_(streams), file_(std::move(file)), bytes_(std::move(bytes)) {}

DisplayStreams::Writing::~Writing() {
  bytes_->end(false, "the display file was not made");
  streams_.close(file_, bytes_.get());
}

void DisplayStreams::on_open(Opened listener) {
  const std::scoped_lock held(lock_);
  opened_ = std::move(listener);
}

std::unique_ptr<DisplayStreams::Writing> DisplayStreams::open(const std::string& picture, const std::string& file) {
  auto bytes = std::make_shared<GrowingBytes>();
  Opened told;
  {
    const std::scoped_lock held(lock_);
    // Another writing of the same file (two quick renderings at once) gives way to this one.
    writing_[file] = bytes;
    told = opened_;
  }
  // Called after the lock is released, so the listener may itself call find.
  if (told) told(picture, file);
  return std::make_unique<Writing>(*this, file, std::move(bytes));
}

std::shared_ptr<GrowingBytes> DisplayStreams::find(const std::string& file) const {
  const std::scoped_lock held(lock_);
  const auto found = writing_.find(file);
  return found == writing_.end() ? nullptr : found->second;
}

void DisplayStreams::close(const std::string& file, const GrowingBytes* bytes) {
  const std::scoped_lock held(lock_);
  const auto found = writing_.find(file);
  // The pointer check keeps an older Writing from removing the entry of a newer one.
  if (found != writing_.end() && found->second.get() == bytes) writing_.erase(found);
}

}  // namespace tovrel
