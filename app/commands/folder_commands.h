// The folder command: the pictures of a folder.
#pragma once

#include <string>
#include <vector>

#include "app/commands/dispatcher.h"
#include "core/image/file_scanner.h"

namespace tovrel {

// scan_folder {dir}: the folder's supported pictures in natural name order, as folder_entries_json writes them.
Result<Reply> scan_folder(const Args& args, CommandContext& context);

// The entries as a JSON array of FolderEntry objects, members in declared order (path, name,
// size, modified; modified null when none), "[]" when there are none.
std::string folder_entries_json(const std::vector<FolderEntry>& entries);

std::vector<Command> folder_commands();

}  // namespace tovrel
