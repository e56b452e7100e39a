// The four files of the front end, compiled into the executable.
#pragma once

#include <vector>

#include "shell/shell.h"

namespace tovrel {

std::vector<shell::EmbeddedAsset> embedded_web_assets();

}  // namespace tovrel
