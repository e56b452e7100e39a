// Where the program runs: its folder, whether it is an installed copy, and where plug-ins live.
// Nothing is cached: every call asks the system again.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrel {

namespace fs = std::filesystem;

std::optional<fs::path> exe_dir();
// The per-user settings folder (the roaming application data); "." when it cannot be found.
fs::path roaming_app_data_dir();
// The per-user data folder (the local application data).
std::optional<fs::path> local_app_data_dir();
bool is_installed();

struct LabeledRoot {
  std::string label;  // "exe", "extra" or "user"
  fs::path path;
};
// extra_plugin_dir: the "--components" folder of the launch options, when one was given.
std::vector<LabeledRoot> plugin_roots_labeled(const std::optional<fs::path>& extra_plugin_dir);
std::vector<fs::path> plugin_roots(const std::optional<fs::path>& extra_plugin_dir);

// The same decisions over given folders, for the callers above and for tests.
struct ProgramLocation {
  std::optional<fs::path> exe_dir;
  std::optional<fs::path> local_app_data;
  fs::path roaming_app_data;
  std::optional<fs::path> extra_plugin_dir;
};
ProgramLocation current_program_location(const std::optional<fs::path>& extra_plugin_dir);
bool is_installed_at(const ProgramLocation& where);
std::vector<LabeledRoot> plugin_roots_at(const ProgramLocation& where);
std::optional<fs::path> find_plugin_dir_in(const std::vector<fs::path>& roots, std::string_view id);

}  // namespace tovrel
