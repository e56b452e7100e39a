#include "core/platform/file_io.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/base/unique_fd.h"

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

bool write_small_file(const fs::path& path, std::string_view bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  return fd.valid() && write_all(fd.get(), bytes) && fd.close() == 0;
}

void sync_folder(const fs::path& dir) {
  UniqueFd folder(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.valid()) ::fsync(folder.get());
}

std::string system_error_text(int error_number) {
  return fmt::format("{} (os error {})", std::strerror(error_number), error_number);
}

std::string system_error_text(const std::error_code& error) { return system_error_text(error.value()); }

Result<RegularFile> open_regular_file(const fs::path& path) {
  if (path.native().find('\0') != std::string::npos) return fail(system_error_text(EINVAL));
  RegularFile file;
  file.fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file.fd.valid()) return fail(system_error_text(errno));
  if (::fstat(file.fd.get(), &file.info) != 0) return fail(system_error_text(errno));
  if (S_ISDIR(file.info.st_mode)) return fail(system_error_text(EISDIR));
  if (!S_ISREG(file.info.st_mode)) return fail("not a regular file (a FIFO, device or socket)");
  // Reads of a regular file never wait anyway; cleared so nothing downstream meets EAGAIN.
  ::fcntl(file.fd.get(), F_SETFL, ::fcntl(file.fd.get(), F_GETFL) & ~O_NONBLOCK);
  return file;
}

Result<std::string> read_file(const fs::path& path, std::uint64_t max_bytes) {
  TOVREL_TRY(const RegularFile file, open_regular_file(path));
  if (static_cast<std::uint64_t>(file.info.st_size) > max_bytes) {
    return fail(fmt::format("file too large ({} bytes, at most {} are read)", file.info.st_size, max_bytes));
  }
  std::string content;
  // One allocation of the expected size: every doubling of a large text copies it and touches new pages.
  content.reserve(static_cast<size_t>(file.info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(file.fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    if (got == 0) break;
    // The size was only a hint: a file growing while it is read is held to the limit too.
    if (content.size() + static_cast<std::uint64_t>(got) > max_bytes) {
      return fail(fmt::format("file too large (more than {} bytes)", max_bytes));
    }
    content.append(buffer, static_cast<size_t>(got));
  }
  return content;
}

std::optional<ReplaceFailure> replace_file(const fs::path& target, const fs::path& temporary,
                                           std::string_view bytes, Durability durability) {
  using Stage = ReplaceFailure::Stage;
  // What lies under the temporary name is a leftover of a failed attempt, or something planted;
  // unlinking removes a link itself, never what it points to.
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) return ReplaceFailure{Stage::Write, system_error_text(errno)};
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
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

int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
  // No exclusive rename here: a hard link claims the name just as exclusively.
  if (::link(from.c_str(), to.c_str()) == 0) {
    if (::unlink(from.c_str()) == 0) return 0;
    const int error = errno;
    ::unlink(to.c_str());
    return error;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) return errno;
  // Neither (a folder, or a file system without hard links): check the name just before renaming.
  struct stat info {};
  if (::lstat(to.c_str(), &info) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace tovrel::platform
