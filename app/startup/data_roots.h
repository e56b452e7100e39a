// Choosing the data and cache roots at start-up, and the start-up line that records the choice.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/base/unique_fd.h"

namespace tovrel {

namespace fs = std::filesystem;

// Whether the folder exists or can be made, and a file can be created in it (nothing is written).
bool dir_writable(const fs::path& folder);

struct RootChoice {
  fs::path root;
  std::optional<fs::path> fallback;  // the first candidate, when another was taken
};

using Probe = std::function<bool(const fs::path&)>;

struct DataRootPlaces {
  std::optional<fs::path> exe_dir;
  fs::path roaming_app_data;
  fs::path temp_dir;
  bool installed = false;
};

// The portable folder beside the executable, else the per-user one; the other when the first
// fails its probe; the temporary folder, unprobed, when both fail.
RootChoice select_data_root(const DataRootPlaces& places, const Probe& probe);

// The temporary folder is shared, so its "tovrel" is first come, first served: when another user
// holds it (or it is a link), this user's own "tovrel-<uid>" beside it is taken instead (or, were
// that held too, a fresh private folder), never the other user's, where a planted link could turn
// our writes against our own files. The folder returned is ours, mode 0700.
fs::path private_temp_data_root(const fs::path& wanted);

// The first candidate that passes the probe, else the first one unprobed.
RootChoice select_cache_root(const std::vector<fs::path>& candidates, const Probe& probe);

// Holds the data root for as long as the descriptor lives, so a second process on the same root
// (one the single-instance hand-over did not catch) cannot overwrite this one's flags. The error
// names the root another process holds. A root where the lock file cannot be made is not locked:
// nothing is written there anyway.
inline constexpr const char* DATA_ROOT_LOCK_NAME = ".tovrel.lock";
Result<UniqueFd> lock_data_root(const fs::path& root);

struct StartupLine {
  Result<fs::path> exe;
  fs::path data_root;
  std::optional<fs::path> data_root_fallback;
  fs::path cache_root;
  std::optional<fs::path> cache_fallback;
  std::optional<std::string> initial_folder;
  std::vector<fs::path> plugin_roots;
  std::optional<fs::path> main_exe;
};
std::string format_startup_line(const StartupLine& line);

}  // namespace tovrel
