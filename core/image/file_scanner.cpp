#include "core/image/file_scanner.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/base/natural_order.h"
#include "core/base/text.h"
#include "core/pixels/image_formats.h"
#include "core/platform/file_io.h"
#include "core/platform/folder_listing.h"
#include "core/platform/path_names.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;

using platform::FolderListing;

std::optional<FolderEntry> entry_for(const FolderListing& folder, const platform::ListedEntry& item,
                                     const std::string& dir) {
  const std::string_view name = item.name;
  const struct stat& own = item.info;  // what the listing knows: the entry itself, a link not followed
  if (S_ISLNK(own.st_mode)) {
    const std::optional<struct stat> target = folder.stat_target(item.name);
    if (!target || !S_ISREG(target->st_mode)) return std::nullopt;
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
  if (const std::optional<FolderListing> folder = FolderListing::open(dir, FolderListing::Link::Follow)) {
    // A listing that fails part-way leaves the entries so far standing.
    folder->for_each([&](const platform::ListedEntry& item) {
      if (auto entry = entry_for(*folder, item, dir)) entries.push_back(std::move(*entry));
    }, [](std::string_view name) { return is_supported_image(fs::path(name)); });
  }
  natural_sort(entries, [](const FolderEntry& entry) -> const std::string& { return entry.name; });

  if (entries.empty()) {
    // An empty answer must not hide a folder that could not be read at all.
    if (!FolderListing::open(dir, FolderListing::Link::Follow)) {
      return fail(fmt::format("文件夹读不了（权限？）: {}", platform::system_error_text(errno)));
    }
  }
  return entries;
}

}  // namespace tovrel
