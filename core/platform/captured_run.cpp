#include "core/platform/captured_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <thread>

#include "core/base/unique_fd.h"
#include "core/platform/file_io.h"

namespace tovrel::platform {
namespace {

// A capture file, removed when its owner goes.
class CaptureFile {
 public:
  explicit CaptureFile(fs::path path) : path_(std::move(path)) {}
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;
  ~CaptureFile() {
    if (!fd_.valid()) return;
    std::error_code ignored;
    fs::remove(path_, ignored);
  }

  // O_EXCL and O_NOFOLLOW: the file is always one we just made, never a link or a file put there
  // before. A name already taken was left by an earlier process with our id that ended before
  // cleaning up; the folder is ours alone, so it is removed and made anew.
  Status create() {
    for (int attempt = 0;; ++attempt) {
      const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) {
        fd_ = UniqueFd(fd);
        return {};
      }
      if (errno != EEXIST || attempt > 0) return fail(system_error_text(errno));
      std::error_code ignored;
      fs::remove(path_, ignored);
    }
  }

  int fd() const { return fd_.get(); }

  // Read back through our own descriptor, so no name is opened twice; what cannot be read counts
  // as empty.
  std::string contents() const {
    std::string bytes;
    char buffer[65536];
    for (off_t at = 0;;) {
      const ssize_t got = ::pread(fd_.get(), buffer, sizeof buffer, at);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return {};
      if (got == 0) return bytes;
      bytes.append(buffer, static_cast<std::size_t>(got));
      at += got;
    }
  }

 private:
  fs::path path_;
  UniqueFd fd_;
};

CapturedRun failed_run(CapturedRun::Outcome outcome, std::string why) {
  CapturedRun run;
  run.outcome = outcome;
  run.failure = std::move(why);
  return run;
}

}  // namespace

CapturedRun run_captured(const ChildCommand& command, const fs::path& folder, std::string_view base_name,
                         std::chrono::steady_clock::time_point deadline) {
  // Declared before the child, so the files outlive it and are removed on every way out.
  CaptureFile out(folder / (std::string(base_name) + ".out"));
  CaptureFile err(folder / (std::string(base_name) + ".err"));
  for (CaptureFile* file : {&out, &err}) {
    if (Status made = file->create(); !made) return failed_run(CapturedRun::Outcome::CaptureFailed, made.error());
  }

  auto child = ChildProcess::start(command, {out.fd(), err.fd()});
  if (!child) return failed_run(CapturedRun::Outcome::StartFailed, child.error());

  std::optional<std::uint32_t> exit_code;
  for (;;) {
    auto ended = child->exit_code();
    if (!ended) {
      child->kill_and_reap();
      return failed_run(CapturedRun::Outcome::WaitFailed, ended.error());
    }
    if (*ended) {
      exit_code = *ended;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(CAPTURED_RUN_POLL_INTERVAL);
  }
  child->kill_and_reap();
  if (!exit_code) return failed_run(CapturedRun::Outcome::TimedOut, {});
  CapturedRun run;
  run.stdout_bytes = out.contents();
  run.stderr_bytes = err.contents();
  run.exit_code = *exit_code;
  return run;
}

}  // namespace tovrel::platform
