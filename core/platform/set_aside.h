// Moving a damaged file out of the way before a new one replaces it, so what it held is never lost
// unseen.
#pragma once

#include <filesystem>

#include "core/base/result.h"

namespace tovrel::platform {

// Renames `file` to the first free name of FILE.broken, FILE.broken.1, FILE.broken.2, ..., so an
// older set-aside copy is never replaced. Nothing happens when `file` does not exist. The error is
// the system's description.
Status set_damaged_file_aside(const std::filesystem::path& file);

}  // namespace tovrel::platform
