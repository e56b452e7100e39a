// Shared helpers of the unit tests.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "core/platform/logger.h"

namespace tovrel::testing {

// A fresh folder under the temporary folder, removed with everything in it when the test ends.
class TempDir {
 public:
  TempDir() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("tovrel-test-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline void write_text(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

inline std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The log is pointed at a folder once per process, as start-up does; every test of a binary shares it.
inline const std::filesystem::path& log_file() {
  static TempDir root;
  static const std::filesystem::path file = (set_log_dir(root / "logs"), root / "logs" / "app.log");
  return file;
}

// How many lines of the log hold `marker`, to see what one step added.
inline size_t log_lines_with(std::string_view marker = "[ERROR]") {
  const std::string log = read_text(log_file());
  size_t count = 0;
  for (size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) ++count;
  return count;
}

// Sets the local time zone for one test and restores the system's when it ends.
class LocalTimeZone {
 public:
  explicit LocalTimeZone(const char* zone = "UTC") { use(zone); }
  ~LocalTimeZone() {
    ::unsetenv("TZ");
    ::tzset();
  }
  LocalTimeZone(const LocalTimeZone&) = delete;
  LocalTimeZone& operator=(const LocalTimeZone&) = delete;
  void use(const char* zone) {
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
};

// Root can write anywhere, so tests of read-only folders only mean something for other users.
inline bool running_as_root() { return ::geteuid() == 0; }

// Runs `body` in a child process that sees a tmpfs of `bytes` mounted at `dir` (in a mount namespace
// of its own, so nothing outside the child sees it): a full disk as a fixture. The text the body
// answers, or nothing when this machine does not let us make such a namespace.
inline std::optional<std::string> in_small_tmpfs(const std::filesystem::path& dir, std::size_t bytes,
                                                 const std::function<std::string()>& body) {
  std::filesystem::create_directories(dir);
  int channel[2];
  if (::pipe(channel) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    ::close(channel[0]);
    const std::string size = "size=" + std::to_string(bytes);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tovrel-test", dir.c_str(), "tmpfs", 0, size.c_str()) != 0) {
      ::_exit(77);
    }
    const std::string answer = body();
    const bool sent = ::write(channel[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
    ::_exit(sent ? 0 : 1);
  }
  ::close(channel[1]);
  std::string answer;
  char buffer[4096];
  for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<size_t>(got));
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<the child did not finish>";
  return answer;
}

// The peak of this process's resident memory, in KiB, since the last reset_peak_memory().
inline std::uint64_t peak_memory_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
  }
  return 0;
}
inline void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace tovrel::testing
