// posix_spawn's settings objects, initialised and destroyed with their owner.
#pragma once

#include <spawn.h>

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

}  // namespace tovrel::platform
