// Whether the process that left a file behind may still be running, for sweeps of files named by
// their owner's process id. An id is reused once its process has gone, so a live process with the
// same id counts only when it started before the file was last written.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace tovrel::platform {

// False only when no process with `pid` runs, or the one that does started after `last_written`
// (by more than the second's rounding of the boot time): then the file's owner has certainly ended.
// Every doubt (a process we may not look at, an unreadable /proc) answers true.
bool may_still_run(pid_t pid, std::chrono::system_clock::time_point last_written);

}  // namespace tovrel::platform
