#include "core/image/file_scanner.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <set>

#include "core/base/natural_order.h"
#include "core/base/text.h"
#include "core/pixels/image_formats.h"
#include "core/platform/file_io.h"
#include "core/platform/folder_listing.h"
#include "core/platform/logger.h"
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

// The page knows a picture by its path only, and every command it sends opens that path: a name
// that is not valid UTF-8 is listed under its look-alike with U+FFFD, which must then name no file
// at all. Where it names one (the look-alike itself, listed or not), or another such name reads the
// same, the name is left out and the log says so.
void leave_out_lookalike_paths(std::vector<FolderEntry>& entries, const std::vector<std::string>& unreadable_names,
                               const std::string& dir) {
  if (unreadable_names.empty()) return;
  std::map<std::string, int> lossy_paths;
  for (const std::string& name : unreadable_names) ++lossy_paths[path_text(join_path(dir, name))];
  std::set<std::string> left_out;
  for (const std::string& name : unreadable_names) {
    const std::string path = path_text(join_path(dir, name));
    struct stat info {};
    std::string why;
    if (::lstat(path.c_str(), &info) == 0) {
      why = fmt::format("{} names another file", path);
    } else if (lossy_paths[path] > 1) {
      why = fmt::format("another name that is not valid UTF-8 reads as {} too", path);
    } else {
      continue;
    }
    write_log("ERROR", "scan", fmt::format("{} is not listed: its name is not valid UTF-8, and {}",
                                           escaped_utf8(join_path(dir, name).native()), why));
    left_out.insert(path);
  }
  // A valid name is its own path: only entries without one (name "") are left out.
  std::erase_if(entries, [&](const FolderEntry& entry) { return entry.name.empty() && left_out.count(entry.path); });
}

bool is_folder(const std::string& dir) {
  struct stat info {};
  return ::stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

Result<std::vector<FolderEntry>> scan_folder_blocking(const std::string& dir) {
  if (!is_folder(dir)) return fail(fmt::format("不是文件夹: {}", dir));

  std::vector<FolderEntry> entries;
  std::vector<std::string> unreadable_names;  // not valid UTF-8, listed under a lossy path
  if (const std::optional<FolderListing> folder = FolderListing::open(dir, FolderListing::Link::Follow)) {
    // A listing that fails part-way leaves the entries so far standing.
    folder->for_each([&](const platform::ListedEntry& item) {
      auto entry = entry_for(*folder, item, dir);
      if (!entry) return;
      if (!is_valid_utf8(item.name)) unreadable_names.push_back(item.name);
      entries.push_back(std::move(*entry));
    }, [](std::string_view name) { return is_supported_image(fs::path(name)); });
  }
  leave_out_lookalike_paths(entries, unreadable_names, dir);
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
