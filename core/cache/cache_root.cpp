#include "core/cache/cache_root.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <mutex>
#include <optional>
#include <string>

#include "core/platform/known_folders.h"
#include "core/platform/path_names.h"
#include "core/platform/private_dir.h"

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

// Another user who created our name first must not get to read or plant cache files, so this run
// uses a folder of its own.
fs::path private_root_for(const fs::path& wanted) {
  return platform::make_private_dir(wanted, "cache").value_or(wanted);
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
  if (root_state.vetted_for == wanted && platform::is_private_dir(root_state.vetted)) return root_state.vetted;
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
