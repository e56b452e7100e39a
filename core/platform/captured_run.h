// A child program run to its end or to a deadline, its standard output and standard error captured
// in two files of a folder of ours that are removed again however the run ends, and bounded: a child
// that writes more than its caller can use is ended, so neither the disk nor our memory holds more.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/platform/child_process.h"

namespace tovrel::platform {

// How much a child may write, and how much of it is read back.
struct CaptureLimits {
  std::uint64_t stdout_bytes;  // all of standard output up to this is read back
  std::uint64_t stderr_bytes;
  std::uint64_t stderr_kept;   // of standard error only its start, up to this, is read back
};

enum class CapturedStream { Stdout, Stderr };

struct CapturedRun {
  enum class Outcome { Ended, TimedOut, TooMuchOutput, CalledOff, CaptureFailed, StartFailed, WaitFailed };
  Outcome outcome = Outcome::Ended;
  std::string failure;  // the system's description, for the three failed outcomes
  CapturedStream overflowed = CapturedStream::Stdout;  // for TooMuchOutput
  std::string stdout_bytes;
  std::string stderr_bytes;
  std::uint32_t exit_code = 0;  // when it ended
};

// Short, so that a child writing as fast as the disk takes gets little past its bound before it is
// seen; a look is two fstat calls.
inline constexpr std::chrono::milliseconds CAPTURED_RUN_POLL_INTERVAL{10};

// `folder` must be private to this user; the capture files are named `base_name` plus ".out" and
// ".err". At the deadline, once a capture passes its limit, or once the calling thread's work is
// called off (work_called_off), the child is killed with everything it started; after its end,
// whatever it left running in its group is killed too. Work called off before the start starts none.
CapturedRun run_captured(const ChildCommand& command, const fs::path& folder, std::string_view base_name,
                         std::chrono::steady_clock::time_point deadline, const CaptureLimits& limits);

// A base name for run_captured that a later sweep can trace to this process: "{prefix}_{pid}_{n}".
std::string capture_base_name(std::string_view prefix, std::uint64_t n);

// Removes the files of `folder` named by capture_base_name with one of `prefixes` (any extension)
// whose process has ended: what runs cut short by the end of their program left behind. Files of
// live processes, ours or another instance's, stay; every failure is ignored.
void remove_stale_captures(const fs::path& folder, std::span<const std::string_view> prefixes);

}  // namespace tovrel::platform
