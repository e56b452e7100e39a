// Listing a folder's entries, each with the metadata of the entry itself (fstatat with
// AT_SYMLINK_NOFOLLOW). Sub-folders are opened relative to their parent with O_NOFOLLOW, so a walk
// of the cache never follows a symbolic link below the folder it starts from: a link planted in the
// cache can at most be removed itself, and no sweep is ever led into a folder outside the cache.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/unique_fd.h"

namespace tovrel::platform {

namespace fs = std::filesystem;

struct ListedEntry {
  std::string name;
  struct stat info;  // of the entry itself, never of a link's target
};

// Nanoseconds since 1970 of a stat time, negative before 1970, saturated at the ends of int64.
std::int64_t stat_time_ns(const struct timespec& time);

class FolderListing {
 public:
  enum class Link { Follow, Refuse };

  // The starting folder: the cache root may follow a link (a cache folder the user has linked
  // elsewhere on purpose is still swept); a folder inside the cache refuses one. None when it cannot
  // be opened as a folder, with errno telling why.
  static std::optional<FolderListing> open(const fs::path& folder, Link link);

  // A sub-folder by name; none when it is missing, not a folder, or a symbolic link.
  std::optional<FolderListing> open_child(const std::string& name) const;

  // Every entry but "." and ".."; entries whose metadata cannot be read are skipped. A failure of
  // the listing itself ends it early and silently. With `wanted`, names it refuses are skipped
  // before their metadata is read: a folder of thousands of sidecar files costs no stat for them.
  void for_each(const std::function<void(const ListedEntry&)>& visit,
                const std::function<bool(std::string_view name)>& wanted = {}) const;

  // The metadata of what an entry's link points to (of the entry itself when it is no link); none
  // when that cannot be read, as for a dangling link.
  std::optional<struct stat> stat_target(const std::string& name) const;

  // unlinkat on a non-folder entry (a link is removed itself); true on success.
  bool remove_file(const std::string& name) const;
  // rmdir of an empty sub-folder; true on success.
  bool remove_empty_folder(const std::string& name) const;

  const fs::path& path() const { return path_; }
  fs::path child_path(const std::string& name) const { return path_ / name; }

 private:
  FolderListing(UniqueFd fd, fs::path path) : fd_(std::move(fd)), path_(std::move(path)) {}

  UniqueFd fd_;
  fs::path path_;
};

}  // namespace tovrel::platform
