// The flusher on its clock: a tick every INDEX_FLUSH_PERIOD, the wait coming first, on a thread
// the schedule owns. Its end never loses a flag: the ticks stop, one under way finishing first,
// and what is still dirty is saved once more.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "app/flags/flags_index.h"
#include "core/base/result.h"
#include "core/platform/executor.h"

namespace tovrel {

class IndexFlushSchedule {
 public:
  IndexFlushSchedule(std::filesystem::path data_root, std::shared_ptr<FlagStore> store, SaveReport report,
                     std::chrono::milliseconds period = INDEX_FLUSH_PERIOD);
  // finish(), its failure left in the log.
  ~IndexFlushSchedule();
  IndexFlushSchedule(const IndexFlushSchedule&) = delete;
  IndexFlushSchedule& operator=(const IndexFlushSchedule&) = delete;

  // Stops the ticks and saves what they left dirty, as flush_index_if_dirty does.
  Status finish();

 private:
  void schedule_tick();

  IndexFlusher flusher_;
  const std::chrono::milliseconds period_;
  Executor clock_{"flags flusher", 1};  // last, so its thread has ended before the flusher goes
};

}  // namespace tovrel
