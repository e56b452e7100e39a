// Opening files that must be regular, whole-file reads, and the renames that keep readers from ever
// seeing half a file and never replace a namesake.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/base/unique_fd.h"

namespace tovrel::platform {

namespace fs = std::filesystem;

// The system's description of an error number, as "Permission denied (os error 13)".
std::string system_error_text(int error_number);
std::string system_error_text(const std::error_code& error);

// A file opened for reading that was a regular file when opened. A FIFO, a device or a socket is
// refused on the opened descriptor, so what was checked is what gets read; the open itself never
// waits for a FIFO's writer. A path with a NUL byte is refused rather than cut short.
struct RegularFile {
  UniqueFd fd;
  struct stat info {};
};
// The error is the system's description; a folder gives "Is a directory (os error 21)".
Result<RegularFile> open_regular_file(const fs::path& path);

// The program's own files are small: past this a file is refused before it can fill the memory.
inline constexpr std::uint64_t READ_FILE_LIMIT = std::uint64_t{256} << 20;

// The whole of a regular file, read to its end (so /proc files, which claim size 0, read whole).
Result<std::string> read_file(const fs::path& path, std::uint64_t max_bytes = READ_FILE_LIMIT);

// Writes all of `bytes`, going on after short writes and interruptions; false with errno set.
bool write_all(int fd, std::string_view bytes);

// Writes a small file of the program's own in place (a marker, a record), replacing what it held;
// a link under its name is refused (ELOOP), never written through. False with errno set.
bool write_small_file(const fs::path& path, std::string_view bytes);

// Makes a folder's new names durable; failures are ignored, as the data is already written.
void sync_folder(const fs::path& dir);

// Files that hold the user's decisions are synced to the disk before they replace the old one,
// so a power cut leaves either the old or the new file, never an empty one.
enum class Durability { Plain, Synced };

struct ReplaceFailure {
  enum class Stage { Write, Commit } stage;
  std::string detail;  // the system's description
};

// Writes bytes to `temporary` and renames it over `target`. The temporary name is created afresh
// (O_EXCL | O_NOFOLLOW, after removing what a failed attempt left there), so a link planted under
// it can never make us write through it.
std::optional<ReplaceFailure> replace_file(const fs::path& target, const fs::path& temporary,
                                           std::string_view bytes, Durability durability);

// Renames `from` to `to` only while `to` does not exist: 0, EEXIST when the name is taken, EXDEV
// across file systems, else the errno of the failure. Never replaces a namesake where the file
// system offers an exclusive rename or hard links; elsewhere the name is checked just before.
int rename_no_replace(const fs::path& from, const fs::path& to);

}  // namespace tovrel::platform
