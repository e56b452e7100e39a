// Hands work to the event-loop thread (GLib's default main context) from any thread.
#pragma once

#include <glib.h>

#include <functional>

namespace tovrel::shell {

// Queues the job; it runs later on the event-loop thread, never inside this call, so callers on
// the event-loop thread are not re-entered. A job that never runs (the process ended) is dropped.
void post_to_main_loop(std::function<void()> job, int priority = G_PRIORITY_DEFAULT);

}  // namespace tovrel::shell
