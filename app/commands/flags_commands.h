// flags_set, flags_resolve and prune_index: the page's commands on the flags index.
#pragma once

#include <vector>

#include "app/commands/dispatcher.h"

namespace tovrel {

// entries: FlagQuery list; flag: "keep", "reject", or "none" / "" / null / absent to clear.
// Answers the number of queries handled. Errors: "未知旗标: …", "无法计算指纹: …".
Result<Reply> flags_set(const Args& args, CommandContext& context);

// entries: FlagQuery list. Answers {path: state} for the flagged ones; hashes only unknown files,
// without holding the index lock.
Result<Reply> flags_resolve(const Args& args, CommandContext& context);

// Drops entries that hold no flag and cache entries of files that are gone, then saves at once.
// Answers how many entries went; fails with the save's error text.
Result<Reply> prune_index(const Args& args, CommandContext& context);

std::vector<Command> flag_commands();

}  // namespace tovrel
