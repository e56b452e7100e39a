#include "core/cache/cache_root.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <string>

#include "core/base/text.h"
#include "core/platform/known_folders.h"
#include "core/platform/logger.h"
#include "core/platform/path_names.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;

struct RootState {
  std::optional<fs::path> chosen;  // set by start-up
  // The last root handed out for a folder under the temporary folder, once made private.
  fs::path vetted_for;
  fs::path vetted;
};

std::mutex root_lock;
RootState root_state;

bool is_private_dir(const fs::path& dir) {
  struct stat info {};
  return ::lstat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & 0077) == 0;
}

// Another user who created our name first must not get to read or plant cache files, so this run
// uses a folder of its own: mkdtemp makes it atomically with mode 0700.
fs::path private_root_for(const fs::path& wanted) {
  const Status made = platform::ensure_private_dir(wanted);
  if (made) return wanted;
  std::string pattern = fs::path(wanted).concat("-XXXXXX").native();
  if (::mkdtemp(pattern.data()) == nullptr) return wanted;
  write_log("ERROR", "tovrel",
            fmt::format("cache folder {} is not private ({}); using {}", path_text(wanted), made.error(),
                        lossy_utf8(pattern)));
  return fs::path(pattern);
}

}  // namespace

void set_cache_root(const fs::path& root) {
  std::scoped_lock lock(root_lock);
  root_state.chosen = root;
}

fs::path cache_root() {
  // Held while a folder is vetted too (a few system calls, once per run), so two threads never
  // make two replacement folders.
  std::scoped_lock lock(root_lock);
  const fs::path temp = platform::temp_dir();
  fs::path wanted = root_state.chosen.value_or(temp / "glimra");
  if (!is_inside(wanted, temp)) return wanted;
  // One lstat per call: a private folder that vanished (a temp cleaner) is vetted again before
  // anything is written where someone else could now have put a link.
  if (root_state.vetted_for == wanted && is_private_dir(root_state.vetted)) return root_state.vetted;
  root_state.vetted = private_root_for(wanted);
  root_state.vetted_for = std::move(wanted);
  return root_state.vetted;
}

fs::path meta_dir() {
  fs::path dir = cache_root() / "meta";
  std::error_code ignored;
  fs::create_directories(dir, ignored);
  return dir;
}

void touch_file(const fs::path& file) {
  const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  (void)::utimensat(AT_FDCWD, file.c_str(), times, 0);
}

}  // namespace tovrel
