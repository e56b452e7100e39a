// A child program run to its end or to a deadline, its standard output and standard error captured
// in two files of a folder of ours that are removed again however the run ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/platform/child_process.h"

namespace tovrel::platform {

struct CapturedRun {
  enum class Outcome { Ended, TimedOut, CaptureFailed, StartFailed, WaitFailed };
  Outcome outcome = Outcome::Ended;
  std::string failure;  // the system's description, for the three failed outcomes
  std::string stdout_bytes;
  std::string stderr_bytes;
  std::uint32_t exit_code = 0;  // when it ended
};

inline constexpr std::chrono::milliseconds CAPTURED_RUN_POLL_INTERVAL{50};

// `folder` must be private to this user; the capture files are named `base_name` plus ".out" and
// ".err". At the deadline the child is killed with everything it started; after its end, whatever
// it left running in its group is killed too.
CapturedRun run_captured(const ChildCommand& command, const fs::path& folder, std::string_view base_name,
                         std::chrono::steady_clock::time_point deadline);

}  // namespace tovrel::platform
