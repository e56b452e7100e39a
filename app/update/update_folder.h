// The update folder under the per-user data folder, and its clean-up at every normal start.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace tovrel {

namespace fs = std::filesystem;

// $XDG_DATA_HOME/Tovrel/update; "无法定位应用数据目录" when there is no per-user data folder.
Result<fs::path> update_dir();

// The helper copy's file name: apply-{pid}-{ms}, from the process id and now_ms. It is copied
// under that name with this suffix and then renamed.
std::string helper_copy_name(long pid, std::uint64_t ms);
inline constexpr std::string_view HELPER_COPY_TEMPORARY_SUFFIX = ".copying";
// Whether a name is one helper_copy_name makes, with or without the temporary suffix.
bool is_helper_copy_name(std::string_view name);

// The start marker's file name for a version: ok-{tag}.json.
fs::path ok_marker_path(const fs::path& update_folder, std::string_view version);

// Deletes version folders older than 30 days and the updater's small files older than 7, then
// writes this version's start marker, which a waiting helper takes as proof that we came up.
// Every failure is ignored: start-up goes on.
void update_startup_housekeeping(const fs::path& update_folder, std::string_view program_version,
                                 std::chrono::system_clock::time_point now);

}  // namespace tovrel
