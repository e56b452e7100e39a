// The fake plug-ins of tests/fixtures/fake-plugins and what tests ask of the processes they start.
#pragma once

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/platform/file_io.h"
#include "core/platform/proc_stat.h"

#ifndef TOVREL_SOURCE_DIR
#error "TOVREL_SOURCE_DIR names the source tree"
#endif

namespace tovrel::testing {

inline std::filesystem::path fake_plugin(const std::string& name) {
  return std::filesystem::path(TOVREL_SOURCE_DIR) / "tests/fixtures/fake-plugins" / name;
}

// A killed process that nobody has reaped yet (its parent gone, and no init that reaps) stays a
// zombie, which counts as ended.
inline bool has_ended(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  const tovrel::Result<std::string> stat = tovrel::platform::read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::optional<std::string_view> state = stat ? tovrel::platform::proc_stat_field(*stat, 3) : std::nullopt;
  return !state || *state == "Z";
}

// The kernel delivers SIGKILL at once, but a process takes a moment to be torn down.
inline bool ends_soon(pid_t pid) {
  for (int waited_ms = 0; waited_ms < 3000; waited_ms += 10) {
    if (has_ended(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The ids sleep-forever writes: its own and its child's.
struct SleeperIds {
  pid_t sleeper = 0;
  pid_t child = 0;
};

inline SleeperIds wait_for_sleeper_ids(const std::filesystem::path& file) {
  SleeperIds ids;
  for (int waited_ms = 0; waited_ms < 3000 && ids.child == 0; waited_ms += 10) {
    std::ifstream in(file);
    if (!(in >> ids.sleeper >> ids.child)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ids;
}

}  // namespace tovrel::testing
