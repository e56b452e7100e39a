// Where things are on this system: the running executable and the XDG base folders.
#pragma once

#include <filesystem>
#include <optional>

#include "core/base/result.h"

namespace tovrel::platform {

namespace fs = std::filesystem;

// The running executable's full path (/proc/self/exe); the error is the system's description.
Result<fs::path> executable_path();

// $XDG_CONFIG_HOME, else ~/.config: the per-user settings folder (the roaming application data).
std::optional<fs::path> config_home();

// $XDG_DATA_HOME, else ~/.local/share: the per-user data folder (the local application data).
std::optional<fs::path> data_home();

// $TMPDIR, else /tmp.
fs::path temp_dir();

// Creates the folder (mode 0700) with its parents when missing, and makes sure it is a real folder
// owned by this user that nobody else can enter. Folders under the shared temporary folder go
// through this, so another user can neither plant nor read what we keep there.
Status ensure_private_dir(const fs::path& dir);

}  // namespace tovrel::platform
