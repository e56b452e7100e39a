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

// The program runs in a session of its own, with nothing to read.
int prepare(SpawnAttributes& attributes, SpawnActions& actions, const ChildCommand& command) {
  int failed = start_in_own_session(attributes);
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
