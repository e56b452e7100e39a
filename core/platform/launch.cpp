/*
 * Starts a program by first filling in the spawn attributes and file actions, then spawning, then
 * handing the process id over for reaping so that the caller can return at once.
 */
#include "core/platform/launch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <string>
#include <vector>

#include "core/platform/child_reaper.h"
#include "core/platform/file_io.h"
#include "core/platform/spawn_settings.h"

namespace tovrel::platform {
namespace {

// The program runs in a session of its own, with nothing to read.
int prepare(SpawnAttributes& attributes, SpawnActions& actions, const ChildCommand& command) {
  // These calls return the error number instead of setting errno; the first one that is not 0
  // skips the rest and is passed on.
  int failed = start_in_own_session(attributes);
  if (failed == 0) failed = ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The folder change takes place in the child, so this process's own working directory stays as
  // it is.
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

  pid_t pid = -1;
  if (const int failed = spawn_program(command.program, command.arguments, actions, attributes, &pid); failed != 0) {
    return fail(system_error_text(failed));
  }
  reap_when_ended(pid);
  return {};
}

}  // namespace tovrel::platform
