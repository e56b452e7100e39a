// Sweeps of the cache folder: the size sweep that follows display-file writes, the age sweep of
// start-up, and the oldest-first deletion that the size sweep and the thumbnail folder's own check
// share. "Used" means last written: every cache reader touches what it reuses, so the oldest
// last-write times are the least recently used files.
//
// No sweep follows a symbolic link below the folder it starts from: a link in the cache is at most
// removed itself. Sweeps report nothing; a file that cannot be listed or deleted is passed over.
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string_view>
#include <vector>

namespace tovrel {

struct CacheFileRecord {
  std::int64_t modified_ns = 0;  // last-write time in nanoseconds since 1970, negative before
  std::uint64_t size = 0;
  std::filesystem::path path;
};

// The size sweep starts when the cache holds more than `start_*` and deletes until it holds at
// most both `stop_*`.
struct PruneLimits {
  std::uint64_t start_above_bytes = 0;
  std::uint64_t start_above_files = 0;
  std::uint64_t stop_at_bytes = 0;
  std::uint64_t stop_at_files = 0;
};

inline constexpr PruneLimits CACHE_LIMITS{
    .start_above_bytes = 2'147'483'648,  // 2 GiB
    .start_above_files = 30'000,
    .stop_at_bytes = 1'610'612'736,  // 1.5 GiB
    .stop_at_files = 22'500,
};

// Walking tens of thousands of files after every display write would cost more than the write.
inline constexpr std::uint32_t CACHE_SWEEP_INTERVAL = 16;

// Display writes run in parallel with sweeps: a temporary file this young may be filling right now.
inline constexpr std::int64_t TEMPORARY_GRACE_SECONDS = 600;

// Any name containing ".tmp" (a name that is not valid UTF-8 never counts): the leftovers of writes
// that never reached their rename.
bool is_temporary_name(std::string_view name);

struct CacheState;

// Called after every preview or view file written: every 16th call (CacheState::CACHE_WRITE_COUNT)
// runs prune_cache on the cache root.
void prune_cache_if_due(CacheState& cache);

// The size sweep itself: collects the cache root (thumbs excepted), and when it is over the start
// limits deletes the oldest files until it is within the stop limits.
void prune_cache(const std::filesystem::path& root, const PruneLimits& limits = CACHE_LIMITS);

// Appends every file under `folder` to `records` and adds its size to `total`, descending into
// sub-folders except those named "thumbs"; temporary files older than the grace time are deleted on
// the way and recorded nothing, younger ones are spared.
void collect_cache_files(const std::filesystem::path& folder, std::vector<CacheFileRecord>& records,
                         std::uint64_t& total);

// The files directly inside `folder`, a folder inside the cache (no descent, no deletion, and
// nothing when `folder` itself is a link); temporary files younger than the grace time are left
// out, as a write may be filling them.
void collect_folder_files(const std::filesystem::path& folder, std::vector<CacheFileRecord>& records,
                          std::uint64_t& total);

// Oldest first; equal times keep their listing order.
void sort_by_mtime(std::vector<CacheFileRecord>& records);

// Deletes files from the front of `sorted` until `total` is at most `stop_bytes` and the number
// of files left at most `stop_files`. A failed deletion lowers nothing, so the sweep goes on with
// the next file.
void delete_oldest(const std::vector<CacheFileRecord>& sorted, std::uint64_t& total, std::uint64_t stop_bytes,
                   std::uint64_t stop_files = std::numeric_limits<std::uint64_t>::max());

// Deletes every file under `folder` last written before `cutoff` (Unix seconds) and removes the
// folders that end up empty. Returns true when nothing was kept. Files from before 1970 stay.
bool prune_old_files(const std::filesystem::path& folder, std::uint64_t cutoff);

}  // namespace tovrel
