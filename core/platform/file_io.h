// Whole-file reads and the write-then-rename that keeps readers from ever seeing half a file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace tovrel::platform {

namespace fs = std::filesystem;

// The system's description of an error number, as "Permission denied (os error 13)".
std::string system_error_text(int error_number);
std::string system_error_text(const std::error_code& error);

Result<std::string> read_file(const fs::path& path);

// Writes all of `bytes`, going on after short writes and interruptions; false with errno set.
bool write_all(int fd, std::string_view bytes);

// Makes a folder's new names durable; failures are ignored, as the data is already written.
void sync_folder(const fs::path& dir);

// Files that hold the user's decisions are synced to the disk before they replace the old one,
// so a power cut leaves either the old or the new file, never an empty one.
enum class Durability { Plain, Synced };

struct ReplaceFailure {
  enum class Stage { Write, Commit } stage;
  std::string detail;  // the system's description
};

// Writes bytes to `temporary` (created or truncated) and renames it over `target`.
std::optional<ReplaceFailure> replace_file(const fs::path& target, const fs::path& temporary,
                                           std::string_view bytes, Durability durability);

}  // namespace tovrel::platform
