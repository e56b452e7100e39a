#include "core/platform/captured_run.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <system_error>
#include <thread>

#include "core/base/call_off.h"
#include "core/base/unique_fd.h"
#include "core/platform/file_io.h"
#include "core/platform/folder_listing.h"
#include "core/platform/process_liveness.h"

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

  // What the child has written so far; a file we cannot look at counts as empty.
  std::uint64_t size() const {
    struct stat info {};
    if (::fstat(fd_.get(), &info) != 0 || info.st_size < 0) return 0;
    return static_cast<std::uint64_t>(info.st_size);
  }

  // Its first `most` bytes, read back through our own descriptor, so no name is opened twice; what
  // cannot be read counts as empty.
  std::string contents(std::uint64_t most) const {
    std::string bytes;
    char buffer[65536];
    for (off_t at = 0; bytes.size() < most;) {
      const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, most - bytes.size()));
      const ssize_t got = ::pread(fd_.get(), buffer, wanted, at);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return {};
      if (got == 0) break;
      bytes.append(buffer, static_cast<std::size_t>(got));
      at += got;
    }
    return bytes;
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

std::optional<CapturedStream> passed_limit(const CaptureFile& out, const CaptureFile& err,
                                          const CaptureLimits& limits) {
  if (out.size() > limits.stdout_bytes) return CapturedStream::Stdout;
  if (err.size() > limits.stderr_bytes) return CapturedStream::Stderr;
  return std::nullopt;
}

CapturedRun too_much_output(CapturedStream stream) {
  CapturedRun run;
  run.outcome = CapturedRun::Outcome::TooMuchOutput;
  run.overflowed = stream;
  return run;
}

std::optional<pid_t> number_field(std::string_view text) {
  pid_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The owner's id in a name "{prefix}_{pid}_{n}.{extension}" with one of `prefixes`.
std::optional<pid_t> capture_owner(std::string_view name, std::span<const std::string_view> prefixes) {
  const std::string_view base = name.substr(0, name.find('.'));
  const std::size_t last = base.rfind('_');
  if (last == std::string_view::npos || last == 0 || !number_field(base.substr(last + 1))) return std::nullopt;
  const std::size_t middle = base.rfind('_', last - 1);
  if (middle == std::string_view::npos) return std::nullopt;
  const std::string_view prefix = base.substr(0, middle);
  if (std::find(prefixes.begin(), prefixes.end(), prefix) == prefixes.end()) return std::nullopt;
  return number_field(base.substr(middle + 1, last - middle - 1));
}

}  // namespace

std::string capture_base_name(std::string_view prefix, std::uint64_t n) {
  return fmt::format("{}_{}_{}", prefix, ::getpid(), n);
}

void remove_stale_captures(const fs::path& folder, std::span<const std::string_view> prefixes) {
  // A cache root the user has linked elsewhere is swept like any; the private folders are vetted
  // (no link) by their owners before they are named here.
  const std::optional<FolderListing> listing = FolderListing::open(folder, FolderListing::Link::Follow);
  if (!listing) return;
  std::vector<std::string> stale;
  listing->for_each([&](const ListedEntry& entry) {
    if (S_ISDIR(entry.info.st_mode)) return;
    const std::optional<pid_t> owner = capture_owner(entry.name, prefixes);
    const auto written = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds(stat_time_ns(entry.info.st_mtim))));
    if (owner && *owner != ::getpid() && !may_still_run(*owner, written)) stale.push_back(entry.name);
  });
  for (const std::string& name : stale) (void)listing->remove_file(name);
}

CapturedRun run_captured(const ChildCommand& command, const fs::path& folder, std::string_view base_name,
                         std::chrono::steady_clock::time_point deadline, const CaptureLimits& limits) {
  // Declared before the child, so the files outlive it and are removed on every way out.
  CaptureFile out(folder / (std::string(base_name) + ".out"));
  CaptureFile err(folder / (std::string(base_name) + ".err"));
  for (CaptureFile* file : {&out, &err}) {
    if (Status made = file->create(); !made) return failed_run(CapturedRun::Outcome::CaptureFailed, made.error());
  }

  if (work_called_off()) return failed_run(CapturedRun::Outcome::CalledOff, {});
  auto child =
      spawn(command, {.stdout_stream = StandardStream::to(out.fd()), .stderr_stream = StandardStream::to(err.fd())});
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
    if (const std::optional<CapturedStream> over = passed_limit(out, err, limits)) {
      child->kill_and_reap();
      return too_much_output(*over);
    }
    if (work_called_off()) {
      child->kill_and_reap();
      return failed_run(CapturedRun::Outcome::CalledOff, {});
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(CAPTURED_RUN_POLL_INTERVAL);
  }
  child->kill_and_reap();
  if (!exit_code) return failed_run(CapturedRun::Outcome::TimedOut, {});
  // Its last writes before it ended were not seen by the loop.
  if (const std::optional<CapturedStream> over = passed_limit(out, err, limits)) return too_much_output(*over);
  CapturedRun run;
  run.stdout_bytes = out.contents(limits.stdout_bytes);
  run.stderr_bytes = err.contents(limits.stderr_kept);
  run.exit_code = *exit_code;
  return run;
}

}  // namespace tovrel::platform
