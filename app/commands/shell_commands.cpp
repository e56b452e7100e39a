/*
 * Joins the commands of the other modules into one table and answers three itself: the start-up
 * data, the exit request and the brightness switch. For start-up, the handler copies the shared
 * state first and then has the JSON built from those copies, so no settings lock is held during
 * that work. The brightness switch writes the same pipeline flag as set_settings, and the later of
 * the two calls wins.
 */
#include "app/commands/shell_commands.h"

#include <cmath>

#include "app/commands/analysis_commands.h"
#include "app/commands/display_commands.h"
#include "app/commands/external_commands.h"
#include "app/commands/file_commands.h"
#include "app/commands/flags_commands.h"
#include "app/commands/folder_commands.h"
#include "app/commands/settings_commands.h"
#include "app/commands/thumbnail_commands.h"
#include "app/external/main_program.h"
#include "app/state/version.h"
#include "app/commands/update_commands.h"
#include "core/base/text.h"
#include "core/pixels/image_formats.h"

namespace tovrel {
namespace {

// An empty optional becomes null instead of dropping its member, so the page finds the same keys
// in each start-up answer.
template <typename T>
json optional_json(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

// JSON has no form for NaN or infinity, so these become null just like an unset value: 1.5 stays
// 1.5, NaN gives null.
json finite_or_null(const std::optional<double>& value) {
  return value && std::isfinite(*value) ? json(*value) : json(nullptr);
}

json optional_path(const std::optional<std::filesystem::path>& path) {
  return path ? json(path_text(*path)) : json(nullptr);
}

}  // namespace

json startup_info(const TovrelSettings& settings, const StartupArgs& launch, const AppState& app,
                  const std::optional<std::filesystem::path>& main_exe) {
  json raw_exts = json::array();
  for (const auto ext : RAW_EXTS) raw_exts.push_back(std::string(ext));
  // Each inner pair starts with a string, which is what makes the json constructor build an
  // object; one pair that did not would turn the whole list into an array. Unset values do not all
  // become null: the two panel members fall back to true, and a move mode other than "copy" is
  // reported as "move". The forced theme and accent stand beside the saved ones, so the page
  // receives both.
  return json{
      {"folder", optional_json(settings.last_dir)},
      {"files", launch.files},
      {"version", PROGRAM_VERSION},
      {"mainExe", optional_path(main_exe)},
      {"photoshopPath", optional_json(settings.photoshop_path)},
      {"lightroomPath", optional_json(settings.lightroom_path)},
      {"moveTarget", optional_json(settings.move_target)},
      {"moveMode", settings.move_mode == "copy" ? "copy" : "move"},
      {"wsFrame", finite_or_null(settings.ws_frame)},
      {"stripFrame", finite_or_null(settings.strip_frame)},
      {"playSpeed", finite_or_null(settings.play_speed)},
      {"memCapMb", optional_json(settings.mem_cap_mb)},
      {"panelLeftOpen", settings.panel_left_open.value_or(true)},
      {"panelRightOpen", settings.panel_right_open.value_or(true)},
      {"collapsedSections", optional_json(settings.collapsed_sections)},
      {"keyKeep", optional_json(settings.key_keep)},
      {"keyReject", optional_json(settings.key_reject)},
      {"keyNone", optional_json(settings.key_none)},
      {"silentDelete", optional_json(settings.silent_delete)},
      {"brightMode", wants_native_brightness(settings) ? "native" : "aligned"},
      {"theme", optional_json(settings.theme)},
      {"accent", optional_json(settings.accent)},
      {"forcedTheme", optional_json(launch.theme)},
      {"forcedAccent", optional_json(launch.accent)},
      {"rawExts", std::move(raw_exts)},
      {"dataRoot", path_text(app.data_root)},
      {"dataRootFallback", optional_path(app.data_root_fallback)},
      {"indexPath", path_text(app.data_root / "flags.json")},
  };
}

Result<Reply> get_startup(const Args&, CommandContext& context) {
  // Two copies under two locks, never held together; the lookup runs with no lock held.
  const TovrelSettings settings = context.app.settings->copy();
  const StartupArgs launch = context.app.startup.copy();
  const std::optional<std::filesystem::path> main_exe = locate_main_exe(context.app.pipeline->image.extra_plugin_dir);
  return Reply{startup_info(settings, launch, context.app, main_exe)};
}

Result<Reply> exit_app(const Args&, CommandContext& context) {
  context.shell.request_exit(0);
  return Reply{json(nullptr)};
}

Result<Reply> set_bright_mode_cmd(const Args& args, CommandContext& context) {
  TOVREL_TRY(const bool native, args.required<bool>("native"));
  // Changes the running pipeline only. The stored settings keep their value, so get_startup goes
  // on reporting the saved mode, and the next set_settings overwrites this flag.
  context.app.pipeline->image.BRIGHT_NATIVE.store(native);
  return Reply{json(nullptr)};
}

std::vector<Command> command_table() {
  std::vector<Command> table = {
      {"get_startup", Runs::OnBlockingPool, get_startup},
      {"exit_app", Runs::OnEventLoop, exit_app},
      {"set_bright_mode_cmd", Runs::OnEventLoop, set_bright_mode_cmd},
  };
  // A new module must be named in this list for its commands to reach the table. The elements of a
  // braced list are const, so the commands are copied out of it, after the three above and in the
  // order listed.
  for (auto&& module : {settings_commands(), flag_commands(), folder_commands(), thumbnail_commands(),
                        display_commands(), file_commands(), analysis_commands(),
                        external_commands(), update_commands()}) {
    table.insert(table.end(), module.begin(), module.end());
  }
  return table;
}

}  // namespace tovrel
