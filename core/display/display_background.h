// The background work display requests start, and the busy marks through which the neighbour
// prewarm yields to it (PipelineState::DISPLAY_BUSY and DECODE_BUSY): a refinement that replaces a
// quick rendering by the full display file, and the delayed full-size decode of a large RAW file.
// Both run on the pipeline state's executor.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/cache/picture.h"
#include "core/platform/executor.h"

namespace tovrel {

struct PipelineState;

// Holds a busy flag set for as long as it lives, so every way out of the work clears it. Two
// holders of one flag may overlap (two view conversions); the first to end clears it, as a signal
// and not a lock. Clearing it wakes the tasks of `waiting` (the prewarm waits for quiet).
class BusyMark {
 public:
  explicit BusyMark(std::atomic<bool>& flag, Executor* waiting = nullptr) : flag_(&flag), waiting_(waiting) {
    flag.exchange(true);
  }
  // Sets the flag only when it was clear: none when someone else holds it.
  static std::optional<BusyMark> claim(std::atomic<bool>& flag, Executor* waiting = nullptr) {
    if (flag.exchange(true)) return std::nullopt;
    return BusyMark(flag, waiting, Claimed{});
  }
  BusyMark(BusyMark&& other) noexcept
      : flag_(std::exchange(other.flag_, nullptr)), waiting_(std::exchange(other.waiting_, nullptr)) {}
  BusyMark& operator=(BusyMark&&) = delete;
  ~BusyMark() {
    if (!flag_) return;
    flag_->exchange(false);
    if (waiting_) waiting_->wake();
  }

 private:
  struct Claimed {};
  BusyMark(std::atomic<bool>& flag, Executor* waiting, Claimed) : flag_(&flag), waiting_(waiting) {}
  std::atomic<bool>* flag_;
  Executor* waiting_;
};

// The marks of the state's own flags, which wake its prewarm when they clear.
BusyMark mark_busy(PipelineState& state, std::atomic<bool>& flag);
std::optional<BusyMark> claim_busy(PipelineState& state, std::atomic<bool>& flag);

inline constexpr std::chrono::milliseconds FULL_DECODE_DELAY{400};

// Starts the refinement of the picture at this size unless a refinement or a prewarm item runs
// already (then nothing happens: at most one runs at a time). Its plug-in run is called off once the
// user has gone on to another picture (PictureOnScreen).
void spawn_display_refine(PipelineState& state, const std::filesystem::path& picture, std::uint32_t max_long);

// Decodes the picture at full size after `delay`, unless a newer one was scheduled meanwhile: the
// picture stayed on screen, so a full-resolution view of it is likely next. Called off, as the
// refinement is, once the user has gone on.
void schedule_full_decode(PipelineState& state, const Picture& picture,
                          std::chrono::milliseconds delay = FULL_DECODE_DELAY);

// The delayed task: decodes unless `fkey` is no longer the newest request
// (PipelineState::LATEST_FULL_DECODE), and records the picture's size; `left` is its call-off test.
void prewarm_decode_job(PipelineState& state, const std::string& fkey, const std::filesystem::path& picture,
                        const std::function<bool()>& left = {});

}  // namespace tovrel
