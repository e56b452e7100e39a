/*
 * Holds one open folder descriptor and lists, inspects and removes entries by name relative to it,
 * so the work stays in the folder that was opened even if its path is renamed meanwhile. A walk
 * begins with open and goes down through open_child, each listing owning its own descriptor. The
 * stored path takes no part in those later calls; it only gives callers a path to use.
 */
#include "core/platform/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <limits>

#include "core/platform/unique_dir.h"

namespace tovrel::platform {
namespace {

constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

bool is_dot_or_dot_dot(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

}  // namespace

std::int64_t stat_time_ns(const struct timespec& time) {
  constexpr std::int64_t NS = 1'000'000'000;
  constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
  // MAX / NS is 9223372036, so seconds from that value up saturate. The second given away leaves
  // room to add tv_nsec without overflow.
  if (time.tv_sec > MAX / NS - 1) return MAX;
  if (time.tv_sec < MIN / NS + 1) return MIN;
  return static_cast<std::int64_t>(time.tv_sec) * NS + time.tv_nsec;
}

std::optional<FolderListing> FolderListing::open(const fs::path& folder, Link link) {
  // O_NOFOLLOW concerns only the last part of the path; links in the parts before it are still
  // followed.
  UniqueFd fd(::open(folder.c_str(), FOLDER_FLAGS | (link == Link::Refuse ? O_NOFOLLOW : 0)));
  if (!fd.valid()) return std::nullopt;
  return FolderListing(std::move(fd), folder);
}

std::optional<FolderListing> FolderListing::open_child(const std::string& name) const {
  UniqueFd fd(::openat(fd_.get(), name.c_str(), FOLDER_FLAGS | O_NOFOLLOW));
  if (!fd.valid()) return std::nullopt;
  return FolderListing(std::move(fd), child_path(name));
}

void FolderListing::for_each(const std::function<void(const ListedEntry&)>& visit,
                             const std::function<bool(std::string_view name)>& wanted) const {
  // fdopendir takes the descriptor it is given; a duplicate keeps ours for the *at calls.
  UniqueFd copy(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
  if (!copy.valid()) return;
  const UniqueDir dir = UniqueDir::adopt(std::move(copy));
  if (!dir) return;
  ::rewinddir(dir.get());  // the duplicate shares the position of any earlier listing
  // One entry is reused for the whole listing, so a visitor that keeps anything beyond its call
  // must copy it.
  ListedEntry entry;
  while (const dirent* raw = ::readdir(dir.get())) {
    if (is_dot_or_dot_dot(raw->d_name)) continue;
    if (wanted && !wanted(raw->d_name)) continue;
    // An entry removed between readdir and this call fails here and is passed over.
    if (::fstatat(fd_.get(), raw->d_name, &entry.info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entry.name = raw->d_name;
    visit(entry);
  }
}

std::optional<struct stat> FolderListing::stat_target(const std::string& name) const {
  struct stat info {};
  if (::fstatat(fd_.get(), name.c_str(), &info, 0) != 0) return std::nullopt;
  return info;
}

bool FolderListing::remove_file(const std::string& name) const { return ::unlinkat(fd_.get(), name.c_str(), 0) == 0; }

bool FolderListing::remove_empty_folder(const std::string& name) const {
  return ::unlinkat(fd_.get(), name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace tovrel::platform
