// Debian's b3sum as an independent BLAKE3 to check ours against. Tests skip when it is not installed.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

extern char** environ;

namespace tovrel::testing {

inline bool b3sum_available() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    if (::access((std::string(dir) + "/b3sum").c_str(), X_OK) == 0) return true;
  }
  return false;
}

// The hex digest of `length` output bytes of the file, as b3sum prints it; nothing when it fails.
inline std::optional<std::string> b3sum_hex(const std::filesystem::path& file, size_t length = 32) {
  const std::filesystem::path out = file.string() + ".b3sum";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> words = {"b3sum", "--no-names", "--length", std::to_string(length), file.string()};
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "b3sum", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::string text = read_text(out);
  std::filesystem::remove(out);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace tovrel::testing
