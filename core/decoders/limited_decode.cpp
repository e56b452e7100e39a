// The helper and its limited children. Three processes speak here, over Unix sockets of the
// SOCK_SEQPACKET kind, so every message arrives whole or not at all:
// - the program sends the helper one request per decode, with the file and one end of a socket
//   pair of its own for the answer;
// - the child sends on that socket the picture (a sealed memory file) or its refusal text;
// - the helper, the child's parent and the only process that may reap and kill it, sends last how
//   the child ended, or kills it at the wall-clock deadline and says so.
// The helper ends when the program's end of its socket closes, which the kernel does however the
// program ends; its children, whose parent it is, have a death signal.
#include "core/decoders/limited_decode.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <optional>
#include <semaphore>
#include <vector>

#include "core/decoders/byte_source.h"
#include "core/platform/child_process.h"
#include "core/platform/file_io.h"
#include "core/base/unique_fd.h"

namespace tovrel {
namespace {

using Clock = std::chrono::steady_clock;

struct WireRequest {
  std::uint32_t kind;
  std::uint32_t wanted_long_side;
  std::uint64_t wall_ms;
  std::uint64_t cpu_seconds;
  std::uint64_t memory_bytes;
};

enum class AnswerType : std::uint32_t { Picture = 1, Refused = 2, Ended = 3 };

struct WireAnswer {
  AnswerType type;
  std::uint32_t width = 0, height = 0, layout = 0;  // Picture
  std::int32_t exit_code = 0;                       // Ended: 128 + the signal when one ended it
  std::uint32_t timed_out = 0;                      // Ended
};

// A refusal text longer than this is cut: the page shows it on one line.
constexpr std::size_t MAX_REFUSAL_BYTES = 4096;
// The answer may come this long after the helper's own deadline, which kills the child.
constexpr std::chrono::seconds ANSWER_MARGIN{5};

// The program's end of the helper's request socket; set once at process entry, before any thread.
int helper_socket = -1;

bool send_message(int socket, const void* bytes, std::size_t size, std::span<const int> fds) {
  iovec part{const_cast<void*>(bytes), size};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * 2)> control{};
  if (!fds.empty()) {
    message.msg_control = control.data();
    message.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(header), fds.data(), sizeof(int) * fds.size());
  }
  ssize_t sent;
  do {
    sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(size);
}

// One whole message and the descriptors that came with it (made close-on-exec); the size, 0 at the
// end of the stream, -1 on failure.
ssize_t receive_message(int socket, void* bytes, std::size_t size, std::vector<UniqueFd>* fds) {
  iovec part{bytes, size};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * 2)> control{};
  message.msg_control = control.data();
  message.msg_controllen = control.size();
  ssize_t got;
  do {
    got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); got >= 0 && header; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
      fds->emplace_back(fd);
    }
  }
  return got;
}

// ---- the child ----

