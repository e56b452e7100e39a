#include "shell/single_instance.h"

#include <gtest/gtest.h>
#include <glib.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

extern char** environ;

namespace tovrel::shell {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* CHILD_DIR_VARIABLE = "TOVREL_TEST_INSTANCE_DIR";
const LaunchMessage CHILD_LAUNCH{{"/opt/Tovrel", "shoot", "--theme", "dark"}, "/home/someone/pictures"};

class InstanceDir {
 public:
  InstanceDir() {
    std::string pattern = (fs::temp_directory_path() / "tovrel-instance-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~InstanceDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The later launch runs as a process of its own: this test binary again, running only the test below.
int run_second_process(const fs::path& dir) {
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=SingleInstanceChild.*";
  char* argv[] = {exe.data(), filter.data(), nullptr};
  std::vector<std::string> variables{std::string(CHILD_DIR_VARIABLE) + "=" + dir.string()};
  for (char** entry = environ; *entry; ++entry) variables.emplace_back(*entry);
  std::vector<char*> envp;
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SingleInstanceChild, HandsItsLaunchOver) {
  const char* dir = std::getenv(CHILD_DIR_VARIABLE);
  if (!dir) GTEST_SKIP() << "runs only as the second process of the hand-over test";
  const auto claim = SingleInstance::claim(dir, CHILD_LAUNCH);
  EXPECT_TRUE(std::holds_alternative<SingleInstance::HandedOver>(claim));
}

// What the first instance's event loop received within a few seconds.
std::optional<LaunchMessage> wait_for_message(std::optional<LaunchMessage>& received) {
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (!received && Clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
  return received;
}

// The first instance, serving what it receives into `received`.
std::optional<SingleInstance> serving_first(const InstanceDir& dir, std::optional<LaunchMessage>& received) {
  auto claim = SingleInstance::claim(dir.path(), {{"first"}, "/"});
  if (!std::holds_alternative<SingleInstance>(claim)) return std::nullopt;
  EXPECT_TRUE(std::get<SingleInstance>(claim).serve([&received](LaunchMessage message) { received = std::move(message); }));
  return std::move(std::get<SingleInstance>(claim));
}

TEST(SingleInstance, ALaterProcessHandsItsArgumentsAndFolderToTheFirst) {
  InstanceDir dir;
  std::optional<LaunchMessage> received;
  const auto first = serving_first(dir, received);
  ASSERT_TRUE(first);
  EXPECT_EQ(run_second_process(dir.path()), 0);
  EXPECT_EQ(wait_for_message(received), CHILD_LAUNCH);
}

// 3,000 long paths: more than a few hundred kilobytes, as much as a file manager may pass.
TEST(SingleInstance, ALargeArgumentListArrivesWhole) {
  InstanceDir dir;
  std::optional<LaunchMessage> received;
  const auto first = serving_first(dir, received);
  ASSERT_TRUE(first);
  LaunchMessage large{{"/opt/Tovrel"}, "/"};
  for (int i = 0; i < 3000; ++i) large.args.push_back("/home/someone/照片/" + std::string(600, 'x') + std::to_string(i) + ".jpg");
  ASSERT_GT(encode_launch_message(large).size(), std::size_t{1} << 20);
  EXPECT_TRUE(std::holds_alternative<SingleInstance::HandedOver>(SingleInstance::claim(dir.path(), large)));
  EXPECT_EQ(wait_for_message(received), large);
}

// The claim is held, but the holder takes nothing: the later launch learns that, not just "failed".
TEST(SingleInstance, AHandOverThatIsNotTakenSaysSo) {
  InstanceDir dir;
  auto claim = SingleInstance::claim(dir.path(), {{"first"}, "/"});
  ASSERT_TRUE(std::holds_alternative<SingleInstance>(claim));  // holds the lock, never serves
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (dir.path() / "instance.sock").c_str());
  ::unlink(address.sun_path);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  std::thread refuser([listener] { ::close(::accept(listener, nullptr, nullptr)); });
  const auto later = SingleInstance::claim(dir.path(), CHILD_LAUNCH);
  refuser.join();
  ::close(listener);
  const auto* failed = std::get_if<SingleInstance::HandOverFailed>(&later);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->reason, "the running Tovrel did not take the launch");
}

TEST(SingleInstance, AStaleSocketIsReplaced) {
  InstanceDir dir;
  {
    // A crashed run leaves its socket file behind, with nobody listening and no lock held.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (dir.path() / "instance.sock").c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  auto claim = SingleInstance::claim(dir.path(), {{"first"}, "/"});
  ASSERT_TRUE(std::holds_alternative<SingleInstance>(claim));
  // Held in this process through another open of the lock, so the second claim hands over.
  std::optional<LaunchMessage> received;
  ASSERT_TRUE(std::get<SingleInstance>(claim).serve([&](LaunchMessage message) { received = std::move(message); }));
  EXPECT_TRUE(std::holds_alternative<SingleInstance::HandedOver>(SingleInstance::claim(dir.path(), CHILD_LAUNCH)));
  EXPECT_EQ(wait_for_message(received), CHILD_LAUNCH);
}

TEST(SingleInstance, OversizedAndMalformedMessagesAreDropped) {
  InstanceDir dir;
  auto claim = SingleInstance::claim(dir.path(), {{"first"}, "/"});
  ASSERT_TRUE(std::holds_alternative<SingleInstance>(claim));
  int messages = 0;
  ASSERT_TRUE(std::get<SingleInstance>(claim).serve([&](LaunchMessage) { ++messages; }));
  const std::string oversized = encode_launch_message({{std::string(MAX_LAUNCH_MESSAGE_BYTES, 'a')}, "/"});
  for (const std::string& bytes : {oversized, std::string("{\"args\": [1], \"cwd\": \"/\"}"), std::string("not json")}) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (dir.path() / "instance.sock").c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;  // the first instance stopped reading
      sent += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    char ack = 0;
    EXPECT_LE(::recv(fd, &ack, 1, 0), 0) << bytes.substr(0, 40);  // closed without taking it
    ::close(fd);
  }
  // A proper launch after them still arrives, and is the only one.
  std::optional<LaunchMessage> received;
  EXPECT_TRUE(std::holds_alternative<SingleInstance::HandedOver>(SingleInstance::claim(dir.path(), CHILD_LAUNCH)));
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (messages == 0 && Clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(messages, 1);
}

// The way out of the first instance: a later launch is no longer taken, while the claim still
// keeps it from starting a window of its own.
TEST(SingleInstance, AfterStopServingALaterLaunchIsNotTaken) {
  InstanceDir dir;
  std::optional<LaunchMessage> received;
  auto first = serving_first(dir, received);
  ASSERT_TRUE(first);
  first->stop_serving();
  const auto later = SingleInstance::claim(dir.path(), CHILD_LAUNCH);
  EXPECT_TRUE(std::holds_alternative<SingleInstance::HandOverFailed>(later));
  g_main_context_iteration(nullptr, FALSE);
  EXPECT_FALSE(received);
}

TEST(LaunchMessage, RoundTripsAndRefusesOtherShapes) {
  const LaunchMessage message{{"/opt/Tovrel", "岚舟 folder", "--files", "a;b"}, "/home/x y"};
  EXPECT_EQ(decode_launch_message(encode_launch_message(message)), message);
  for (const char* bad : {"[]", "{\"args\": [], \"cwd\": 1}", "{\"args\": \"x\", \"cwd\": \"/\"}", "{\"cwd\": \"/\"}"}) {
    EXPECT_FALSE(decode_launch_message(bad)) << bad;
  }
}

}  // namespace
}  // namespace tovrel::shell
