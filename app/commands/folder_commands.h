// The folder command: the pictures of a folder.
#pragma once

#include <vector>

#include "app/commands/dispatcher.h"

namespace tovrel {

// scan_folder {dir}: the folder's supported pictures in natural name order, as FolderEntry objects.
Result<Reply> scan_folder(const Args& args, CommandContext& context);

std::vector<Command> folder_commands();

}  // namespace tovrel
