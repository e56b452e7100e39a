// move_or_copy, delete_to_trash and ops_log: the commands that change the user's files, and the
// log that records what they did.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/commands/dispatcher.h"
#include "app/commands/file_ops.h"
#include "core/platform/trash.h"

namespace tovrel {

ordered_json move_result_json(const MoveResult& result);

struct TrashResult {
  std::vector<std::string> deleted;  // as sent
  std::vector<std::string> errors;
};
ordered_json trash_result_json(const TrashResult& result);

// Each path goes to the trash on its own, so each failure stays with its path.
TrashResult delete_to_trash(const std::vector<std::string>& paths, const platform::TrashPlaces& places,
                            SystemTime now);

// Appends "[local time] line" to ops.log in `data_root`; line breaks in `line` become spaces.
Status append_ops_log(const std::filesystem::path& data_root, std::string_view line, SystemTime now);

std::vector<Command> file_commands();

}  // namespace tovrel
