// Starting the update: the checks that it can be applied here, and the helper copy that carries it
// out once this program has ended.
#pragma once

#include <filesystem>
#include <string>

#include "app/update/update_state.h"
#include "core/base/result.h"

namespace tovrel {

namespace fs = std::filesystem;

Status check_program_dir_writable(const fs::path& exe);
Status check_not_temp_or_zip(const fs::path& exe, const fs::path& temp_folder);

struct LaunchSetup {
  fs::path update_folder;
  fs::path exe;  // the running executable
  std::chrono::milliseconds ready_timeout{8000};
};

// Copies the running executable into the update folder, starts that copy as the helper and waits
// for its ready marker.
Status launch_update_helper(const LaunchSetup& setup, const fs::path& new_exe, const std::string& version);

// The command: checks of the state and the places, then the helper. The places come as the system
// found them; a failure to find one is answered in its turn.
struct ApplyPlaces {
  Result<fs::path> exe;
  Result<fs::path> update_folder;
  fs::path temp_folder;
};
Status apply_update(UpdateState& state, const ApplyPlaces& places);

}  // namespace tovrel
