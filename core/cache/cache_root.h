// The cache root: where thumbnails, display files, previews and records live, and the small file
// operations every cache user shares.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace tovrel {

// The root start-up chose, with the private folder vetted for it. Held by the cache state.
class CacheRoot {
 public:
  explicit CacheRoot(std::optional<std::filesystem::path> chosen = std::nullopt) : chosen_(std::move(chosen)) {}

  // The chosen root, else the temporary folder's "glimra". A root inside the shared temporary folder
  // is first made private to this user (mode 0700, ours, not a link); when someone else holds that
  // name, a fresh private folder beside it serves this run instead.
  std::filesystem::path path() const;

 private:
  const std::optional<std::filesystem::path> chosen_;
  // Held while a folder is vetted too (a few system calls, once per run), so two threads never
  // make two replacement folders.
  mutable std::mutex lock_;
  // The last root handed out for a folder under the temporary folder, once made private.
  mutable std::filesystem::path vetted_for_;
  mutable std::filesystem::path vetted_;
};

// The root's "meta" folder, created with its parents; a creation failure is left to the writer.
std::filesystem::path meta_dir(const CacheRoot& root);

// Sets the file's last-write time to now, so the size-based pruning counts it as recently used.
// Only for files inside the cache; every failure is ignored.
void touch_file(const std::filesystem::path& file);

}  // namespace tovrel
