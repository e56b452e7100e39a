#include "core/display/display_background.h"

#include <thread>

#include "core/cache/cache_keys.h"
#include "core/cache/cache_records.h"
#include "core/display/display.h"
#include "core/display/pipeline_state.h"
#include "core/image/last_decode.h"
#include "core/platform/detached_thread.h"
#include "core/plugins/picture_decoder.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;

// The busy mark is held until the refinement has ended, so no prewarm item starts beside it; it
// points into the state, which the caller keeps alive past this function.
void refine_display_thread(const std::shared_ptr<PipelineState>& state, const fs::path& picture,
                           std::uint32_t max_long, BusyMark /*refining*/) {
  (void)prepare_display(state, picture, max_long,
                        {.allow_background_full = true, .quick = false, .refine_in_background = false});
  clear_last_decode(state->image);
}

}  // namespace

void spawn_display_refine(const std::shared_ptr<PipelineState>& state, const fs::path& picture,
                          std::uint32_t max_long) {
  std::optional<BusyMark> busy = BusyMark::claim(state->DISPLAY_BUSY);
  if (!busy) return;
  start_detached("display refinement", [state, picture, max_long, busy = std::move(*busy)]() mutable {
    refine_display_thread(state, picture, max_long, std::move(busy));
  });
}

void prewarm_decode_job(PipelineState& state, const std::string& fkey, const fs::path& picture,
                        std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
  // Only the newest request decodes: a user flipping through large RAW files would otherwise start
  // one full-size plug-in run per picture passed.
  const bool overtaken =
      state.LATEST_FULL_DECODE.with([&](std::optional<std::string>& latest) { return latest != fkey; });
  if (overtaken) return;
  const BusyMark decoding(state.DECODE_BUSY);
  if (const DecodeResult image = decode_image_with_plugins(state.plugin_context(), picture)) {
    write_dims_cache(state.cache, picture, (*image)->width(), (*image)->height());
  }
}

void schedule_full_decode(const std::shared_ptr<PipelineState>& state, const fs::path& picture,
                          std::chrono::milliseconds delay) {
  std::optional<std::string> fkey = file_cache_key(picture);
  if (!fkey) return;
  state->LATEST_FULL_DECODE.with([&](std::optional<std::string>& latest) { latest = *fkey; });
  start_detached("background decode", [state, fkey = std::move(*fkey), picture, delay] {
    prewarm_decode_job(*state, fkey, picture, delay);
  });
}

}  // namespace tovrel
