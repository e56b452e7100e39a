#include "core/display/prewarm.h"

#include <algorithm>
#include <thread>

#include "core/cache/cache_records.h"
#include "core/display/display.h"
#include "core/display/display_background.h"
#include "core/display/pipeline_state.h"
#include "core/image/last_decode.h"
#include "core/image/plugin_message.h"
#include "core/platform/detached_thread.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool is_current(PipelineState& state, std::uint64_t generation) {
  return state.CURRENT_PREWARM_GENERATION.with([&](const std::uint64_t& current) { return current == generation; });
}

enum class Wait { Ready, Stop };

// Waits until no display or decode work runs; stops when the job is replaced or the item's
// deadline passes first.
Wait wait_for_quiet(PipelineState& state, const PrewarmJob& job) {
  const Clock::time_point deadline = Clock::now() + job.timings.item_deadline;
  for (;;) {
    if (!is_current(state, job.generation)) return Wait::Stop;
    if (!state.DISPLAY_BUSY.load() && !state.DECODE_BUSY.load()) return Wait::Ready;
    if (Clock::now() > deadline) return Wait::Stop;
    std::this_thread::sleep_for(job.timings.busy_poll);
  }
}

// Prepared already, not showable without a plug-in, or shown by the web view as it is.
bool nothing_to_prepare(const PipelineState& state, const fs::path& picture, std::uint32_t max_long) {
  if (lookup_display_cache(state.cache, state.image, picture, max_long) ||
      plugin_missing_message(picture, state.image.plugin_probes)) {
    return true;
  }
  if (needs_conversion(picture)) return false;
  const Result<ImageDims> dims = read_image_dims(picture);
  return dims && std::max(dims->width, dims->height) <= max_long;
}

}  // namespace

std::uint64_t begin_prewarm_generation(PipelineState& state) {
  // Counted under the lock, so of two calls at once the later number is the one left current.
  return state.CURRENT_PREWARM_GENERATION.with([&](std::uint64_t& current) {
    current = state.PREWARM_GENERATION.fetch_add(1) + 1;
    return current;
  });
}

void prewarm_neighbors_worker(const std::shared_ptr<PipelineState>& state, const PrewarmJob& job) {
  std::this_thread::sleep_for(job.timings.start_delay);
  for (const fs::path& picture : job.paths) {
    if (wait_for_quiet(*state, job) == Wait::Stop) return;
    if (nothing_to_prepare(*state, picture, job.max_long)) continue;
    const std::optional<BusyMark> preparing = BusyMark::claim(state->DISPLAY_BUSY);
    if (!preparing) continue;  // someone started in between
    (void)prepare_display(state, picture, job.max_long, {});
    clear_last_decode(state->image);
  }
}

void start_prewarm_worker(std::shared_ptr<PipelineState> state, PrewarmJob job) {
  start_detached("prewarm",
                 [state = std::move(state), job = std::move(job)] { prewarm_neighbors_worker(state, job); });
}

}  // namespace tovrel
