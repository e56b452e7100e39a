#include "core/platform/child_process.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "core/base/unique_fd.h"
#include "core/platform/child_reaper.h"
#include "core/platform/engine_environment.h"
#include "core/platform/file_io.h"

namespace tovrel::platform {
namespace {

// The groups of the children that end with the program and are not reaped yet. A pid leaves the
// list before it is reaped, so a number the system may give to a newcomer is never signalled.
//
// The list lives in a shared page mapped before main, so a fork of this process made at its entry
// (the decode helper) sees it as it is now: when the program is killed, that fork outlives it for a
// moment and kills these groups, which the children's own death signal does not reach.
class EndingChildren {
 public:
  static constexpr std::size_t CAPACITY = 256;  // far above the plug-in runs at once

  EndingChildren() {
    void* page = ::mmap(nullptr, sizeof(Slots), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page != MAP_FAILED) slots_ = new (page) Slots{};
  }
  EndingChildren(const EndingChildren&) = delete;
  EndingChildren& operator=(const EndingChildren&) = delete;

  // Callers hold `lock`. A child that finds the list full still has its death signal.
  void add(pid_t pid) {
    if (!slots_) return;
    for (std::atomic<pid_t>& slot : *slots_) {
      if (slot.load() == 0) return slot.store(pid);
    }
  }
  void remove(pid_t pid) {
    if (!slots_) return;
    for (std::atomic<pid_t>& slot : *slots_) {
      if (slot.load() == pid) slot.store(0);
    }
  }
  void kill_all() const {
    if (!slots_) return;
    for (const std::atomic<pid_t>& slot : *slots_) {
      if (const pid_t pid = slot.load(); pid > 0) (void)::kill(-pid, SIGKILL);
    }
  }

  std::mutex lock;
  bool program_ending = false;

 private:
  using Slots = std::array<std::atomic<pid_t>, CAPACITY>;
  static_assert(std::atomic<pid_t>::is_always_lock_free, "read by another process");
  Slots* slots_ = nullptr;
};

// Made before main, so every fork of the program shares it.
EndingChildren ENDING_CHILDREN;

// What the child needs, made before it exists: between vfork and exec it may only make system calls.
struct ChildSetup {
  const char* program;
  char* const* argv;
  const char* working_dir;  // null: ours
  char* const* environment;
  int streams[3];           // the descriptor for each of 0, 1, 2; -1 keeps ours
  Lifetime lifetime;
  pid_t parent;
  volatile int* failure;  // the errno of the step that failed, seen by the parent after vfork
};

[[noreturn]] void become_child(const ChildSetup& setup) {
  const auto give_up = [&](int error_number) {
    *setup.failure = error_number;
    _exit(127);
  };
  if (setup.lifetime == Lifetime::OutlivesProgram ? ::setsid() < 0 : ::setpgid(0, 0) != 0) give_up(errno);
  if (setup.lifetime == Lifetime::EndsWithProgram) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) give_up(errno);
    // The parent may have ended before the death signal was asked for; then nobody would send it.
    if (::getppid() != setup.parent) give_up(ESRCH);
  }
  for (int target = 0; target < 3; ++target) {
    const int source = setup.streams[target];
    if (source < 0) continue;
    // dup2 onto itself would leave the close-on-exec flag set.
    if (source == target ? ::fcntl(target, F_SETFD, 0) != 0 : ::dup2(source, target) < 0) give_up(errno);
  }
  if (::close_range(3, UINT_MAX, 0) != 0) give_up(errno);
  if (setup.working_dir && ::chdir(setup.working_dir) != 0) give_up(errno);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) (void)::sigaction(signal, &default_action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(setup.program, setup.argv, setup.environment);
  give_up(errno);
  _exit(127);
}

int stream_source(const StandardStream& stream, int null_device) {
  switch (stream.kind) {
    case StandardStream::Kind::NullDevice: return null_device;
    case StandardStream::Kind::Inherited: return -1;
    case StandardStream::Kind::Descriptor: return stream.fd;
  }
  return null_device;
}

}  // namespace

Result<ChildProcess> spawn(const ChildCommand& command, const SpawnOptions& options) {
  EndingChildren& children = ENDING_CHILDREN;
  std::unique_lock registry(children.lock, std::defer_lock);
  if (options.lifetime == Lifetime::EndsWithProgram) {
    // Held across the start, so the exit's kill sees every child that ends with the program.
    registry.lock();
    if (children.program_ending) return fail(system_error_text(ECANCELED));
  }

  const UniqueFd null_device(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null_device.valid()) return fail(system_error_text(errno));
  std::string program = command.program.native();
  std::vector<std::string> copies = command.arguments;
  std::vector<char*> argv{program.data()};
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const std::string working_dir = command.working_dir ? command.working_dir->native() : std::string();
  const std::vector<char*> environment = environment_for_programs();

  volatile int failure = 0;
  const ChildSetup setup{program.c_str(),
                         argv.data(),
                         command.working_dir ? working_dir.c_str() : nullptr,
                         environment.data(),
                         {stream_source(options.stdin_stream, null_device.get()),
                          stream_source(options.stdout_stream, null_device.get()),
                          stream_source(options.stderr_stream, null_device.get())},
                         options.lifetime,
                         ::getpid(),
                         &failure};
  // No handler of ours may run in the child while it shares our memory; it unblocks after resetting
  // every disposition.
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t pid = ::vfork();
  if (pid == 0) become_child(setup);
  const int vfork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) return fail(system_error_text(vfork_error));
  if (failure != 0) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return fail(system_error_text(failure));
  }
  if (options.lifetime == Lifetime::EndsWithProgram) children.add(pid);
  return ChildProcess(pid, options.lifetime);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), lifetime_(other.lifetime_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    let_go();
    pid_ = std::exchange(other.pid_, -1);
    lifetime_ = other.lifetime_;
  }
  return *this;
}

ChildProcess::~ChildProcess() { let_go(); }

void ChildProcess::let_go() {
  if (pid_ <= 0) return;
  if (lifetime_ == Lifetime::EndsWithProgram) return kill_and_reap();
  reap_when_ended(std::exchange(pid_, -1));
}

Result<std::optional<std::uint32_t>> ChildProcess::exit_code() {
  if (pid_ <= 0) return fail(system_error_text(ECHILD));
  siginfo_t info{};
  // WNOWAIT leaves the ended child a zombie: its id, and so its group's, cannot be reused before
  // kill_and_reap has signalled the group.
  int asked;
  do {
    asked = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (asked != 0 && errno == EINTR);
  if (asked != 0) return fail(system_error_text(errno));
  if (info.si_pid == 0) return std::optional<std::uint32_t>{};
  const bool exited = info.si_code == CLD_EXITED;
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(exited ? info.si_status : 128 + info.si_status));
}

void ChildProcess::kill_and_reap() {
  if (pid_ <= 0) return;
  (void)::kill(-pid_, SIGKILL);
  if (lifetime_ == Lifetime::EndsWithProgram) {
    std::scoped_lock held(ENDING_CHILDREN.lock);
    ENDING_CHILDREN.remove(pid_);
  }
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

void kill_children_that_end_with_program() {
  std::scoped_lock held(ENDING_CHILDREN.lock);
  ENDING_CHILDREN.program_ending = true;
  ENDING_CHILDREN.kill_all();
}

void kill_children_of_ended_program() { ENDING_CHILDREN.kill_all(); }

}  // namespace tovrel::platform
