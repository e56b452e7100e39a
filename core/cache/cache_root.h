// The cache root: where thumbnails, display files, previews and records live, and the small file
// operations every cache user shares.
#pragma once

#include <filesystem>
#include <string_view>

namespace tovrel {

// Chosen by start-up; replaces any earlier value.
void set_cache_root(const std::filesystem::path& root);

// The root set by start-up, else the temporary folder's "glimra". A root inside the shared temporary
// folder is first made private to this user (mode 0700, ours, not a link); when someone else holds
// that name, a fresh private folder beside it serves this run instead.
std::filesystem::path cache_root();

// The root's "meta" folder, created with its parents; a creation failure is left to the writer.
std::filesystem::path meta_dir();

// Sets the file's last-write time to now, so the size-based pruning counts it as recently used.
// Only for files inside the cache; every failure is ignored.
void touch_file(const std::filesystem::path& file);

}  // namespace tovrel
