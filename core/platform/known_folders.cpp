/*
 * Finds per-user and temporary folders from environment variables with fixed fallbacks, and
 * prepares folders that only this user may enter. The lookups create nothing and do not check that
 * the folder exists; ensure_private_dir is the step that touches the disk.
 */
#include "core/platform/known_folders.h"

#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "core/platform/file_io.h"

namespace tovrel::platform {
namespace {

// An empty HOME counts as unset, and the user database is asked instead. The path copies pw_dir,
// whose storage a later getpwuid call may overwrite.
std::optional<fs::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && *entry->pw_dir) {
    return fs::path(entry->pw_dir);
  }
  return std::nullopt;
}

// The XDG base-directory specification ignores relative values of its variables.
std::optional<fs::path> xdg_dir(const char* variable, const char* fallback_under_home) {
  // With XDG_CONFIG_HOME set to "conf", the result is .config under the home folder.
  if (const char* value = std::getenv(variable); value && value[0] == '/') return fs::path(value);
  if (auto home = home_dir()) return *home / fallback_under_home;
  return std::nullopt;
}

}  // namespace

Result<fs::path> executable_path() {
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (error) return fail(system_error_text(error.value()));
  return path;
}

std::optional<fs::path> config_home() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

std::optional<fs::path> data_home() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }

fs::path temp_dir() {
  if (const char* value = std::getenv("TMPDIR"); value && *value) return fs::path(value);
  return "/tmp";
}

Status ensure_private_dir(const fs::path& dir) {
  std::error_code error;
  // The error is not looked at: if a parent is still missing, mkdir below fails and reports it.
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), error);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(system_error_text(errno));
  struct stat info {};
  // lstat describes a link itself, so a link under this name fails the folder test even when it
  // points to a folder.
  if (::lstat(dir.c_str(), &info) != 0) return fail(system_error_text(errno));
  if (!S_ISDIR(info.st_mode)) return fail(fmt::format("{} is not a folder", dir.string()));
  if (info.st_uid != ::geteuid()) return fail(fmt::format("{} belongs to another user", dir.string()));
  // An existing folder with mode 0755 has 0055 left after the mask and is narrowed to 0700; one
  // with 0700 is left alone.
  if ((info.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return fail(system_error_text(errno));
  return {};
}

}  // namespace tovrel::platform
