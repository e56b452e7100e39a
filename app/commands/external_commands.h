// The commands that reach outside the program: the two editors, the sibling viewer, and the
// decoder plug-ins' catalogue.
#pragma once

#include <vector>

#include "app/commands/dispatcher.h"

namespace tovrel {

Result<Reply> external_apps_cmd(const Args& args, CommandContext& context);
Result<Reply> open_in_external_cmd(const Args& args, CommandContext& context);
Result<Reply> set_external_path_cmd(const Args& args, CommandContext& context);
Result<Reply> open_in_main_cmd(const Args& args, CommandContext& context);
Result<Reply> plugins_status_cmd(const Args& args, CommandContext& context);
Result<Reply> open_plugin_dir_cmd(const Args& args, CommandContext& context);

std::vector<Command> external_commands();

}  // namespace tovrel
