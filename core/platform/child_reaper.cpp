#include "core/platform/child_reaper.h"

#include <sys/wait.h>

#include <cerrno>
#include <chrono>

#include "core/platform/executor.h"

namespace tovrel::platform {
namespace {

// A child may run for hours: a look each second costs nothing and holds no thread.
constexpr std::chrono::seconds REAP_INTERVAL{1};

Executor& reaper() {
  static Executor executor("child reaper", 1);
  return executor;
}

void look_for_end(pid_t pid) {
  pid_t done = -1;
  do {
    done = ::waitpid(pid, nullptr, WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done == 0) reaper().post_after(REAP_INTERVAL, [pid] { look_for_end(pid); });
}

}  // namespace

void reap_when_ended(pid_t pid) { reaper().post([pid] { look_for_end(pid); }); }

}  // namespace tovrel::platform
