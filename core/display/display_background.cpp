#include "core/display/display_background.h"

#include <memory>

#include "core/base/call_off.h"
#include "core/cache/cache_keys.h"
#include "core/cache/cache_records.h"
#include "core/cache/picture.h"
#include "core/display/display.h"
#include "core/display/pipeline_state.h"
#include "core/image/last_decode.h"
#include "core/plugins/picture_decoder.h"

namespace tovrel {

namespace fs = std::filesystem;

BusyMark mark_busy(PipelineState& state, std::atomic<bool>& flag) { return BusyMark(flag, &state.background); }

std::optional<BusyMark> claim_busy(PipelineState& state, std::atomic<bool>& flag) {
  return BusyMark::claim(flag, &state.background);
}

void spawn_display_refine(PipelineState& state, const fs::path& picture, std::uint32_t max_long) {
  std::optional<BusyMark> busy = claim_busy(state, state.DISPLAY_BUSY);
  if (!busy) return;
  // The busy mark is held until the refinement has ended, so no prewarm item starts beside it;
  // shared, as a task is copied. Called off once the user is on another picture, which frees the
  // mark for that picture's own refinement.
  state.background.post([&state, picture, max_long, refining = std::make_shared<BusyMark>(std::move(*busy)),
                         left = state.on_screen.left_test(picture.native())] {
    const CallOffScope scope(left);
    (void)prepare_display(state, picture, max_long,
                          {.allow_background_full = true, .quick = false, .refine_in_background = false});
    clear_last_decode(state.image);
  });
}

void prewarm_decode_job(PipelineState& state, const std::string& fkey, const fs::path& picture,
                        const std::function<bool()>& left) {
  // Only the newest request decodes: a user flipping through large RAW files would otherwise start
  // one full-size plug-in run per picture passed.
  const bool overtaken =
      state.LATEST_FULL_DECODE.with([&](std::optional<std::string>& latest) { return latest != fkey; });
  if (overtaken) return;
  const BusyMark decoding = mark_busy(state, state.DECODE_BUSY);
  const CallOffScope scope(left);
  Picture decoded = Picture::at(picture);
  if (const DecodeResult image = decode_image_with_plugins(state.plugin_context(), decoded)) {
    write_dims_cache(state.cache, decoded, (*image)->width(), (*image)->height());
  }
}

void schedule_full_decode(PipelineState& state, const Picture& picture, std::chrono::milliseconds delay) {
  const std::optional<std::string>& fkey = picture.file_key();
  if (!fkey) return;
  state.LATEST_FULL_DECODE.with([&](std::optional<std::string>& latest) { latest = *fkey; });
  state.background.post_after(delay, [&state, fkey = *fkey, path = picture.path(),
                                      left = state.on_screen.left_test(picture.path().native())] {
    prewarm_decode_job(state, fkey, path, left);
  });
}

}  // namespace tovrel
