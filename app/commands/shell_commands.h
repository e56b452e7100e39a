// The commands of the shell's own area: start-up information, exit and the brightness switch,
// and the table of every command the page may call.
#pragma once

#include "app/commands/dispatcher.h"

namespace tovrel {

// StartupInfo: everything the page needs at start, from the settings, the launch and the paths.
json startup_info(const TovrelSettings& settings, const StartupArgs& launch, const AppState& app,
                  const std::optional<std::filesystem::path>& main_exe);

Result<Reply> get_startup(const Args& args, CommandContext& context);
Result<Reply> exit_app(const Args& args, CommandContext& context);
Result<Reply> set_bright_mode_cmd(const Args& args, CommandContext& context);

}  // namespace tovrel
