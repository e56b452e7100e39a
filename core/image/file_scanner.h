// The pictures of one folder, in natural name order: the page's working set when a folder opens.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"

namespace tovrel {

struct FolderEntry {
  std::string path;                  // the folder joined with the name; invalid UTF-8 shown as U+FFFD
  std::string name;                  // "" when the name is not valid UTF-8
  std::uint64_t size = 0;            // from the listing
  std::optional<std::int64_t> modified;  // whole seconds since 1970, rounded down; none before 1970
  bool operator==(const FolderEntry&) const = default;
};

// Supported pictures directly in `dir` (sub-folders are not entered); a link to a picture counts,
// with the size and time the listing shows for the link itself. Nothing is opened: one metadata
// read per picture.
Result<std::vector<FolderEntry>> scan_folder_blocking(const std::string& dir);

}  // namespace tovrel