// The address space the child starts with (the helper's libraries) does not count against its limit.
std::uint64_t mapped_bytes() {
  const Result<std::string> statm = platform::read_file("/proc/self/statm", 4096);
  if (!statm) return 0;
  return std::strtoull(statm->c_str(), nullptr, 10) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

bool set_limits(const WireRequest& request) {
  const auto set = [](int resource, rlim_t soft, rlim_t hard) {
    const rlimit limit{soft, hard};
    return ::setrlimit(resource, &limit) == 0;
  };
  // SIGXCPU at the soft limit; the hard limit one second later kills even a child that caught it.
  if (!set(RLIMIT_CPU, request.cpu_seconds, request.cpu_seconds + 1) || !set(RLIMIT_CORE, 0, 0)) return false;
  if (!DECODE_MEMORY_LIMIT_APPLIES) return true;
  const rlim_t memory = mapped_bytes() + request.memory_bytes;
  return set(RLIMIT_AS, memory, memory);
}

void answer_picture(int answer, const DecodedImage& image) {
  const UniqueFd pixels(::memfd_create("tovrel-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  const auto bytes = image.pixels();
  if (!pixels.valid() ||
      !platform::write_all(pixels.get(), {reinterpret_cast<const char*>(bytes.data()), bytes.size()}) ||
      ::fcntl(pixels.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    _exit(3);
  }
  const WireAnswer head{AnswerType::Picture, image.width(), image.height(),
                        static_cast<std::uint32_t>(image.layout())};
  const int fds[] = {pixels.get()};
  if (!send_message(answer, &head, sizeof head, fds)) _exit(3);
}

void answer_refusal(int answer, std::string text) {
  text.resize(std::min(text.size(), MAX_REFUSAL_BYTES));
  std::string message(sizeof(WireAnswer), '\0');
  const WireAnswer head{AnswerType::Refused};
  std::memcpy(message.data(), &head, sizeof head);
  message += text;
  if (!send_message(answer, message.data(), message.size(), {})) _exit(3);
}

[[noreturn]] void run_child(std::span<const LimitedDecodeEntry> table, const WireRequest& request, UniqueFd file,
                            UniqueFd answer, pid_t helper) {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != helper) _exit(2);
  (void)::prctl(PR_SET_NAME, "tovrel-decode");
  if (!set_limits(request)) _exit(2);
  const auto entry = std::ranges::find(table, static_cast<LimitedDecodeKind>(request.kind), &LimitedDecodeEntry::kind);
  if (entry == table.end()) {
    answer_refusal(answer.get(), fmt::format("unknown decode kind {}", request.kind));
    _exit(0);
  }
  Result<ByteSource> source = ByteSource::from_descriptor(std::move(file));
  if (!source) {
    answer_refusal(answer.get(), source.error());
    _exit(0);
  }
  const Result<DecodedImage> image = entry->body(*source, request.wanted_long_side);
  if (image) answer_picture(answer.get(), *image);
  else answer_refusal(answer.get(), image.error());
  _exit(0);
}

// ---- the helper ----

struct RunningChild {
  pid_t pid;
  UniqueFd pidfd;
  UniqueFd answer;
  Clock::time_point deadline;
  bool timed_out = false;
};

void report_end(RunningChild& child) {
  int status = 0;
  while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  WireAnswer ended{AnswerType::Ended};
  ended.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  ended.timed_out = child.timed_out ? 1 : 0;
  (void)send_message(child.answer.get(), &ended, sizeof ended, {});
}

void start_child(std::span<const LimitedDecodeEntry> table, int requests, std::vector<RunningChild>& children) {
  WireRequest request{};
  std::vector<UniqueFd> fds;
  const ssize_t got = receive_message(requests, &request, sizeof request, &fds);
  if (got == 0) {
    // The program is gone, by whatever road: the kernel closed its end. Its plug-ins had a death
    // signal, but what they started did not.
    for (const RunningChild& child : children) (void)::kill(child.pid, SIGKILL);
    platform::kill_children_of_ended_program();
    _exit(0);
  }
  if (got != static_cast<ssize_t>(sizeof request) || fds.size() != 2) return;  // dropped: its answer end closes
  const pid_t helper = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(requests);
    for (RunningChild& other : children) {
      other.pidfd.close();
      other.answer.close();
    }
    run_child(table, request, std::move(fds[0]), std::move(fds[1]), helper);
  }
  if (pid < 0) return;
  // The pidfd is how the helper notices the end; without one the request is dropped.
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd.valid()) {
    (void)::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return;
  }
  const auto wall = std::chrono::milliseconds(std::min<std::uint64_t>(request.wall_ms, 86'400'000));
  children.push_back({pid, std::move(pidfd), std::move(fds[1]), Clock::now() + wall});
}

[[noreturn]] void serve(std::span<const LimitedDecodeEntry> table, int requests) {
  (void)::prctl(PR_SET_NAME, "tovrel-helper");
  std::vector<RunningChild> children;
  for (;;) {
    std::vector<pollfd> entries{{requests, POLLIN, 0}};
    int timeout_ms = -1;
    const auto now = Clock::now();
    for (const RunningChild& child : children) {
      entries.push_back({child.pidfd.get(), POLLIN, 0});
      if (child.timed_out) continue;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(child.deadline - now).count();
      const int until = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
      timeout_ms = timeout_ms < 0 ? until : std::min(timeout_ms, until);
    }
    if (::poll(entries.data(), entries.size(), timeout_ms) < 0 && errno != EINTR) _exit(1);
    std::vector<RunningChild> running;
    for (std::size_t i = 0; i < children.size(); ++i) {
      RunningChild& child = children[i];
      const bool ended = (entries[i + 1].revents & POLLIN) != 0;
      if (!ended && !child.timed_out && Clock::now() >= child.deadline) {
        (void)::kill(child.pid, SIGKILL);  // reported once its pidfd says it is gone
        child.timed_out = true;
      }
      if (ended) report_end(child);
      else running.push_back(std::move(child));
    }
    children = std::move(running);
    if (entries[0].revents & (POLLIN | POLLHUP | POLLERR)) start_child(table, requests, children);
  }
}

// ---- the program ----

std::counting_semaphore<LIMITED_CHILDREN_AT_ONCE>& child_slots() {
  static std::counting_semaphore<LIMITED_CHILDREN_AT_ONCE> slots(LIMITED_CHILDREN_AT_ONCE);
  return slots;
}

// Counted apart from the decode budget, which a document decoding for seconds must not hold.
class ChildSlot {
 public:
  ChildSlot() { child_slots().acquire(); }
  ~ChildSlot() { child_slots().release(); }
  ChildSlot(const ChildSlot&) = delete;
  ChildSlot& operator=(const ChildSlot&) = delete;
};

// The child's answer is trusted no further than any file: its sides and layout must give exactly
// the bytes of its sealed memory file.
Result<DecodedImage> picture_from(const WireAnswer& head, const UniqueFd& pixels, std::string_view label) {
  const auto wrong = [&](std::string_view what) { return fail(fmt::format("{}the decoder gave {}", label, what)); };
  const int seals = ::fcntl(pixels.get(), F_GET_SEALS);
  struct stat info {};
  if (seals < 0 || (seals & (F_SEAL_SHRINK | F_SEAL_WRITE)) != (F_SEAL_SHRINK | F_SEAL_WRITE) ||
      ::fstat(pixels.get(), &info) != 0) {
    return wrong("an unsealed picture");
  }
  if (head.layout > static_cast<std::uint32_t>(PixelLayout::RgbaF32)) return wrong("an unknown pixel layout");
  const auto layout = static_cast<PixelLayout>(head.layout);
  const Result<std::size_t> expected = checked_pixel_bytes(head.width, head.height, layout);
  if (!expected || static_cast<std::uint64_t>(info.st_size) != *expected) return wrong("a picture of the wrong size");
  TOVREL_TRY(DecodedImage image, DecodedImage::create(head.width, head.height, layout));
  const auto out = image.pixels();
  for (std::size_t at = 0; at < out.size();) {
    const ssize_t got = ::pread(pixels.get(), out.data() + at, out.size() - at, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return wrong("a picture it could not read back");
    at += static_cast<std::size_t>(got);
  }
  return image;
}

}  // namespace

Status start_limited_decoder(std::span<const LimitedDecodeEntry> table) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    return fail(platform::system_error_text(errno));
  }
  UniqueFd program_end(ends[0]), helper_end(ends[1]);
  const pid_t pid = ::fork();
  if (pid < 0) return fail(platform::system_error_text(errno));
  if (pid == 0) {
    // No death signal: the helper learns of the program's end from its socket and still has work
    // then (serve).
    const int requests = helper_end.release();
    (void)::close_range(3, static_cast<unsigned>(requests) - 1, 0);
    (void)::close_range(static_cast<unsigned>(requests) + 1, UINT_MAX, 0);
    serve(table, requests);
  }
  helper_socket = program_end.release();
  return {};
}

