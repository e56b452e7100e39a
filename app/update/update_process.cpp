/*
 * Waits for another process to end and swaps a new executable in under an existing name. The wait
 * tries to get a handle on the process and polls it until the deadline, and probes again every 100
 * ms while no handle can be had. The copy writes, syncs and closes a temporary file before the
 * rename, so a failure up to then leaves the target untouched.
 */
#include "app/update/update_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <thread>

#include "core/platform/file_io.h"
#include "core/base/unique_fd.h"

namespace tovrel {
namespace {

constexpr size_t COPY_BLOCK = 1'048'576;

}  // namespace

bool wait_for_process_end(pid_t pid, std::chrono::steady_clock::time_point deadline,
                          std::chrono::milliseconds gone_after) {
  using namespace std::chrono;
  const auto start = steady_clock::now();
  while (true) {
    // A pidfd names this very process: unlike a probe of the number, it can never be a newcomer
    // that was given the same number after the old one ended.
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (pidfd.valid()) {
      const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
      pollfd entry{pidfd.get(), POLLIN, 0};
      // At least 1 ms, since a negative timeout would make poll wait without end once the deadline
      // has passed.
      return ::poll(&entry, 1, static_cast<int>(std::max<long long>(left, 1))) > 0;
    }
    // Checked before the deadline, so a process missing for long enough counts as ended even when
    // both limits have passed.
    if (steady_clock::now() - start > gone_after) return true;
    if (steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(100));
  }
}

Status copy_into_place(const fs::path& source, const fs::path& target, const fs::path& temporary) {
  const Result<platform::RegularFile> input = platform::open_regular_file(source);
  if (!input) return fail(input.error());
  std::error_code ignored;
  // A leftover from an earlier run would make the O_EXCL open below fail.
  fs::remove(temporary, ignored);
  UniqueFd output(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755));
  if (!output.valid()) return fail(platform::system_error_text(errno));
  // Takes the error number by value, because the removal may itself change errno.
  const auto abandon = [&](int error_number) -> Status {
    fs::remove(temporary, ignored);
    return fail(platform::system_error_text(error_number));
  };
  std::string block(COPY_BLOCK, '\0');
  while (true) {
    const ssize_t got = ::read(input->fd.get(), block.data(), block.size());
    if (got < 0) return abandon(errno);
    if (got == 0) break;
    if (!platform::write_all(output.get(), std::string_view(block.data(), static_cast<size_t>(got)))) return abandon(errno);
  }
  // The umask can take bits from the mode given to open, so it is set again here. Syncing before
  // the rename keeps a crash from leaving the target's name on unwritten data.
  if (::fchmod(output.get(), 0755) != 0 || ::fsync(output.get()) != 0 || output.close() != 0) return abandon(errno);
  // Needs both paths on one file system; rename does not copy across.
  if (::rename(temporary.c_str(), target.c_str()) != 0) return abandon(errno);
  platform::sync_folder(target.parent_path());
  return {};
}

}  // namespace tovrel
