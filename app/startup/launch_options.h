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

// A path named without an option (on the command line, or dropped on the window): an existing
// folder becomes the folder unless one is set; an existing file sets the folder to its own when
// none is set and joins the files; anything else is ignored.
void take_opened_path(LaunchOptions& options, const std::string& path);

// Never fails: unknown "--" words and missing paths are ignored. Bare paths are tested against the
// working folder, or, for a launch handed over from another process, against `base_dir`, that
// launch's own working folder; then every relative path in the result is joined to it, so this
// process finds what the other one meant.
LaunchOptions parse_launch_args(const std::vector<std::string>& args,
                                const std::optional<std::filesystem::path>& base_dir = std::nullopt);

}  // namespace tovrel
