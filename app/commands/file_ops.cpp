#include "app/commands/file_ops.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/base/text.h"
#include "core/platform/file_io.h"
#include "core/platform/unique_fd.h"

namespace tovrel {
namespace {

using platform::Durability;
using platform::system_error_text;
using platform::UniqueFd;

constexpr size_t COPY_BUFFER_BYTES = 8192;

// 0 when the contents went across whole, else the errno of the failed step.
int copy_contents(int from, int to) {
  char buffer[COPY_BUFFER_BYTES];
  for (;;) {
    const ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) return 0;
    if (!platform::write_all(to, std::string_view(buffer, static_cast<size_t>(got)))) return errno;
  }
}

// The rename that moves a file within one file system. Each name is claimed by an exclusive
// placeholder first, so the rename only ever replaces our own empty file.
std::optional<fs::path> rename_to_unique(const fs::path& source, const fs::path& target_dir, const Clock& clock) {
  for (const fs::path& candidate : unique_target_candidates(target_dir, source, clock())) {
    UniqueFd placeholder(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!placeholder.valid()) {
      if (errno == EEXIST) continue;
      return std::nullopt;
    }
    placeholder.close();
    if (::rename(source.c_str(), candidate.c_str()) == 0) return candidate;
    const int error = errno;
    ::unlink(candidate.c_str());
    if (error == EXDEV) return std::nullopt;
  }
  return std::nullopt;
}

Result<fs::path> move_one(const fs::path& source, const fs::path& target_dir, const Clock& clock) {
  if (auto renamed = rename_to_unique(source, target_dir, clock)) return *renamed;
  // Across file systems the copy must be on the disk before the only other copy goes.
  TOVREL_TRY(fs::path copy, copy_to_unique(source, target_dir, Durability::Synced, clock));
  if (::unlink(source.c_str()) != 0) {
    return fail(fmt::format("复制完成但删除源文件失败: {}", system_error_text(errno)));
  }
  return copy;
}

Result<fs::path> transfer_one(const std::string& source_text, const fs::path& target_dir, Transfer transfer,
                              const Clock& clock) {
  const fs::path source(source_text);
  struct stat info {};
  if (::stat(source.c_str(), &info) != 0) return fail(fmt::format("源文件不存在: {}", source_text));
  if (::stat(target_dir.c_str(), &info) != 0) {
    std::error_code error;
    fs::create_directories(target_dir, error);
    if (error) return fail(fmt::format("创建目标文件夹失败: {}", system_error_text(error)));
  }
  if (transfer == Transfer::Copy) return copy_to_unique(source, target_dir, Durability::Plain, clock);
  return move_one(source, target_dir, clock);
}

}  // namespace

SystemTime system_now() { return std::chrono::system_clock::now(); }

std::vector<fs::path> unique_target_candidates(const fs::path& target_dir, const fs::path& source,
                                               SystemTime now) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  const std::string stamp = std::to_string(seconds < 0 ? 0 : seconds);
  fs::path name = source.filename();
  if (name.empty()) name = "image";
  // A leading dot alone makes no extension, as in ".profile"; the split is std::filesystem's.
  const std::string stem = name.stem().string();
  const std::string extension = name.extension().string();  // with its dot, or empty

  std::vector<fs::path> candidates;
  candidates.reserve(UNIQUE_NAME_MAX_SUFFIX + 1);
  candidates.push_back(target_dir / name);
  candidates.push_back(target_dir / fmt::format("{}_{}{}", stem, stamp, extension));
  for (int suffix = 2; suffix <= UNIQUE_NAME_MAX_SUFFIX; ++suffix) {
    candidates.push_back(target_dir / fmt::format("{}_{}_{}{}", stem, stamp, suffix, extension));
  }
  return candidates;
}

Result<fs::path> copy_to_unique(const fs::path& source, const fs::path& target_dir, platform::Durability durability,
                                const Clock& clock) {
  UniqueFd from(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!from.valid()) return fail(fmt::format("打开源文件失败: {}", system_error_text(errno)));
  struct stat info {};
  const bool has_time = ::fstat(from.get(), &info) == 0;

  for (const fs::path& candidate : unique_target_candidates(target_dir, source, clock())) {
    UniqueFd to(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!to.valid()) {
      if (errno == EEXIST) continue;
      return fail(fmt::format("创建目标文件失败: {}", system_error_text(errno)));
    }
    int error = copy_contents(from.get(), to.get());
    if (error == 0 && durability == Durability::Synced && ::fsync(to.get()) != 0) error = errno;
    if (error == 0 && has_time) {
      const struct timespec times[2] = {{0, UTIME_OMIT}, info.st_mtim};
      ::futimens(to.get(), times);  // a copy without the time is still a good copy
    }
    if (error == 0 && to.close() != 0) error = errno;
    if (error != 0) {
      ::unlink(candidate.c_str());
      return fail(fmt::format("复制文件失败: {}", system_error_text(error)));
    }
    if (durability == Durability::Synced) platform::sync_folder(target_dir);
    return candidate;
  }
  return fail(fmt::format("目标目录里同名候选全部被占: {}", path_text(source.filename())));
}

MoveResult move_or_copy(const std::vector<std::string>& paths, const std::string& target_dir, Transfer transfer,
                        const Clock& clock) {
  MoveResult result;
  for (const std::string& source : paths) {
    auto outcome = transfer_one(source, fs::path(target_dir), transfer, clock);
    if (outcome) {
      result.done.push_back({source, path_text(*outcome)});
    } else {
      result.errors.push_back(fmt::format("{}: {}", source, outcome.error()));
    }
  }
  return result;
}

}  // namespace tovrel
