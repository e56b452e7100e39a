// The processes of the update: the helper the old program starts and the program the helper starts.
// Each runs in a session of its own with standard streams on /dev/null and no descriptor of ours.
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

// A started child that nobody else reaps; the owner decides whether it may outlive it.
class UpdateProcess {
 public:
  // The error is the system's description.
  static Result<UpdateProcess> start(const fs::path& program, const std::vector<std::string>& arguments,
                                     const std::optional<fs::path>& working_dir);
  UpdateProcess(UpdateProcess&& other) noexcept;
  UpdateProcess& operator=(UpdateProcess&&) = delete;
  // A process still running is left running and reaped by a thread of its own.
  ~UpdateProcess();

  // Without blocking: the exit status once ended ("exit code: N", or the signal), none while it runs.
  std::optional<std::string> ended();
  // Kills the process's session and reaps it.
  void terminate();

 private:
  explicit UpdateProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
};

// Waits for a process that is not our child to end, through a pidfd. False when it still runs at
// the deadline; true when it ended or, for more than `gone_after`, could not be found at all.
bool wait_for_process_end(pid_t pid, std::chrono::steady_clock::time_point deadline,
                          std::chrono::milliseconds gone_after);

// Copies a file to `temporary`, syncs it, gives it mode 0755 and renames it to `target`, so
// `target` is at every moment either the old file or the whole new one. The system's description on failure.
Status copy_into_place(const fs::path& source, const fs::path& target, const fs::path& temporary);

}  // namespace tovrel
