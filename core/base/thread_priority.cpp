/*
 * Raises one thread's nice value by a fixed step, capped at 19.
 */
#include "core/base/thread_priority.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>

namespace tovrel {
namespace {

constexpr int LOWEST_PRIORITY_NICE = 19;

}  // namespace

void step_back_thread(int thread) {
  // A nice value of -1 is legitimate, so only errno tells it from failure.
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
  if (nice == -1 && errno != 0) return;
  setpriority(PRIO_PROCESS, static_cast<id_t>(thread), std::min(nice + STEP_BACK_NICE, LOWEST_PRIORITY_NICE));
}

}  // namespace tovrel
