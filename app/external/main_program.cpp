#include "app/external/main_program.h"

#include <system_error>

#include "core/platform/program_paths.h"

namespace tovrel {

namespace fs = std::filesystem;

std::optional<fs::path> locate_main_exe_in(const std::vector<fs::path>& candidates) {
  for (const auto& folder : candidates) {
    const fs::path exe = folder / "Glimra";
    std::error_code error;
    if (fs::is_regular_file(exe, error)) return exe;  // follows links; a folder of that name does not count
  }
  return std::nullopt;
}

std::optional<fs::path> locate_main_exe(const std::optional<fs::path>& extra_plugin_dir) {
  std::vector<fs::path> candidates;
  if (extra_plugin_dir) candidates.push_back(*extra_plugin_dir);
  if (auto dir = exe_dir()) candidates.push_back(*dir);
  if (auto local = local_app_data_dir()) candidates.push_back(*local / "Glimra");
  return locate_main_exe_in(candidates);
}

}  // namespace tovrel
