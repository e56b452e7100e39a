#include "app/update/update_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "core/platform/child_reaper.h"
#include "core/platform/file_io.h"
#include "core/platform/spawn_settings.h"

namespace tovrel {
namespace {

constexpr size_t COPY_BLOCK = 1'048'576;

// A new session survives the end of the program that started it; descriptors from 3 up (the
// window's sockets, the data-root lock) are closed, whatever flags they were opened with.
int prepare(platform::SpawnAttributes& attributes, platform::SpawnActions& actions,
            const std::optional<fs::path>& working_dir) {
  int failed = platform::start_in_own_session(attributes);
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (failed == 0) {
      failed = ::posix_spawn_file_actions_addopen(actions.get(), fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    }
  }
  if (failed == 0) failed = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
  if (failed == 0 && working_dir) failed = ::posix_spawn_file_actions_addchdir_np(actions.get(), working_dir->c_str());
  return failed;
}

}  // namespace

Result<UpdateProcess> UpdateProcess::start(const fs::path& program, const std::vector<std::string>& arguments,
                                           const std::optional<fs::path>& working_dir) {
  platform::SpawnAttributes attributes;
  platform::SpawnActions actions;
  if (const int failed = prepare(attributes, actions, working_dir); failed != 0) {
    return fail(platform::system_error_text(failed));
  }
  pid_t pid = -1;
  if (const int failed = platform::spawn_program(program, arguments, actions, attributes, &pid); failed != 0) {
    return fail(platform::system_error_text(failed));
  }
  return UpdateProcess(pid);
}

UpdateProcess::UpdateProcess(UpdateProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

UpdateProcess::~UpdateProcess() {
  if (pid_ <= 0) return;
  platform::reap_when_ended(pid_);
}

std::optional<std::string> UpdateProcess::ended() {
  if (pid_ <= 0) return std::string("exit code: 0");
  int status = 0;
  const pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done != pid_) return std::nullopt;
  pid_ = -1;
  if (WIFEXITED(status)) return fmt::format("exit code: {}", WEXITSTATUS(status));
  return fmt::format("signal: {}", WTERMSIG(status));
}

void UpdateProcess::terminate() {
  if (pid_ <= 0) return;
  (void)::kill(-pid_, SIGKILL);
  (void)::kill(pid_, SIGKILL);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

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
      return ::poll(&entry, 1, static_cast<int>(std::max<long long>(left, 1))) > 0;
    }
    if (steady_clock::now() - start > gone_after) return true;
    if (steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(100));
  }
}

Status copy_into_place(const fs::path& source, const fs::path& target, const fs::path& temporary) {
  const Result<platform::RegularFile> input = platform::open_regular_file(source);
  if (!input) return fail(input.error());
  std::error_code ignored;
  fs::remove(temporary, ignored);
  UniqueFd output(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755));
  if (!output.valid()) return fail(platform::system_error_text(errno));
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
  if (::fchmod(output.get(), 0755) != 0 || ::fsync(output.get()) != 0 || output.close() != 0) return abandon(errno);
  if (::rename(temporary.c_str(), target.c_str()) != 0) return abandon(errno);
  platform::sync_folder(target.parent_path());
  return {};
}

}  // namespace tovrel
