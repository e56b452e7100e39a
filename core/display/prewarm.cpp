#include "core/display/prewarm.h"

#include <algorithm>
#include <thread>

#include "core/cache/cache_records.h"
#include "core/display/display.h"
#include "core/display/display_background.h"
#include "core/image/last_decode.h"
#include "core/image/plugin_message.h"
#include "core/platform/detached_thread.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool is_current(std::uint64_t generation) {
  return CURRENT_PREWARM_GENERATION.with([&](const std::uint64_t& current) { return current == generation; });
}

enum class Wait { Ready, Stop };

// Waits until no display or decode work runs; stops when the job is replaced or the item's
// deadline passes first.
Wait wait_for_quiet(const PrewarmJob& job) {
  const Clock::time_point deadline = Clock::now() + job.timings.item_deadline;
  for (;;) {
    if (!is_current(job.generation)) return Wait::Stop;
    if (!DISPLAY_BUSY.load() && !DECODE_BUSY.load()) return Wait::Ready;
    if (Clock::now() > deadline) return Wait::Stop;
    std::this_thread::sleep_for(job.timings.busy_poll);
  }
}

// Prepared already, not showable without a plug-in, or shown by the web view as it is.
bool nothing_to_prepare(const fs::path& picture, std::uint32_t max_long) {
  if (lookup_display_cache(picture, max_long) || plugin_missing_message(picture)) return true;
  if (needs_conversion(picture)) return false;
  const Result<ImageDims> dims = read_image_dims(picture);
  return dims && std::max(dims->width, dims->height) <= max_long;
}

}  // namespace

std::uint64_t begin_prewarm_generation() {
  // Counted under the lock, so of two calls at once the later number is the one left current.
  return CURRENT_PREWARM_GENERATION.with([](std::uint64_t& current) {
    current = PREWARM_GENERATION.fetch_add(1) + 1;
    return current;
  });
}

void prewarm_neighbors_worker(const PrewarmJob& job) {
  std::this_thread::sleep_for(job.timings.start_delay);
  for (const fs::path& picture : job.paths) {
    if (wait_for_quiet(job) == Wait::Stop) return;
    if (nothing_to_prepare(picture, job.max_long)) continue;
    const std::optional<BusyMark> preparing = BusyMark::claim(DISPLAY_BUSY);
    if (!preparing) continue;  // someone started in between
    (void)prepare_display(picture, job.max_long, {});
    clear_last_decode();
  }
}

void start_prewarm_worker(PrewarmJob job) {
  start_detached("prewarm", [job = std::move(job)] { prewarm_neighbors_worker(job); });
}

}  // namespace tovrel
