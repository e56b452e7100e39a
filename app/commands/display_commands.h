// The display commands, the neighbour prewarm and the web view's memory commands.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "app/commands/dispatcher.h"

namespace tovrel {

// The display tier a page request asks for: 2048 when absent, otherwise at least 512.
std::uint32_t display_tier(std::optional<std::uint32_t> max_long);

// get_display_image {path, maxLong?, allowPrefetch?, bgDecode?}: {isPreview, path, quick, srcHeight, srcWidth}.
Result<Reply> get_display_image(const Args& args, CommandContext& context);
// get_viewable_path_cmd {path}: the full-resolution file to show, as a string.
Result<Reply> get_viewable_path_cmd(const Args& args, CommandContext& context);
// prewarm_neighbors {paths, maxLong?}: null at once; every call stops the prewarm before it.
Result<Reply> prewarm_neighbors(const Args& args, CommandContext& context);
// webview_memory_mb: {privateMb, procs, workingMb} over the web view's processes; never an error.
Result<Reply> webview_memory_mb(const Args& args, CommandContext& context);
// set_webview_memory_low {low}: null once the change is queued on the event-loop thread.
Result<Reply> set_webview_memory_low(const Args& args, CommandContext& context);

std::vector<Command> display_commands();

}  // namespace tovrel
