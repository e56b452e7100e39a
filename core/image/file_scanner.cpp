#include "core/image/file_scanner.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "core/base/natural_order.h"
#include "core/base/text.h"
#include "core/pixels/image_formats.h"
#include "core/platform/file_io.h"
#include "core/platform/path_names.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

std::optional<FolderEntry> entry_for(int folder_fd, const dirent& item, const std::string& dir) {
  const std::string_view name = item.d_name;
  if (name == "." || name == ".." || !is_supported_image(fs::path(name))) return std::nullopt;

  struct stat own {};  // what the listing knows: the entry itself, a link not followed
  if (::fstatat(folder_fd, item.d_name, &own, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  if (S_ISLNK(own.st_mode)) {
    struct stat target {};
    if (::fstatat(folder_fd, item.d_name, &target, 0) != 0 || !S_ISREG(target.st_mode)) return std::nullopt;
  } else if (!S_ISREG(own.st_mode)) {
    return std::nullopt;
  }

  FolderEntry entry;
  entry.path = path_text(join_path(dir, name));
  entry.name = is_valid_utf8(name) ? std::string(name) : std::string();
  entry.size = static_cast<std::uint64_t>(own.st_size);
  if (own.st_mtim.tv_sec >= 0) entry.modified = own.st_mtim.tv_sec;
  return entry;
}

bool is_folder(const std::string& dir) {
  struct stat info {};
  return ::stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

Result<std::vector<FolderEntry>> scan_folder_blocking(const std::string& dir) {
  if (!is_folder(dir)) return fail(fmt::format("不是文件夹: {}", dir));

  std::vector<FolderEntry> entries;
  if (DirHandle folder{::opendir(dir.c_str())}) {
    const int folder_fd = ::dirfd(folder.get());
    // readdir reports the end and an unreadable entry alike; either way the entries so far stand.
    while (const dirent* item = ::readdir(folder.get())) {
      if (auto entry = entry_for(folder_fd, *item, dir)) entries.push_back(std::move(*entry));
    }
  }
  natural_sort(entries, [](const FolderEntry& entry) -> const std::string& { return entry.name; });

  if (entries.empty()) {
    // An empty answer must not hide a folder that could not be read at all.
    DirHandle again{::opendir(dir.c_str())};
    if (!again) return fail(fmt::format("文件夹读不了（权限？）: {}", platform::system_error_text(errno)));
  }
  return entries;
}

}  // namespace tovrel
