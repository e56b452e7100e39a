// The hand-off to the sibling viewer Glimra.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/product_names.h"
#include "core/base/result.h"

namespace tovrel {

inline constexpr const char* MAIN_PROGRAM_NAME = SIBLING_NAME;

// Glimra's executable: in the "--components" folder, beside ours, or in its own folder under the
// per-user data folder; the first that exists as a file. Asked again on every call.
std::optional<std::filesystem::path> locate_main_exe(const std::optional<std::filesystem::path>& extra_plugin_dir);
std::optional<std::filesystem::path> locate_main_exe_in(const std::vector<std::filesystem::path>& candidates);

// Starts Glimra with the picture ("edit" adds "--edit" after it) and logs the hand-off; the error
// is the text the page shows.
Status open_in_main(const std::string& picture, const std::string& mode,
                    const std::optional<std::filesystem::path>& extra_plugin_dir);

}  // namespace tovrel
