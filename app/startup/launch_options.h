// The command line of a normal launch.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tovrel {

struct LaunchOptions {
  std::vector<std::string> files;
  std::optional<std::string> folder;
  std::optional<std::string> theme;
  std::optional<std::string> accent;
  std::optional<std::filesystem::path> components;
};

// Never fails: unknown "--" words and missing paths are ignored. Bare paths are tested against the
// working folder.
LaunchOptions parse_launch_args(const std::vector<std::string>& args);

}  // namespace tovrel
