// Every child program this process starts, through one function: from an argument list (never
// through a shell), with no descriptor of ours beyond its three standard streams, in a process group
// or a session of its own, and either ending with this program or outliving it.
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

// Where one of the child's standard streams goes.
struct StandardStream {
  enum class Kind { NullDevice, Inherited, Descriptor };
  Kind kind = Kind::NullDevice;
  int fd = -1;  // for Descriptor

  static constexpr StandardStream null_device() { return {}; }
  static constexpr StandardStream inherited() { return {Kind::Inherited, -1}; }
  static constexpr StandardStream to(int fd) { return {Kind::Descriptor, fd}; }
};

enum class Lifetime {
  // A decoder of ours: in a process group of its own, sent SIGKILL by the system when this
  // program ends by any road (a crash and SIGKILL included), its group killed at a normal exit and
  // when its owner lets go of it.
  EndsWithProgram,
  // A program the user keeps (an editor, the sibling viewer, the file manager) or the update
  // helper that must outlive us: in a session of its own, so no signal to our group or terminal
  // reaches it; one reaper collects it once it ends.
  OutlivesProgram,
};

struct SpawnOptions {
  Lifetime lifetime = Lifetime::EndsWithProgram;
  StandardStream stdin_stream{};
  StandardStream stdout_stream{};
  StandardStream stderr_stream{};
};

// A program the user keeps: it reads nothing and writes where we do.
inline constexpr SpawnOptions USER_PROGRAM{.lifetime = Lifetime::OutlivesProgram,
                                           .stdout_stream = StandardStream::inherited(),
                                           .stderr_stream = StandardStream::inherited()};

class ChildProcess;

// Starts the program with a clean signal mask and default dispositions. The error is the system's
// description of why it could not be started (a missing or non-executable program included).
Result<ChildProcess> spawn(const ChildCommand& command, const SpawnOptions& options);

class ChildProcess {
 public:
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // A child that ends with the program is killed with its group and reaped; one that outlives it
  // is left running and handed to the reaper.
  ~ChildProcess();

  // Without blocking: the exit code once the program has ended (128 + the signal's number when a
  // signal ended it), none while it runs. The error is the system's description.
  Result<std::optional<std::uint32_t>> exit_code();

  // Kills the whole group (or session) with SIGKILL, then reaps the child; errors are ignored.
  // Called after the program ended, it stops only what the program left running. Later calls do
  // nothing.
  void kill_and_reap();

  pid_t pid() const { return pid_; }

 private:
  friend Result<ChildProcess> spawn(const ChildCommand&, const SpawnOptions&);
  ChildProcess(pid_t pid, Lifetime lifetime) : pid_(pid), lifetime_(lifetime) {}
  void let_go();

  pid_t pid_ = -1;
  Lifetime lifetime_ = Lifetime::EndsWithProgram;
};

// Kills the groups of every child that ends with the program and still runs. Called on the way
// out of a normal exit: the death signal reaches only the children themselves, not what they
// started.
void kill_children_that_end_with_program();

// The same, from a fork of the program made before its first thread, once the program is gone by
// whatever road: what the children started, their death signal does not reach.
void kill_children_of_ended_program();

}  // namespace tovrel::platform
