#include "app/commands/file_ops.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string_view>

#include "core/base/text.h"
#include "core/base/unique_fd.h"
#include "core/platform/file_io.h"
#include "core/platform/unique_dir.h"

namespace tovrel {
namespace {

using platform::Durability;
using platform::system_error_text;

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

// A copy is written under a name of its own until it is whole, so a cut-short copy never sits under
// a picture's name. Hidden, and without a picture's extension, so no folder listing shows it. The
// writer's process id in the name tells a later run whether the copy can still be finished.
constexpr std::string_view PARTIAL_PREFIX = ".tovrel-copy-";
constexpr std::string_view PARTIAL_SUFFIX = ".part";

fs::path partial_copy_path(const fs::path& target_dir) {
  static std::atomic<std::uint64_t> next{0};
  return target_dir / fmt::format("{}{}-{}{}", PARTIAL_PREFIX, ::getpid(), next.fetch_add(1, std::memory_order_relaxed),
                                  PARTIAL_SUFFIX);
}

// The writer's process id of a partial copy's name, none for any other name.
std::optional<pid_t> partial_copy_writer(std::string_view name) {
  if (!name.starts_with(PARTIAL_PREFIX) || !name.ends_with(PARTIAL_SUFFIX)) return std::nullopt;
  name.remove_prefix(PARTIAL_PREFIX.size());
  const std::size_t dash = name.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + dash, pid);
  if (error != std::errc{} || end != name.data() + dash || pid <= 0) return std::nullopt;
  return pid;
}

// A copy cut short by a kill stays behind under its partial name; the next transfer into the folder
// removes those of ours whose writer has gone. A live writer (another window, or this process) is
// left alone, and so is every file that is not ours.
void remove_stale_partial_copies(const fs::path& target_dir) {
  const platform::UniqueDir dir = platform::UniqueDir::adopt(
      UniqueFd(::open(target_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
  if (!dir) return;
  const int dir_fd = ::dirfd(dir.get());
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::optional<pid_t> writer = partial_copy_writer(entry->d_name);
    if (!writer || ::kill(*writer, 0) == 0 || errno != ESRCH) continue;
    struct stat info {};
    if (::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
    (void)::unlinkat(dir_fd, entry->d_name, 0);
  }
}

// Spares copying a whole picture only to find every name taken. A name that cannot be looked at
// counts as free: creating the copy then reports why.
bool any_name_free(const std::vector<fs::path>& candidates) {
  return std::any_of(candidates.begin(), candidates.end(), [](const fs::path& candidate) {
    struct stat info {};
    return ::lstat(candidate.c_str(), &info) != 0;
  });
}

Error all_names_taken(const fs::path& source) {
  return fail(fmt::format("目标目录里同名候选全部被占: {}", path_text(source.filename())));
}

// Writes the whole copy under a partial name, with the source's mode and last-write time, synced
// when asked; the partial name, or the error text of the copy.
Result<fs::path> write_partial_copy(const platform::RegularFile& from, const fs::path& target_dir,
                                    Durability durability) {
  const fs::path partial = partial_copy_path(target_dir);
  UniqueFd to(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!to.valid()) return fail(fmt::format("创建目标文件失败: {}", system_error_text(errno)));
  int error = copy_contents(from.fd.get(), to.get());
  if (error == 0) {
    // Neither a failed mode (a file system without modes) nor a failed time spoils a good copy.
    (void)::fchmod(to.get(), from.info.st_mode & 0777);
    const struct timespec times[2] = {{0, UTIME_OMIT}, from.info.st_mtim};
    (void)::futimens(to.get(), times);
  }
  if (error == 0 && durability == Durability::Synced && ::fsync(to.get()) != 0) error = errno;
  if (error == 0 && to.close() != 0) error = errno;
  if (error != 0) {
    ::unlink(partial.c_str());
    return fail(fmt::format("复制文件失败: {}", system_error_text(error)));
  }
  return partial;
}

// Copies an opened source into the first free candidate; only a whole copy ever takes the name.
Result<fs::path> copy_opened(const platform::RegularFile& from, const fs::path& source, const fs::path& target_dir,
                             Durability durability, const Clock& clock) {
  const std::vector<fs::path> candidates = unique_target_candidates(target_dir, source, clock());
  if (!any_name_free(candidates)) return all_names_taken(source);
  TOVREL_TRY(const fs::path partial, write_partial_copy(from, target_dir, durability));
  for (const fs::path& candidate : candidates) {
    const int error = platform::rename_no_replace(partial, candidate);
    if (error == EEXIST) continue;
    if (error != 0) {
      ::unlink(partial.c_str());
      return fail(fmt::format("创建目标文件失败: {}", system_error_text(error)));
    }
    if (durability == Durability::Synced) platform::sync_folder(target_dir);
    return candidate;
  }
  ::unlink(partial.c_str());
  return all_names_taken(source);
}

// The rename that moves a file within one file system; a taken name is passed over, never replaced.
std::optional<fs::path> rename_to_unique(const fs::path& source, const fs::path& target_dir, const Clock& clock) {
  for (const fs::path& candidate : unique_target_candidates(target_dir, source, clock())) {
    const int error = platform::rename_no_replace(source, candidate);
    if (error == 0) return candidate;
    if (error == EXDEV) return std::nullopt;
  }
  return std::nullopt;
}

bool is_symbolic_link(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

Result<fs::path> move_one(const fs::path& source, const fs::path& target_dir, const Clock& clock) {
  auto from = platform::open_regular_file(source);
  if (!from) return fail(fmt::format("打开源文件失败: {}", from.error()));
  // Renaming a link would move the link and leave the picture behind (a relative link would then
  // dangle), so the picture's content goes across instead and only the link is removed.
  if (!is_symbolic_link(source)) {
    if (auto renamed = rename_to_unique(source, target_dir, clock)) return *renamed;
  }
  // The copy must be on the disk before the only other copy goes.
  TOVREL_TRY(fs::path copy, copy_opened(*from, source, target_dir, Durability::Synced, clock));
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
  const auto from = platform::open_regular_file(source);
  if (!from) return fail(fmt::format("打开源文件失败: {}", from.error()));
  return copy_opened(*from, source, target_dir, durability, clock);
}

MoveResult move_or_copy(const std::vector<std::string>& paths, const std::string& target_dir, Transfer transfer,
                        const Clock& clock) {
  MoveResult result;
  remove_stale_partial_copies(fs::path(target_dir));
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
