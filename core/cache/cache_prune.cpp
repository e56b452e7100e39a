/*
 * Deletes cache files by total size or by age. The size sweep has three steps whose order matters:
 * a walk fills a record list and a running byte total, the list is sorted oldest first, and
 * deletion works from its front while lowering that same total. The age sweep needs no list: it
 * deletes during its walk, and each folder reports to its parent whether anything in it was kept.
 * Both walks recurse over FolderListing objects, and a folder that cannot be opened is passed
 * over.
 */
#include "core/cache/cache_prune.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "core/base/text.h"
#include "core/cache/cache_state.h"
#include "core/platform/folder_listing.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;
using platform::FolderListing;
using platform::ListedEntry;

constexpr std::string_view THUMBS_FOLDER = "thumbs";

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A time in the future counts as young: a clock set back must not expose a write in flight.
bool is_young(const struct stat& info, std::int64_t now) {
  constexpr std::int64_t GRACE_NS = TEMPORARY_GRACE_SECONDS * 1'000'000'000;
  // A write time 5 s ahead gives -5,000,000,000, which is below the limit and so young. A file
  // exactly 600 s old is no longer young.
  return now - platform::stat_time_ns(info.st_mtim) < GRACE_NS;
}

CacheFileRecord record_of(const FolderListing& folder, const ListedEntry& entry) {
  return {platform::stat_time_ns(entry.info.st_mtim), static_cast<std::uint64_t>(entry.info.st_size),
          folder.child_path(entry.name)};
}

void collect_recursive(const FolderListing& folder, std::vector<CacheFileRecord>& records, std::uint64_t& total,
                       std::int64_t now) {
  folder.for_each([&](const ListedEntry& entry) {
    if (S_ISDIR(entry.info.st_mode)) {
      // The name is tested at every depth, but not for the folder the walk starts from.
      if (entry.name == THUMBS_FOLDER) return;  // it keeps its own limits
      if (const std::optional<FolderListing> child = folder.open_child(entry.name)) {
        collect_recursive(*child, records, total, now);
      }
      return;
    }
    // This comes before the link test, so an old link with a temporary name is removed too.
    // Temporary files never enter the total, whether spared or removed, so the limits are measured
    // without them.
    if (is_temporary_name(entry.name)) {
      if (!is_young(entry.info, now)) (void)folder.remove_file(entry.name);
      return;
    }
    if (S_ISLNK(entry.info.st_mode)) return;
    const CacheFileRecord record = record_of(folder, entry);
    total += record.size;
    records.push_back(record);
  });
}

// True means nothing was worth keeping, not that the folder is empty: a file whose deletion failed
// may remain, and then removing the folder fails as well. One kept file keeps all the folders
// above it.
bool prune_old_recursive(const FolderListing& folder, std::uint64_t cutoff) {
  bool kept = false;
  folder.for_each([&](const ListedEntry& entry) {
    if (S_ISDIR(entry.info.st_mode)) {
      const std::optional<FolderListing> child = folder.open_child(entry.name);
      // A folder that cannot be listed counts as empty: its removal is tried and simply fails.
      if (!child || prune_old_recursive(*child, cutoff)) {
        (void)folder.remove_empty_folder(entry.name);
      } else {
        kept = true;
      }
      return;
    }
    const std::int64_t seconds = entry.info.st_mtim.tv_sec;
    // With a cutoff of 1000, a file written at second 999 goes and one written at 1000 stays.
    if (seconds >= 0 && static_cast<std::uint64_t>(seconds) < cutoff) {
      (void)folder.remove_file(entry.name);  // a failure does not count as kept
    } else {
      kept = true;
    }
  });
  return !kept;
}

}  // namespace

bool is_temporary_name(std::string_view name) {
  return is_valid_utf8(name) && name.find(".tmp") != std::string_view::npos;
}

void prune_cache_if_due(CacheState& cache) {
  // fetch_add returns the count before the call, so calls 0, 16 and 32 sweep, and of 16 parallel
  // calls exactly one does. The counter wraps at 2^32, a multiple of 16, which leaves the rhythm
  // intact.
  const std::uint32_t previous = cache.CACHE_WRITE_COUNT.fetch_add(1);
  if (previous % CACHE_SWEEP_INTERVAL != 0) return;
  const fs::path root = cache.root.path();
  std::error_code error;
  if (!fs::is_directory(root, error)) return;
  prune_cache(root);
}

void prune_cache(const fs::path& root, const PruneLimits& limits) {
  std::vector<CacheFileRecord> records;
  std::uint64_t total = 0;
  collect_cache_files(root, records, total);
  // Either limit alone starts the sweep: 1 GiB in 30,001 files is over, and at least 7,501 files
  // must then go to reach 22,500. The gap between start and stop leaves room for new writes before
  // the next deletion.
  if (total <= limits.start_above_bytes && records.size() <= limits.start_above_files) return;
  sort_by_mtime(records);
  delete_oldest(records, total, limits.stop_at_bytes, limits.stop_at_files);
}

void collect_cache_files(const fs::path& folder, std::vector<CacheFileRecord>& records, std::uint64_t& total) {
  const std::optional<FolderListing> listing = FolderListing::open(folder, FolderListing::Link::Follow);
  if (listing) collect_recursive(*listing, records, total, now_ns());
}

void collect_folder_files(const fs::path& folder, std::vector<CacheFileRecord>& records, std::uint64_t& total) {
  const std::optional<FolderListing> listing = FolderListing::open(folder, FolderListing::Link::Refuse);
  if (!listing) return;
  const std::int64_t now = now_ns();
  listing->for_each([&](const ListedEntry& entry) {
    if (S_ISDIR(entry.info.st_mode) || S_ISLNK(entry.info.st_mode)) return;
    // Older temporary files are recorded like any other file, so they count towards the caller's
    // total and can be deleted by age.
    if (is_temporary_name(entry.name) && is_young(entry.info, now)) return;
    const CacheFileRecord record = record_of(*listing, entry);
    total += record.size;
    records.push_back(record);
  });
}

void sort_by_mtime(std::vector<CacheFileRecord>& records) {
  std::stable_sort(records.begin(), records.end(),
                   [](const CacheFileRecord& a, const CacheFileRecord& b) { return a.modified_ns < b.modified_ns; });
}

void delete_oldest(const std::vector<CacheFileRecord>& sorted, std::uint64_t& total, std::uint64_t stop_bytes,
                   std::uint64_t stop_files) {
  std::uint64_t count = sorted.size();
  for (const CacheFileRecord& record : sorted) {
    // Tested before each deletion. Sizes 5, 3 and 4 with a byte limit of 6 go from 12 to 7 to 4,
    // so the third file stays.
    if (total <= stop_bytes && count <= stop_files) return;
    // unlink removes a link itself; the collectors record no links anyway.
    if (::unlink(record.path.c_str()) != 0) continue;
    // The minimum keeps the unsigned total from wrapping when the caller's total is smaller than
    // the sum of the records.
    total -= std::min(total, record.size);
    --count;
  }
}

bool prune_old_files(const fs::path& folder, std::uint64_t cutoff) {
  const std::optional<FolderListing> listing = FolderListing::open(folder, FolderListing::Link::Follow);
  if (!listing) return true;
  return prune_old_recursive(*listing, cutoff);
}

}  // namespace tovrel
