/*
 * Finds the sibling viewer's executable and starts it with a picture. The launch asks for the
 * location anew each time, so a viewer installed or moved meanwhile is picked up without a
 * restart. Failures come back as text for the page, and only a successful start is logged.
 */
#include "app/external/main_program.h"

#include <fmt/format.h>

#include <system_error>

#include "core/base/text.h"
#include "core/platform/child_process.h"
#include "core/platform/logger.h"
#include "core/platform/program_paths.h"

namespace tovrel {

namespace fs = std::filesystem;

std::optional<fs::path> locate_main_exe_in(const std::vector<fs::path>& candidates) {
  for (const auto& folder : candidates) {
    const fs::path exe = folder / MAIN_PROGRAM_NAME;
    std::error_code error;
    if (fs::is_regular_file(exe, error)) return exe;  // follows links; a folder of that name does not count
  }
  return std::nullopt;
}

std::optional<fs::path> locate_main_exe(const std::optional<fs::path>& extra_plugin_dir) {
  // The order is the priority, since the first folder holding the file wins. A folder that is not
  // known is left out of the list.
  std::vector<fs::path> candidates;
  if (extra_plugin_dir) candidates.push_back(*extra_plugin_dir);
  if (auto dir = exe_dir()) candidates.push_back(*dir);
  // This adds a folder bearing the program's name; the lookup then appends the same name again for
  // the file inside it.
  if (auto local = local_app_data_dir()) candidates.push_back(*local / MAIN_PROGRAM_NAME);
  return locate_main_exe_in(candidates);
}

Status open_in_main(const std::string& picture, const std::string& mode,
                    const std::optional<fs::path>& extra_plugin_dir) {
  const bool edit = mode == "edit";  // exact: "Edit" means view
  // The picture comes first and the flag after it, as separate arguments.
  std::vector<std::string> arguments{picture};
  if (edit) arguments.emplace_back("--edit");
  const std::string description = fmt::format("打开{}: {}", edit ? "编辑" : "看图", picture);
  const std::optional<fs::path> exe = locate_main_exe(extra_plugin_dir);
  if (!exe) return fail("没找到晴岫 Glimra（把岚舟与它放在同一目录，或装到默认位置即可联动）");
  if (auto started = platform::spawn({.program = *exe, .arguments = arguments}, platform::USER_PROGRAM); !started) {
    return fail(fmt::format("启动晴岫失败: {}", started.error()));
  }
  write_log("INFO", "tovrel",
            fmt::format("直通车: exe={} 参数={}（{}）", path_text(*exe), debug_list(arguments), description));
  return {};
}

}  // namespace tovrel
