/*
 * Tries candidate folders in order through the caller's probe and reports the preferred one
 * whenever another had to be taken. The two select functions only join paths and call the probe,
 * so the disk work stays in dir_writable and the private-folder helpers. At start-up a data root
 * inside the temporary folder next goes through private_temp_data_root, and the final root is then
 * locked before anything else uses it.
 */
#include "app/startup/data_roots.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/product_names.h"
#include "core/base/text.h"
#include "core/base/unique_fd.h"
#include "core/platform/known_folders.h"
#include "core/platform/private_dir.h"

namespace tovrel {
namespace {

constexpr const char* DATA_FOLDER_PORTABLE = "tovrel";  // beside the executable and in the temporary folder

std::optional<fs::path> optional_join(const std::optional<fs::path>& base, const fs::path& tail) {
  if (!base) return std::nullopt;
  return *base / tail;
}

std::optional<std::string> path_option(const std::optional<fs::path>& path) {
  if (!path) return std::nullopt;
  return path_text(*path);
}

}  // namespace

bool dir_writable(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return false;
  const fs::path probe = folder / ".write_test";
  // Created afresh: nothing planted under the probe's name (a link, or a hard link to someone's
  // file) is ever opened, let alone truncated. A plain file there is a cut-short probe's leftover.
  const auto create = [&] {
    return UniqueFd(::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  };
  UniqueFd fd = create();
  struct stat info {};
  // lstat looks at the name itself, so a link fails the regular-file test and stays in place. The
  // leftover is removed and creation retried just once; a second failure means not writable.
  if (!fd.valid() && errno == EEXIST && ::lstat(probe.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
      ::unlink(probe.c_str()) == 0) {
    fd = create();
  }
  if (!fd.valid()) return false;
  ::unlink(probe.c_str());
  return true;
}

RootChoice select_data_root(const DataRootPlaces& places, const Probe& probe) {
  const std::optional<fs::path> portable = optional_join(places.exe_dir, DATA_FOLDER_PORTABLE);
  const fs::path roaming = places.roaming_app_data / PRODUCT_NAME;
  const fs::path temporary = places.temp_dir / DATA_FOLDER_PORTABLE;
  // With exe_dir /opt/x and no installation, the order is /opt/x/tovrel, then the roaming folder;
  // installed, it is reversed. Without exe_dir, roaming comes first and the temporary folder
  // second.
  const fs::path first = (places.installed || !portable) ? roaming : *portable;
  if (probe(first)) return {first, std::nullopt};
  const fs::path second = first == roaming ? portable.value_or(temporary) : roaming;
  if (probe(second)) return {second, first};
  return {temporary, first};
}

fs::path private_temp_data_root(const fs::path& wanted) {
  if (platform::ensure_private_dir(wanted)) return wanted;
  // concat adds to the last name without a separator: /tmp/tovrel becomes /tmp/tovrel-1000 for
  // user 1000.
  const fs::path per_user = fs::path(wanted).concat(fmt::format("-{}", ::geteuid()));
  return platform::make_private_dir(per_user, "data").value_or(per_user);
}

// Candidates must not be empty, since front() is read even when none passes. In that case no
// fallback is reported, although every probe failed.
RootChoice select_cache_root(const std::vector<fs::path>& candidates, const Probe& probe) {
  for (const auto& candidate : candidates) {
    if (probe(candidate)) {
      return {candidate, candidate == candidates.front() ? std::nullopt : std::optional(candidates.front())};
    }
  }
  return {candidates.front(), std::nullopt};
}

std::string format_startup_line(const StartupLine& line) {
  const std::string exe = line.exe ? "Ok(" + debug_quoted(path_text(*line.exe)) + ")"
                                   : "Err(" + debug_quoted(line.exe.error()) + ")";
  std::vector<std::string> roots;
  for (const auto& root : line.plugin_roots) roots.push_back(path_text(root));
  return fmt::format("启动 exe={} 数据根={} 回退自={} 缓存根={} 缓存回退自={} 初始文件夹={} 插件根={} 晴岫={}", exe,
                     path_text(line.data_root), debug_option(path_option(line.data_root_fallback)),
                     path_text(line.cache_root), debug_option(path_option(line.cache_fallback)),
                     debug_option(line.initial_folder), debug_list(roots), debug_option(path_option(line.main_exe)));
}

Result<UniqueFd> lock_data_root(const fs::path& root) {
  UniqueFd lock(::open((root / DATA_ROOT_LOCK_NAME).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  // An invalid descriptor is still a success here, so callers see an error only when another
  // holder has the lock.
  if (!lock.valid()) return UniqueFd();
  // The lock belongs to the open descriptor and ends when it closes, so the caller must keep the
  // returned value. Other flock failures do not stop the start.
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    return fail(fmt::format("数据目录正被另一个岚舟使用：{}", path_text(root)));
  }
  return lock;
}

}  // namespace tovrel
