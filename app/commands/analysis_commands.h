// The commands of the information panel and the screening: image_info, histogram, analyze_images.
#pragma once

#include <vector>

#include "app/commands/dispatcher.h"

namespace tovrel {

// image_info {path}: the ImageInfo object, or its error text.
Result<Reply> image_info(const Args& args, CommandContext& context);
// histogram {path}: [red, green, blue], 256 counts each.
Result<Reply> histogram(const Args& args, CommandContext& context);
// analyze_images {items}: path → {clipHi, clipLo, hash, luma, sharpness} for the pictures analysed.
Result<Reply> analyze_images(const Args& args, CommandContext& context);

std::vector<Command> analysis_commands();

}  // namespace tovrel
