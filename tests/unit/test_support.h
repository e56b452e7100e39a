// Shared helpers of the unit tests.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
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

}  // namespace tovrel::testing