Result<DecodedImage> decode_in_limited_child(LimitedDecodeKind kind, int file_fd, std::uint32_t wanted_long_side,
                                             const DecodeLimits& limits, std::string_view label) {
  const auto cannot = [&](std::string_view why) {
    return fail(fmt::format("{}cannot run the decoder: {}", label, why));
  };
  if (helper_socket < 0) return cannot("the decode helper was not started");
  // Waiting for a slot is not decoding: the wall-clock limit starts only once the child can run.
  const ChildSlot slot;
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    return cannot(platform::system_error_text(errno));
  }
  UniqueFd ours(ends[0]), theirs(ends[1]);
  const WireRequest request{static_cast<std::uint32_t>(kind), wanted_long_side,
                            static_cast<std::uint64_t>(limits.wall_time.count()), limits.cpu_seconds,
                            limits.memory_bytes};
  const int fds[] = {file_fd, theirs.get()};
  if (!send_message(helper_socket, &request, sizeof request, fds)) return cannot(platform::system_error_text(errno));
  theirs.close();

  const auto deadline = Clock::now() + limits.wall_time + ANSWER_MARGIN;
  std::optional<Result<DecodedImage>> answer;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd entry{ours.get(), POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(std::clamp<long long>(left, 0, INT_MAX)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return cannot("the decode helper does not answer");
    std::vector<char> message(sizeof(WireAnswer) + MAX_REFUSAL_BYTES);
    std::vector<UniqueFd> received;
    const ssize_t got = receive_message(ours.get(), message.data(), message.size(), &received);
    if (got < static_cast<ssize_t>(sizeof(WireAnswer))) return cannot("the decode helper ended");
    WireAnswer head{};
    std::memcpy(&head, message.data(), sizeof head);
    if (head.type == AnswerType::Picture && received.size() == 1) {
      answer = picture_from(head, received[0], label);
    } else if (head.type == AnswerType::Refused) {
      answer = fail(std::string(message.data() + sizeof head, static_cast<std::size_t>(got) - sizeof head));
    } else if (head.type == AnswerType::Ended) {
      if (head.timed_out) return fail(fmt::format("{}stopped after {} ms", label, limits.wall_time.count()));
      // Only a refusal of the decoder's own carries a user-facing text; at the CPU or memory limit
      // the libraries abort with a message of theirs, or the system stops the child.
      if (head.exit_code == 0 && answer) return std::move(*answer);
      if (head.exit_code == 0) return fail(fmt::format("{}the decoder gave no picture", label));
      return fail(fmt::format("{}the decoder stopped at its limits (exit code {})", label, head.exit_code));
    }
  }
}

}  // namespace tovrel
