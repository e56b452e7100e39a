// generate_thumbnail: the grid's and the filmstrip's small pictures, answered as JPEG bytes.
#pragma once

#include <vector>

#include "app/commands/dispatcher.h"

namespace tovrel {

// generate_thumbnail {path, maxSize?, standIn?}: the thumbnail's JPEG bytes; maxSize defaults to 400.
// standIn true: the single view waits for it, so it runs ahead of the work nobody waits for.
Result<Reply> generate_thumbnail(const Args& args, CommandContext& context);

std::vector<Command> thumbnail_commands();

}  // namespace tovrel
