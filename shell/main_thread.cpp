#include "shell/main_thread.h"

#include <memory>

namespace tovrel::shell {

namespace {

using Job = std::function<void()>;

gboolean run_job(gpointer data) {
  (*static_cast<Job*>(data))();
  return G_SOURCE_REMOVE;
}

void destroy_job(gpointer data) { std::unique_ptr<Job> owned(static_cast<Job*>(data)); }

}  // namespace

void post_to_main_loop(std::function<void()> job, int priority) {
  // GLib owns the job from here and gives it back to destroy_job once the source is gone.
  auto owned = std::make_unique<Job>(std::move(job));
  g_idle_add_full(priority, run_job, owned.release(), destroy_job);
}

}  // namespace tovrel::shell
