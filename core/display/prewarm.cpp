#include "core/display/prewarm.h"

#include <algorithm>

#include "core/base/call_off.h"
#include "core/cache/cache_records.h"
#include "core/cache/picture.h"
#include "core/display/display.h"
#include "core/display/display_background.h"
#include "core/display/pipeline_state.h"
#include "core/image/last_decode.h"
#include "core/image/plugin_message.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;

bool is_current(PipelineState& state, std::uint64_t generation) {
  return state.CURRENT_PREWARM_GENERATION.with([&](const std::uint64_t& current) { return current == generation; });
}

enum class Wait { Ready, Stop };

// Waits until no display or decode work runs; stops when the job is replaced, the item's deadline
// passes or the state ends first. Clearing a busy flag and a new generation both wake it.
Wait wait_for_quiet(PipelineState& state, const PrewarmJob& job) {
  const Executor::Clock::time_point deadline = Executor::Clock::now() + job.timings.item_deadline;
  bool replaced = false;
  const bool quiet = state.background.wait_until(deadline, [&] {
    replaced = !is_current(state, job.generation);
    return replaced || (!state.DISPLAY_BUSY.load() && !state.DECODE_BUSY.load());
  });
  return quiet && !replaced ? Wait::Ready : Wait::Stop;
}

// Prepared already, not showable without a plug-in, or shown by the web view as it is.
bool nothing_to_prepare(const PipelineState& state, Picture& picture, std::uint32_t max_long) {
  if (lookup_display_cache(state.cache, state.image, picture, max_long) ||
      plugin_missing_message(picture.kind(), state.image.plugin_probes)) {
    return true;
  }
  if (needs_conversion(picture)) return false;
  const Result<ImageDims> dims = read_image_dims(picture);
  return dims && std::max(dims->width, dims->height) <= max_long;
}

}  // namespace

std::uint64_t begin_prewarm_generation(PipelineState& state) {
  const std::uint64_t generation =
      state.CURRENT_PREWARM_GENERATION.with([](std::uint64_t& current) { return ++current; });
  state.background.wake();  // a job waiting for quiet stops now
  return generation;
}

void prewarm_neighbors_worker(PipelineState& state, const PrewarmJob& job) {
  for (const fs::path& path : job.paths) {
    if (wait_for_quiet(state, job) == Wait::Stop) return;
    Picture picture = Picture::at(path);
    if (nothing_to_prepare(state, picture, job.max_long)) continue;
    const std::optional<BusyMark> preparing = claim_busy(state, state.DISPLAY_BUSY);
    if (!preparing) continue;  // someone started in between
    const CallOffScope scope(state.on_screen.left_test(path.native()));
    (void)prepare_display(state, picture, job.max_long, {});
    clear_last_decode(state.image);
  }
}

void start_prewarm_worker(PipelineState& state, PrewarmJob job) {
  const auto delay = job.timings.start_delay;
  state.background.post_after(delay, [&state, job = std::move(job)] { prewarm_neighbors_worker(state, job); });
}

}  // namespace tovrel
