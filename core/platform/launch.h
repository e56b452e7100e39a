// Starting a program the user keeps working in (an editor, the sibling viewer, the file manager):
// from an argument list, never through a shell, and left running when this program ends.
#pragma once

#include "core/base/result.h"
#include "core/platform/child_process.h"

namespace tovrel::platform {

// Starts the program in a session of its own, with standard input from /dev/null and this
// program's standard output and error. It is reaped once it ends, and nothing waits for it. The
// error is the system's description of why it could not be started.
Status launch_detached(const ChildCommand& command);

}  // namespace tovrel::platform
