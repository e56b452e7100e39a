#include "app/flags/index_flush_schedule.h"

namespace tovrel {

IndexFlushSchedule::IndexFlushSchedule(std::filesystem::path data_root, std::shared_ptr<FlagStore> store,
                                       SaveReport report, std::chrono::milliseconds period)
    : data_root_(std::move(data_root)),
      store_(std::move(store)),
      flusher_(data_root_, store_, std::move(report)),
      period_(period) {
  schedule_tick();
}

IndexFlushSchedule::~IndexFlushSchedule() { (void)finish(); }

void IndexFlushSchedule::schedule_tick() {
  clock_.post_after(period_, [this] {
    flusher_.tick();
    schedule_tick();
  });
}

Status IndexFlushSchedule::finish() {
  clock_.stop();
  return flush_index_if_dirty(data_root_, *store_);
}

}  // namespace tovrel
