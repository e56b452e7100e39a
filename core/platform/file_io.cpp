#include "core/platform/file_io.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/platform/unique_fd.h"

namespace tovrel::platform {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

void sync_folder(const fs::path& dir) {
  UniqueFd folder(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.valid()) ::fsync(folder.get());
}

std::string system_error_text(int error_number) {
  return fmt::format("{} (os error {})", std::strerror(error_number), error_number);
}

std::string system_error_text(const std::error_code& error) { return system_error_text(error.value()); }

Result<std::string> read_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail(system_error_text(errno));
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    if (got == 0) break;
    content.append(buffer, static_cast<size_t>(got));
  }
  return content;
}

std::optional<ReplaceFailure> replace_file(const fs::path& target, const fs::path& temporary,
                                           std::string_view bytes, Durability durability) {
  using Stage = ReplaceFailure::Stage;
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid()) return ReplaceFailure{Stage::Write, system_error_text(errno)};
  if (!write_all(fd.get(), bytes)) return ReplaceFailure{Stage::Write, system_error_text(errno)};
  if (durability == Durability::Synced && ::fsync(fd.get()) != 0) {
    return ReplaceFailure{Stage::Write, system_error_text(errno)};
  }
  if (fd.close() != 0) return ReplaceFailure{Stage::Write, system_error_text(errno)};
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    return ReplaceFailure{Stage::Commit, system_error_text(errno)};
  }
  if (durability == Durability::Synced) {
    // The rename itself lives in the folder; sync it so the new name survives a power cut too.
    sync_folder(target.parent_path());
  }
  return std::nullopt;
}

}  // namespace tovrel::platform
