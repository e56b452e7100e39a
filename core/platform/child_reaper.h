// Children nobody waits for (a launched editor, an update helper left running) are reaped once
// they end, so none lingers as a zombie.
#pragma once

#include <sys/types.h>

namespace tovrel::platform {

// Looks for the child's end now and then on a background thread; the child is not waited for
// when this program ends first.
void reap_when_ended(pid_t pid);

}  // namespace tovrel::platform
