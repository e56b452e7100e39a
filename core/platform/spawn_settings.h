// posix_spawn's settings objects, initialised and destroyed with their owner.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tovrel::platform {

template <typename Object, int (*Init)(Object*), int (*Destroy)(Object*)>
class SpawnSettings {
 public:
  SpawnSettings() { Init(&object_); }
  ~SpawnSettings() { Destroy(&object_); }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;
  Object* get() { return &object_; }

 private:
  Object object_;
};
using SpawnActions = SpawnSettings<posix_spawn_file_actions_t, ::posix_spawn_file_actions_init,
                                   ::posix_spawn_file_actions_destroy>;
using SpawnAttributes = SpawnSettings<posix_spawnattr_t, ::posix_spawnattr_init, ::posix_spawnattr_destroy>;

// A session of its own keeps the child out of our process group, so a signal to us (closing the
// terminal, Ctrl+C) does not reach it; its signal mask and dispositions start clean. Answers
// posix_spawn's error number, 0 when set.
inline int start_in_own_session(SpawnAttributes& attributes) {
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  int failed = ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                                POSIX_SPAWN_SETSIGDEF);
  if (failed == 0) failed = ::posix_spawnattr_setsigmask(attributes.get(), &none);
  if (failed == 0) failed = ::posix_spawnattr_setsigdefault(attributes.get(), &all);
  return failed;
}

// posix_spawn of `program`, its own name then `arguments` as its argument list, in our environment.
// Answers posix_spawn's error number, 0 with *pid set; glibc reports a program that cannot be
// executed here as that number, not as an exit code.
inline int spawn_program(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                         SpawnActions& actions, SpawnAttributes& attributes, pid_t* pid) {
  std::string name = program.native();
  std::vector<std::string> copies = arguments;
  std::vector<char*> argv;
  argv.reserve(copies.size() + 2);
  argv.push_back(name.data());
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  return ::posix_spawn(pid, name.c_str(), actions.get(), attributes.get(), argv.data(), environ);
}

}  // namespace tovrel::platform
