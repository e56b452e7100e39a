// Start-up: the composition root of the normal application.
#pragma once

#include <string>
#include <vector>

namespace tovrel {

// The normal application; never returns.
[[noreturn]] void run(const std::vector<std::string>& args);

}  // namespace tovrel
