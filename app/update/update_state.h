// The updater's shared state for the whole process, the records the page reads from it, and the
// three synchronous updater commands.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/update/update_manifest.h"
#include "core/base/json_io.h"
#include "core/base/result.h"

namespace tovrel {

namespace fs = std::filesystem;

struct UpdateInner {
  std::optional<UpdateManifest> manifest{};
  std::optional<fs::path> ready_exe{};
  std::optional<std::string> error{};
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  bool downloading = false;
};

inline constexpr const char* UPDATE_LOCK_BROKEN = "更新状态锁失败";

class UpdateState {
 public:
  // Runs f on the held UpdateInner. A holder that threw may have left it half-written, so from
  // then on every call fails with UPDATE_LOCK_BROKEN.
  template <typename F>
  auto with_inner(F&& f) -> Result<decltype(f(std::declval<UpdateInner&>()))> {
    using Answer = decltype(f(std::declval<UpdateInner&>()));
    std::scoped_lock lock(lock_);
    if (broken_) return fail(UPDATE_LOCK_BROKEN);
    try {
      if constexpr (std::is_void_v<Answer>) {
        f(inner_);
        return {};
      } else {
        return f(inner_);
      }
    } catch (...) {
      broken_ = true;
      return fail(UPDATE_LOCK_BROKEN);
    }
  }

  std::atomic<bool> cancel{false};

 private:
  std::mutex lock_;
  bool broken_ = false;
  UpdateInner inner_{};
};

// The system clock in whole milliseconds since 1970; 0 before it.
std::uint64_t now_ms();

// The text with every character but ASCII letters, digits, "-", "." and "_" made "_"; "unknown" when empty.
std::string safe_version_tag(std::string_view text);

ordered_json update_progress(std::string_view phase, std::uint64_t received, std::uint64_t total,
                             std::string_view version);

// Sends "update-progress" to the page; given by the shell, absent in tests that do not listen.
using UpdateEmitter = std::function<void(const std::string& event, const json& payload)>;
void emit_update_progress(const UpdateEmitter& emit, std::string_view phase, std::uint64_t received,
                          std::uint64_t total, std::string_view version);

Result<ordered_json> update_status(UpdateState& state);

// The failure record the helper left, turned into the page's message and deleted; none when there
// is none or it cannot be read.
std::optional<std::string> take_update_failure(const fs::path& update_folder);

}  // namespace tovrel
