// The runner of the external decoders: capture files in a private folder of the host's and a
// deadline after which the child's whole group is killed.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "core/base/call_off.h"
#include "core/platform/captured_run.h"
#include "core/platform/private_dir.h"
#include "core/plugins/plugin_host.h"

namespace tovrel {
namespace {

// Far beyond any run, and small enough that the deadline cannot overflow the clock.
constexpr std::uint64_t LONGEST_TIMEOUT_SECONDS = 100ull * 365 * 24 * 3600;

constexpr std::string_view CAPTURE_PREFIX = "glimra_proc";
// The decoders' own temporary files in the cache root, named "{prefix}_{pid}_{n}.{extension}".
constexpr std::array<std::string_view, 3> DECODER_TEMP_PREFIXES = {"raw_out", "raw_in", "ffmpeg_out"};

std::string_view stream_name(platform::CapturedStream stream) {
  return stream == platform::CapturedStream::Stdout ? "标准输出" : "错误输出";
}

fs::path capture_dir_in(const fs::path& temp_root) { return temp_root / fmt::format("tovrel-proc-{}", ::geteuid()); }

}  // namespace

// Made once per host and checked again (one lstat) on every run, so a folder a temp cleaner
// removed, or a link put in its place, is never written into.
Result<fs::path> PluginHost::capture_dir() {
  std::scoped_lock lock(capture_dir_lock_);
  if (capture_dir_ && platform::is_private_dir(*capture_dir_)) return *capture_dir_;
  TOVREL_TRY(fs::path made, platform::make_private_dir(capture_dir_in(setup_.temp_root), "plug-in capture"));
  capture_dir_ = made;
  return made;
}

Result<ProcessOutput> PluginHost::run_with_timeout(const platform::ChildCommand& command,
                                                   std::uint64_t timeout_seconds, std::string_view name) {
  auto folder = capture_dir();
  if (!folder) return fail(fmt::format("{}: 建临时文件失败: {}", name, folder.error()));
  const std::string base = platform::capture_base_name(CAPTURE_PREFIX, next_temp_number());
  const auto deadline = Clock::now() + std::chrono::seconds(std::min(timeout_seconds, LONGEST_TIMEOUT_SECONDS));
  platform::CapturedRun run = platform::run_captured(command, *folder, base, deadline, PLUGIN_CAPTURE_LIMITS);
  using Outcome = platform::CapturedRun::Outcome;
  switch (run.outcome) {
    case Outcome::CaptureFailed: return fail(fmt::format("{}: 建临时文件失败: {}", name, run.failure));
    case Outcome::StartFailed: return fail(fmt::format("{}启动失败: {}", name, run.failure));
    case Outcome::WaitFailed: return fail(fmt::format("{}等待失败: {}", name, run.failure));
    case Outcome::TimedOut: return fail(fmt::format("{}超时（{}s），已终止", name, timeout_seconds));
    case Outcome::CalledOff: return fail(fmt::format("{}{}", name, CALLED_OFF_TEXT));
    case Outcome::TooMuchOutput:
      return fail(fmt::format("{}{}过多（超过 {} KiB），已终止", name, stream_name(run.overflowed),
                              PLUGIN_OUTPUT_LIMIT_BYTES / 1024));
    case Outcome::Ended: break;
  }
  return ProcessOutput{std::move(run.stdout_bytes), std::move(run.stderr_bytes), run.exit_code};
}

// A private folder that is not ours to vet (a link, another user's) is left alone.
void PluginHost::remove_stale_files(const fs::path& cache_root) {
  const fs::path captures = capture_dir_in(setup_.temp_root);
  if (platform::is_private_dir(captures)) {
    const std::array<std::string_view, 1> prefixes = {CAPTURE_PREFIX};
    platform::remove_stale_captures(captures, prefixes);
  }
  platform::remove_stale_captures(cache_root, DECODER_TEMP_PREFIXES);
}

}  // namespace tovrel
