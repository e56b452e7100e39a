#include "core/platform/launch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/platform/detached_thread.h"
#include "core/platform/file_io.h"
#include "core/platform/spawn_settings.h"

extern char** environ;

namespace tovrel::platform {
namespace {

// A session of its own keeps the program out of our process group, so a signal to us (closing the
// terminal, Ctrl+C) does not reach it; the signal mask and dispositions start clean.
int prepare(SpawnAttributes& attributes, SpawnActions& actions, const ChildCommand& command) {
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  int failed = ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                                POSIX_SPAWN_SETSIGDEF);
  if (failed == 0) failed = ::posix_spawnattr_setsigmask(attributes.get(), &none);
  if (failed == 0) failed = ::posix_spawnattr_setsigdefault(attributes.get(), &all);
  if (failed == 0) failed = ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (failed == 0 && command.working_dir) {
    failed = ::posix_spawn_file_actions_addchdir_np(actions.get(), command.working_dir->c_str());
  }
  return failed;
}

}  // namespace

Status launch_detached(const ChildCommand& command) {
  SpawnAttributes attributes;
  SpawnActions actions;
  if (const int failed = prepare(attributes, actions, command); failed != 0) return fail(system_error_text(failed));

  std::string program = command.program.native();
  std::vector<std::string> arguments = command.arguments;
  std::vector<char*> argv{program.data()};
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  if (const int failed = ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
      failed != 0) {
    return fail(system_error_text(failed));
  }
  start_detached("reaper", [pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  });
  return {};
}

}  // namespace tovrel::platform
