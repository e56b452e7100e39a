// A plug-in context of its own for each test: a program folder whose plug-in folders the test
// fills with real or fake plug-ins, and a cache root the decoders write their temporary files into.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/cache/cache_state.h"
#include "core/image/image_state.h"
#include "core/plugins/plugin_state.h"
#include "fake_plugins.h"
#include "fixture_support.h"
#include "test_support.h"

namespace tovrel::testing {

namespace fs = std::filesystem;

// Sets an environment variable the fake plug-ins read, for the life of the test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
  ~ScopedEnv() { ::unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
};

class PluginDecodes : public ::testing::Test {
 protected:
  TempDir tmp_;
  ImageState image_;
  CacheState cache_{tmp_ / "cache"};
  PluginState plugins_{PluginHostSetup{.plugin_roots = [this] { return std::vector<fs::path>{tmp_ / "app"}; },
                                       .program_dir = [this] { return std::optional<fs::path>(tmp_ / "app"); },
                                       .temp_root = tmp_.path()}};

  PluginContext context() { return {plugins_, image_, cache_}; }

  // `program` as the plug-in of `id` ("raw_plugin" or "ffmpeg"), under the name `executable`.
  void install(const char* id, const char* executable, const fs::path& program) {
    const fs::path folder = tmp_ / "app/plugin" / id;
    fs::create_directories(folder);
    fs::remove(folder / executable);
    fs::create_symlink(program, folder / executable);
    plugins_.host.forget_plugin_locations();
  }
  void install_raw_plugin(const fs::path& program) { install("raw_plugin", "dcraw_emu", program); }
  void install_ffmpeg(const fs::path& program) { install("ffmpeg", "ffmpeg", program); }

  // The decoders' temporary files still in the cache root.
  std::vector<std::string> temporary_files_left() const {
    std::vector<std::string> left;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(tmp_ / "cache", error)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("raw_", 0) == 0 || name.rfind("ffmpeg_out_", 0) == 0) left.push_back(name);
    }
    return left;
  }

  // A copy of a fixture under `name` in the test's own folder.
  fs::path copy_fixture(const std::string& fixture, const std::string& name) const {
    const fs::path copy = tmp_ / name;
    fs::create_directories(copy.parent_path());
    fs::copy_file(fixture_path(fixture), copy);
    return copy;
  }

  static bool have(const char* program) { return fs::exists(program); }
};

inline std::vector<std::string> logged_lines(const fs::path& log) {
  std::vector<std::string> lines;
  std::string text = read_text(log);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

}  // namespace tovrel::testing
