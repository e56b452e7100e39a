// The hand-off to the sibling viewer Glimra.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace tovrel {

// Glimra's executable: in the "--components" folder, beside ours, or in its own folder under the
// per-user data folder; the first that exists as a file. Asked again on every call.
std::optional<std::filesystem::path> locate_main_exe(const std::optional<std::filesystem::path>& extra_plugin_dir);
std::optional<std::filesystem::path> locate_main_exe_in(const std::vector<std::filesystem::path>& candidates);

}  // namespace tovrel
