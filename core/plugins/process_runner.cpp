// The runner of the external decoders: capture files in a private folder of the host's and a
// deadline after which the child's whole group is killed.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>

#include "core/platform/captured_run.h"
#include "core/platform/private_dir.h"
#include "core/plugins/plugin_host.h"

namespace tovrel {
namespace {

// Far beyond any run, and small enough that the deadline cannot overflow the clock.
constexpr std::uint64_t LONGEST_TIMEOUT_SECONDS = 100ull * 365 * 24 * 3600;

}  // namespace

// Made once per host and checked again (one lstat) on every run, so a folder a temp cleaner
// removed, or a link put in its place, is never written into.
Result<fs::path> PluginHost::capture_dir() {
  std::scoped_lock lock(capture_dir_lock_);
  if (capture_dir_ && platform::is_private_dir(*capture_dir_)) return *capture_dir_;
  const fs::path wanted = setup_.temp_root / fmt::format("tovrel-proc-{}", ::geteuid());
  TOVREL_TRY(fs::path made, platform::make_private_dir(wanted, "plug-in capture"));
  capture_dir_ = made;
  return made;
}

Result<ProcessOutput> PluginHost::run_with_timeout(const platform::ChildCommand& command,
                                                   std::uint64_t timeout_seconds, std::string_view name) {
  auto folder = capture_dir();
  if (!folder) return fail(fmt::format("{}: 建临时文件失败: {}", name, folder.error()));
  const std::string base = fmt::format("glimra_proc_{}_{}", ::getpid(), next_temp_number());
  const auto deadline = Clock::now() + std::chrono::seconds(std::min(timeout_seconds, LONGEST_TIMEOUT_SECONDS));
  platform::CapturedRun run = platform::run_captured(command, *folder, base, deadline);
  using Outcome = platform::CapturedRun::Outcome;
  switch (run.outcome) {
    case Outcome::CaptureFailed: return fail(fmt::format("{}: 建临时文件失败: {}", name, run.failure));
    case Outcome::StartFailed: return fail(fmt::format("{}启动失败: {}", name, run.failure));
    case Outcome::WaitFailed: return fail(fmt::format("{}等待失败: {}", name, run.failure));
    case Outcome::TimedOut: return fail(fmt::format("{}超时（{}s），已终止", name, timeout_seconds));
    case Outcome::Ended: break;
  }
  return ProcessOutput{std::move(run.stdout_bytes), std::move(run.stderr_bytes), run.exit_code};
}

}  // namespace tovrel
