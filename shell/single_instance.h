// One window per user: the first launch listens on a Unix-domain socket in a private folder, and a
// later launch hands it its argument list and working folder instead of opening a window of its own.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/result.h"
#include "core/base/unique_fd.h"

namespace tovrel::shell {

struct LaunchMessage {
  std::vector<std::string> args;  // the later launch's whole argument list, its executable's path first
  std::string working_dir;
  friend bool operator==(const LaunchMessage&, const LaunchMessage&) = default;
};

// A message above this size is refused. The kernel passes a program at most 6 MiB of arguments and
// environment (three quarters of its 8 MiB stack cap), and JSON writes a byte as six at worst
// ("\u001f"), so no argument list the system can pass comes near it.
inline constexpr std::size_t MAX_LAUNCH_MESSAGE_BYTES = 40 * 1024 * 1024;
// How long a later launch waits for a first instance that holds the claim but is not listening yet,
// and how long either side waits for the other's bytes.
inline constexpr std::chrono::milliseconds HAND_OVER_PATIENCE{3000};

std::string encode_launch_message(const LaunchMessage& message);
std::optional<LaunchMessage> decode_launch_message(std::string_view bytes);

class SingleInstance {
 public:
  struct HandedOver {};
  // Another instance holds the claim but did not take the message; the reason says why.
  struct HandOverFailed {
    std::string reason;
  };
  using Claim = std::variant<SingleInstance, HandedOver, HandOverFailed, std::string>;

  // `dir` must be a folder only this user can enter. The first claimant holds a lock there for as
  // long as it lives and listens (a socket left by a crashed run is replaced); a later one sends
  // `message` to it. The text says why the claim could not be taken at all.
  static Claim claim(const std::filesystem::path& dir, const LaunchMessage& message);

  // Later launches' messages reach `on_message` on the event-loop thread; a peer of another user,
  // a message that is too large or malformed, and a peer that stalls are dropped. Connections are
  // taken on a thread this object owns. Call once the GLib main context is running the program
  // (after gtk_init); later calls do nothing. The error text says why nothing is served.
  Status serve(std::function<void(LaunchMessage)> on_message);
  // Takes no more launches: a connection under way is dropped, the thread joined and the socket
  // closed. The claim itself stays until this object goes, so no new instance starts meanwhile.
  void stop_serving();

  SingleInstance(SingleInstance&&) noexcept = default;
  // Stops serving: the thread is joined before its wake-up descriptor closes.
  ~SingleInstance() = default;

 private:
  SingleInstance(UniqueFd lock, UniqueFd listener) : lock_(std::move(lock)), listener_(std::move(listener)) {}

  UniqueFd lock_;
  UniqueFd listener_;  // handed to the server thread by serve()
  UniqueFd wake_;      // written when the server is to stop
  std::jthread server_;  // last, so it ends first
};

}  // namespace tovrel::shell
