// The folder command: the pictures of a folder.
#pragma once

#include <string>
#include <vector>

#include "app/commands/dispatcher.h"
#include "core/image/file_scanner.h"

namespace tovrel {

// scan_folder {dir}: the folder's supported pictures in natural name order, as folder_answer gives them.
Result<Reply> scan_folder(const Args& args, CommandContext& context);

// The entries as the page reads them: one list per member, in the entries' order, so that a folder
// of 20,000 pictures crosses the bridge as a quarter of the text that one object per picture made
// (every path repeated the folder, every entry the member names):
//   {"prefix": the folder's path with a trailing "/", "names": [...], "sizes": [...],
//    "modified": [seconds or null, ...], "paths": {"index": path}}
// An entry's path is the prefix followed by its name, except for the entries listed in "paths" (a
// name that is not valid UTF-8 is "", its path carries U+FFFD).
json folder_answer(const std::string& dir, const std::vector<FolderEntry>& entries);

std::vector<Command> folder_commands();

}  // namespace tovrel
