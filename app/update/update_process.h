// The process and file steps of the update: waiting for the old program to end, and putting a new
// executable in place whole.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"

namespace tovrel {

namespace fs = std::filesystem;

// Waits for a process that is not our child to end, through a pidfd. False when it still runs at
// the deadline; true when it ended or, for more than `gone_after`, could not be found at all.
bool wait_for_process_end(pid_t pid, std::chrono::steady_clock::time_point deadline,
                          std::chrono::milliseconds gone_after);

// Copies a file to `temporary`, syncs it, gives it mode 0755 and renames it to `target`, so
// `target` is at every moment either the old file or the whole new one. The system's description on failure.
Status copy_into_place(const fs::path& source, const fs::path& target, const fs::path& temporary);

}  // namespace tovrel
