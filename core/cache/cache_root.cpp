#include "core/cache/cache_root.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "core/platform/known_folders.h"
#include "core/platform/path_names.h"
#include "core/platform/private_dir.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;

// Another user who created our name first must not get to read or plant cache files, so this run
// uses a folder of its own.
fs::path private_root_for(const fs::path& wanted) {
  return platform::make_private_dir(wanted, "cache").value_or(wanted);
}

}  // namespace

fs::path CacheRoot::path() const {
  std::scoped_lock lock(lock_);
  const fs::path temp = platform::temp_dir();
  fs::path wanted = chosen_.value_or(temp / "glimra");
  if (!is_inside(wanted, temp)) return wanted;
  // One lstat per call: a private folder that vanished (a temp cleaner) is vetted again before
  // anything is written where someone else could now have put a link.
  if (vetted_for_ == wanted && platform::is_private_dir(vetted_)) return vetted_;
  vetted_ = private_root_for(wanted);
  vetted_for_ = std::move(wanted);
  return vetted_;
}

fs::path meta_dir(const CacheRoot& root) {
  fs::path dir = root.path() / "meta";
  std::error_code ignored;
  fs::create_directories(dir, ignored);
  return dir;
}

void touch_file(const fs::path& file) {
  const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  (void)::utimensat(AT_FDCWD, file.c_str(), times, 0);
}

}  // namespace tovrel
