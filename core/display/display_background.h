// The background work display requests start, and the busy marks through which the neighbour
// prewarm yields to it (PipelineState::DISPLAY_BUSY and DECODE_BUSY): a refinement thread that
// replaces a quick rendering by the full display file, and the delayed full-size decode of a large
// RAW file. Each thread shares the pipeline state it was started with.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tovrel {

struct PipelineState;

// Holds a busy flag set for as long as it lives, so every way out of the work clears it. Two
// holders of one flag may overlap (two view conversions); the first to end clears it, as a signal
// and not a lock.
class BusyMark {
 public:
  explicit BusyMark(std::atomic<bool>& flag) : flag_(&flag) { flag.exchange(true); }
  // Sets the flag only when it was clear: none when someone else holds it.
  static std::optional<BusyMark> claim(std::atomic<bool>& flag) {
    if (flag.exchange(true)) return std::nullopt;
    return BusyMark(flag, Claimed{});
  }
  BusyMark(BusyMark&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
  BusyMark& operator=(BusyMark&&) = delete;
  ~BusyMark() {
    if (flag_) flag_->exchange(false);
  }

 private:
  struct Claimed {};
  BusyMark(std::atomic<bool>& flag, Claimed) : flag_(&flag) {}
  std::atomic<bool>* flag_;
};

inline constexpr std::chrono::milliseconds FULL_DECODE_DELAY{400};

// Starts the refinement thread for the picture at this size unless a refinement or a prewarm item
// runs already (then nothing happens: at most one such thread at a time).
void spawn_display_refine(const std::shared_ptr<PipelineState>& state, const std::filesystem::path& picture,
                          std::uint32_t max_long);

// Decodes the picture at full size after `delay`, unless a newer one was scheduled meanwhile: the
// picture stayed on screen, so a full-resolution view of it is likely next.
void schedule_full_decode(const std::shared_ptr<PipelineState>& state, const std::filesystem::path& picture,
                          std::chrono::milliseconds delay = FULL_DECODE_DELAY);

// The scheduled thread's body: sleeps, then decodes unless `fkey` is no longer the newest request
// (PipelineState::LATEST_FULL_DECODE), and records the picture's size.
void prewarm_decode_job(PipelineState& state, const std::string& fkey, const std::filesystem::path& picture,
                        std::chrono::milliseconds delay);

}  // namespace tovrel
