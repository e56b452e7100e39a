/*
 * Decides whether this launch becomes the running instance or passes its arguments to the one that
 * is. claim() tries an exclusive lock: the winner binds the socket, while a loser runs hand_over,
 * which connects, sends the JSON message, closes its sending side and waits for one ack byte.
 * serve() moves the winner's listener to a thread that takes one connection at a time and posts
 * each decoded message to the event loop. stop_serving() wakes that thread through an eventfd and
 * joins it, while the lock stays held.
 */
#include "shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "shell/main_thread.h"

namespace tovrel::shell {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* LOCK_NAME = "instance.lock";
constexpr const char* SOCKET_NAME = "instance.sock";
constexpr char ACK = '1';
constexpr std::chrono::milliseconds CONNECT_RETRY{25};

std::string error_text(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

std::optional<sockaddr_un> socket_address(const fs::path& dir) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (dir / SOCKET_NAME).native();
  // The terminating null must fit too. Linux gives sun_path 108 bytes, so a path of 107 bytes
  // passes and one of 108 does not; with /instance.sock taking 14, the folder may take 93.
  if (path.size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Not negative, because poll takes a negative timeout as no limit. Part of a millisecond rounds
  // down, so 0.9 ms left gives 0 and poll looks just once.
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for the socket to be ready for `events` until the deadline, or until `stop` (a descriptor
// that turns readable for good, -1 for none) says to give up.
bool wait_for(int fd, short events, Clock::time_point deadline, int stop = -1) {
  pollfd entries[2] = {{fd, events, 0}, {stop, POLLIN, 0}};
  while (true) {
    const int ready = ::poll(entries, stop < 0 ? 1 : 2, remaining_ms(deadline));
    // Stop wins when both are ready. Without a stop descriptor the second entry is not polled and
    // its revents stays 0.
    if (ready > 0 && entries[1].revents != 0) {
      errno = ECANCELED;
      return false;
    }
    // Ready may also mean an error or a hang-up; the send or recv that follows reports which.
    if (ready > 0) return true;
    if (ready == 0) errno = ETIMEDOUT;  // so that a caller's reason names the wait
    if (errno != EINTR) return false;
  }
}

bool send_all(int fd, std::string_view bytes, Clock::time_point deadline, int stop = -1) {
  while (!bytes.empty()) {
    if (!wait_for(fd, POLLOUT, deadline, stop)) return false;
    // MSG_NOSIGNAL turns a closed peer into EPIPE, which hand_over tells apart, instead of a
    // SIGPIPE that could end the process.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

// Everything the peer sends until it closes its side; none past the size limit or the deadline.
std::optional<std::string> receive_all(int fd, Clock::time_point deadline, int stop) {
  std::string bytes;
  char buffer[65536];
  while (true) {
    if (!wait_for(fd, POLLIN, deadline, stop)) return std::nullopt;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) return std::nullopt;
    // End of stream is the message's only end mark: hand_over shuts down its sending side for it
    // and keeps the other side open for the ack.
    if (got == 0) return bytes;
    if (bytes.size() + static_cast<size_t>(got) > MAX_LAUNCH_MESSAGE_BYTES) return std::nullopt;
    bytes.append(buffer, static_cast<size_t>(got));
  }
}

bool peer_is_this_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer &&
         peer.uid == ::geteuid();
}

Status hand_over(const sockaddr_un& address, const LaunchMessage& message) {
  const std::string bytes = encode_launch_message(message);
  if (bytes.size() > MAX_LAUNCH_MESSAGE_BYTES) {
    return fail("the launch's arguments take " + std::to_string(bytes.size()) + " bytes, more than the " +
                std::to_string(MAX_LAUNCH_MESSAGE_BYTES) + " a hand-over carries");
  }
  // One deadline covers connecting, sending and the wait for the ack. With 3000 ms and a retry
  // every 25 ms, that is about 120 attempts to connect at most.
  const auto deadline = Clock::now() + HAND_OVER_PATIENCE;
  // The first instance may hold the claim a moment before it listens.
  while (true) {
    // A new socket for each attempt, since POSIX leaves the state of one whose connect failed
    // unspecified.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return fail(error_text("socket", errno));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      const int error = errno;
      // No socket file yet, a file nobody listens on, or a full queue: each can pass while the
      // first instance starts, so only these are retried.
      if ((error == ENOENT || error == ECONNREFUSED || error == EAGAIN) && Clock::now() < deadline) {
        std::this_thread::sleep_for(CONNECT_RETRY);
        continue;
      }
      return fail(error_text("connect to the running Tovrel", error));
    }
    // The listener is ours only when it runs as this user, whatever the folder's rights say.
    if (!peer_is_this_user(fd.get())) return fail("the running Tovrel belongs to another user");
    if (!send_all(fd.get(), bytes, deadline)) {
      // A listener that closes without reading has refused the launch as surely as one that
      // reads it and sends no answer.
      if (errno == EPIPE || errno == ECONNRESET) return fail("the running Tovrel did not take the launch");
      return fail(error_text("send to the running Tovrel", errno));
    }
    ::shutdown(fd.get(), SHUT_WR);
    char ack = 0;
    if (!wait_for(fd.get(), POLLIN, deadline) || ::recv(fd.get(), &ack, 1, 0) != 1 || ack != ACK) {
      return fail("the running Tovrel did not take the launch");
    }
    return {};
  }
}

Result<UniqueFd> listen_at(const sockaddr_un& address) {
  ::unlink(address.sun_path);  // left by a run that ended without cleaning up; we hold the claim now
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return fail(error_text("socket", errno));
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return fail(error_text("bind", errno));
  }
  if (::listen(fd.get(), 8) != 0) return fail(error_text("listen", errno));
  return fd;
}

using MessageHandler = std::function<void(LaunchMessage)>;

void take_connection(const UniqueFd& connection, const MessageHandler& on_message, int stop) {
  if (!peer_is_this_user(connection.get())) return;
  const auto bytes = receive_all(connection.get(), Clock::now() + HAND_OVER_PATIENCE, stop);
  // Returning without an ack closes the connection, so the sender need not wait out its deadline.
  if (!bytes) return;
  auto message = decode_launch_message(*bytes);
  if (!message) return;
  (void)send_all(connection.get(), std::string_view(&ACK, 1), Clock::now() + HAND_OVER_PATIENCE);
  // The ack means read and decoded, not handled. on_message is copied into the job because the
  // thread keeps it for later connections.
  post_to_main_loop([on_message, message = std::move(*message)]() mutable { on_message(std::move(message)); });
}

// Connections are taken on a thread of their own, so a busy event loop never keeps a later
// launch waiting; a peer that stalls is dropped at its deadline, or at once when serving stops.
void serve_connections(const std::stop_token& stopping, UniqueFd listener, int stop, MessageHandler on_message) {
  // The eventfd is written once and not read back, so it stays readable for both the poll below
  // and wait_for. If stop was requested already, the callback runs right here.
  const std::stop_callback wake_on_stop(stopping, [stop] {
    const std::uint64_t one = 1;
    (void)!::write(stop, &one, sizeof one);
  });
  while (true) {
    pollfd entries[2] = {{listener.get(), POLLIN, 0}, {stop, POLLIN, 0}};
    if (::poll(entries, 2, -1) < 0 && errno != EINTR) return;
    if (entries[1].revents != 0 || (entries[0].revents & (POLLERR | POLLNVAL)) != 0) return;
    // After an interrupted poll there may be nothing to accept; the listener does not block, so
    // accept4 fails and the loop polls again.
    UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (connection.valid()) take_connection(connection, on_message, stop);
  }
}

}  // namespace

std::string encode_launch_message(const LaunchMessage& message) {
  const nlohmann::json value{{"args", message.args}, {"cwd", message.working_dir}};
  // Arguments need not be UTF-8, and by default dump would throw on bad bytes; replace writes
  // U+FFFD for them, so only valid UTF-8 comes back unchanged.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<LaunchMessage> decode_launch_message(std::string_view bytes) {
  const nlohmann::json value = nlohmann::json::parse(bytes, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  const auto args = value.find("args");
  const auto cwd = value.find("cwd");
  if (args == value.end() || !args->is_array() || cwd == value.end() || !cwd->is_string()) return std::nullopt;
  LaunchMessage message{{}, cwd->get<std::string>()};
  for (const auto& arg : *args) {
    if (!arg.is_string()) return std::nullopt;
    message.args.push_back(arg.get<std::string>());
  }
  return message;
}

SingleInstance::Claim SingleInstance::claim(const fs::path& dir, const LaunchMessage& message) {
  const auto address = socket_address(dir);
  if (!address) return std::string("the instance folder's path is too long for a socket: ") + dir.string();
  UniqueFd lock(::open((dir / LOCK_NAME).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock.valid()) return error_text("open the instance lock", errno);
  // The kernel drops this lock when the process ends, even by a crash, so a lock file left on disk
  // is not a claim.
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return error_text("lock the instance lock", errno);
    if (Status handed = hand_over(*address, message); !handed) return HandOverFailed{handed.error()};
    return HandedOver{};
  }
  Result<UniqueFd> listener = listen_at(*address);
  if (!listener) return listener.error();
  return SingleInstance(std::move(lock), std::move(*listener));
}

Status SingleInstance::serve(std::function<void(LaunchMessage)> on_message) {
  // The first successful call moves the listener away, so a later one returns here as a success.
  if (!listener_.valid()) return {};
  wake_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_.valid()) return fail(error_text("eventfd", errno));
  // jthread passes its own stop token first. The thread gets the descriptor's number, not a
  // pointer to this object, so moving the object does not disturb it.
  server_ = std::jthread(serve_connections, std::move(listener_), wake_.get(), std::move(on_message));
  return {};
}

void SingleInstance::stop_serving() {
  // Has no effect if serve() started no thread. Messages already posted can still reach on_message
  // afterwards.
  server_.request_stop();
  if (server_.joinable()) server_.join();
}

}  // namespace tovrel::shell
