#include "core/platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <utility>

#include "core/platform/file_io.h"
#include "core/platform/spawn_settings.h"

namespace tovrel::platform {
namespace {

int prepare_attributes(SpawnAttributes& attributes) {
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  int failed = ::posix_spawnattr_setflags(attributes.get(),
                                          POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (failed == 0) failed = ::posix_spawnattr_setpgroup(attributes.get(), 0);
  if (failed == 0) failed = ::posix_spawnattr_setsigmask(attributes.get(), &none);
  if (failed == 0) failed = ::posix_spawnattr_setsigdefault(attributes.get(), &all);
  return failed;
}

int prepare_actions(SpawnActions& actions, const ChildCommand& command, ChildOutputs outputs) {
  int failed = ::posix_spawn_file_actions_adddup2(actions.get(), outputs.stdout_fd, STDOUT_FILENO);
  if (failed == 0) failed = ::posix_spawn_file_actions_adddup2(actions.get(), outputs.stderr_fd, STDERR_FILENO);
  if (failed == 0) failed = ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (failed == 0 && command.working_dir) {
    failed = ::posix_spawn_file_actions_addchdir_np(actions.get(), command.working_dir->c_str());
  }
  return failed;
}

}  // namespace

Result<ChildProcess> ChildProcess::start(const ChildCommand& command, ChildOutputs outputs) {
  SpawnAttributes attributes;
  SpawnActions actions;
  int failed = prepare_attributes(attributes);
  if (failed == 0) failed = prepare_actions(actions, command, outputs);
  if (failed != 0) return fail(system_error_text(failed));

  pid_t pid = -1;
  failed = spawn_program(command.program, command.arguments, actions, attributes, &pid);
  if (failed != 0) return fail(system_error_text(failed));
  return ChildProcess(pid);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    kill_and_reap();
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

ChildProcess::~ChildProcess() { kill_and_reap(); }

Result<std::optional<std::uint32_t>> ChildProcess::exit_code() {
  if (pid_ <= 0) return fail(system_error_text(ECHILD));
  siginfo_t info{};
  // WNOWAIT leaves the ended child a zombie: its id, and so its group's, cannot be reused before
  // kill_and_reap has signalled the group.
  int asked;
  do {
    asked = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (asked != 0 && errno == EINTR);
  if (asked != 0) return fail(system_error_text(errno));
  if (info.si_pid == 0) return std::optional<std::uint32_t>{};
  const bool exited = info.si_code == CLD_EXITED;
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(exited ? info.si_status : 128 + info.si_status));
}

void ChildProcess::kill_and_reap() {
  if (pid_ <= 0) return;
  (void)::kill(-pid_, SIGKILL);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace tovrel::platform
