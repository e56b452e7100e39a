// A child program started from an argument list (never through a shell), in a process group of its
// own so that it and everything it starts can be stopped together.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"

namespace tovrel::platform {

namespace fs = std::filesystem;

struct ChildCommand {
  fs::path program;                     // run as given, never looked up in PATH
  std::vector<std::string> arguments;   // after the program's own name, each passed as one argument
  std::optional<fs::path> working_dir{};  // none: this process's working folder
};

// Where the child's standard output and standard error go; its standard input is always /dev/null.
struct ChildOutputs {
  int stdout_fd;
  int stderr_fd;
};

class ChildProcess {
 public:
  // The error is the system's description of why the program could not be started.
  static Result<ChildProcess> start(const ChildCommand& command, ChildOutputs outputs);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // A child still running when its owner goes is killed with its group and reaped.
  ~ChildProcess();

  // Without blocking: the exit code once the program has ended (128 + the signal's number when a
  // signal ended it), none while it runs. The error is the system's description.
  Result<std::optional<std::uint32_t>> exit_code();

  // Kills the whole group with SIGKILL, then reaps the child; errors are ignored. Called after the
  // program ended, it stops only what the program left running. Later calls do nothing.
  void kill_and_reap();

  pid_t pid() const { return pid_; }

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
};

}  // namespace tovrel::platform
