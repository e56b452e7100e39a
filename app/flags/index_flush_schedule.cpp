/*
 * Saves the index periodically through a chain of delayed tasks, each posting the next.
 */
#include "app/flags/index_flush_schedule.h"

namespace tovrel {

IndexFlushSchedule::IndexFlushSchedule(std::filesystem::path data_root, std::shared_ptr<FlagStore> store,
                                       SaveReport report, std::chrono::milliseconds period)
    : flusher_(std::move(data_root), std::move(store), std::move(report)), period_(period) {
  schedule_tick();
}

IndexFlushSchedule::~IndexFlushSchedule() { (void)finish(); }

void IndexFlushSchedule::schedule_tick() {
  clock_.post_after(period_, [this] {
    flusher_.tick();
    // Posted once the tick returns, so a slow save delays the next tick, never overlaps it.
    schedule_tick();
  });
}

Status IndexFlushSchedule::finish() {
  // Stopped first, so a tick whose save failed has marked the index dirty again before this flush.
  clock_.stop();
  return flusher_.flush();
}

}  // namespace tovrel
