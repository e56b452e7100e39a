// The runner of the external decoders: capture files in a private folder, the child in a group of
// its own, and a deadline after which the whole group is killed.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "core/platform/file_io.h"
#include "core/platform/private_dir.h"
#include "core/platform/unique_fd.h"
#include "core/plugins/plugin_host.h"
#include "core/plugins/temp_files.h"

namespace tovrel {
namespace {

// Far beyond any run, and small enough that the deadline cannot overflow the clock.
constexpr std::uint64_t LONGEST_TIMEOUT_SECONDS = 100ull * 365 * 24 * 3600;

// O_EXCL and O_NOFOLLOW: the file is always one we just made, never a link or a file put there
// before. A name already taken was left by an earlier process with our id that ended before
// cleaning up; the folder is ours alone, so it is removed and made anew.
Result<platform::UniqueFd> create_capture_file(const fs::path& path) {
  for (int attempt = 0;; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return platform::UniqueFd(fd);
    if (errno != EEXIST || attempt > 0) return fail(platform::system_error_text(errno));
    remove_file_quiet(path);
  }
}

// Read back through our own descriptor, so no name is opened twice; what cannot be read counts
// as empty.
std::string read_capture(const platform::UniqueFd& file) {
  std::string bytes;
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(file.get(), buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return {};
    if (got == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
    at += got;
  }
}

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
  const std::string base = fmt::format("glimra_proc_{}_{}", ::getpid(), next_temp_number());
  const auto creation_failed = [&](const std::string& why) { return fail(fmt::format("{}: 建临时文件失败: {}", name, why)); };
  auto folder = capture_dir();
  if (!folder) return creation_failed(folder.error());

  // Declared before the descriptors and the child, so it deletes the files on every way out.
  TempFileGuard capture_files;
  const fs::path out_path = *folder / fmt::format("{}.out", base);
  auto out = create_capture_file(out_path);
  if (!out) return creation_failed(out.error());
  capture_files.add(out_path);
  const fs::path err_path = *folder / fmt::format("{}.err", base);
  auto err = create_capture_file(err_path);
  if (!err) return creation_failed(err.error());
  capture_files.add(err_path);

  auto child = platform::ChildProcess::start(command, {out->get(), err->get()});
  if (!child) return fail(fmt::format("{}启动失败: {}", name, child.error()));

  const auto deadline = Clock::now() + std::chrono::seconds(std::min(timeout_seconds, LONGEST_TIMEOUT_SECONDS));
  std::optional<std::uint32_t> exit_code;
  for (;;) {
    auto ended = child->exit_code();
    if (!ended) {
      child->kill_and_reap();
      return fail(fmt::format("{}等待失败: {}", name, ended.error()));
    }
    if (*ended) {
      exit_code = *ended;
      break;
    }
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(RUN_POLL_INTERVAL);
  }
  // After a time-out this kills the run; after its end, whatever it left running in its group.
  child->kill_and_reap();
  if (!exit_code) return fail(fmt::format("{}超时（{}s），已终止", name, timeout_seconds));
  return ProcessOutput{read_capture(*out), read_capture(*err), *exit_code};
}

}  // namespace tovrel
