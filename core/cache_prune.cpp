/*
 * Sweeps a folder tree depth first, deleting old files and then each subfolder whose own sweep
 * kept nothing; the starting folder itself stays.
 */
#include "core/cache_prune.h"

#include <sys/stat.h>

#include <system_error>

namespace tovrel {

namespace fs = std::filesystem;

bool prune_old_files(const fs::path& folder, std::uint64_t cutoff) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  // Nothing is known to be kept here; the caller's remove() still refuses a folder that has
  // entries.
  if (error) return true;
  bool kept = false;
  for (const auto& entry : entries) {
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) != 0) {
      // An entry that cannot be examined counts as kept, so its parent folders stay.
      kept = true;
      continue;
    }
    if (S_ISDIR(info.st_mode)) {
      if (prune_old_files(entry.path(), cutoff)) {
        fs::remove(entry.path(), error);  // only ever an empty folder
      } else {
        kept = true;
      }
      continue;
    }
    // Files from before 1970 and from the cutoff second on stay.
    if (info.st_mtim.tv_sec >= 0 && static_cast<std::uint64_t>(info.st_mtim.tv_sec) < cutoff) {
      fs::remove(entry.path(), error);
    } else {
      kept = true;
    }
  }
  return !kept;
}

}  // namespace tovrel
