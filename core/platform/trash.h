// Our own trash, after the freedesktop.org Trash specification 1.0: a trashed file keeps a
// .trashinfo beside it, from which any desktop's trash can put it back.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/local_time.h"
#include "core/base/result.h"

namespace tovrel::platform {

namespace fs = std::filesystem;

struct TrashPlaces {
  fs::path home_trash;              // $XDG_DATA_HOME/Trash
  std::optional<fs::path> top_dir;  // takes the place of the mount's top folder, for tests
};

// The home trash under the data home; an error when no data home can be determined.
Result<TrashPlaces> default_trash_places();

// The top folder of the mount that holds `dir` (an existing folder): its highest ancestor on the same
// mount. A bind mount is a mount of its own, though it shares its device with what it shows.
Result<fs::path> mount_top(const fs::path& dir);

struct Trashed {
  fs::path file;  // where the file now lies, in the trash's files/
  fs::path info;  // its .trashinfo
};

// Moves one file, folder or symbolic link (the link itself, never its target) into the trash of
// its own mount: the home trash on the home trash's mount, else the mount's $topdir/.Trash/$uid or
// $topdir/.Trash-$uid. Nothing is ever deleted: a file that cannot be trashed is an error, whose text
// is the reason.
Result<Trashed> move_to_trash(const fs::path& path, const TrashPlaces& places, SystemTime now);

// The Path= value of a .trashinfo: every byte but the unreserved characters of RFC 3986 and "/"
// as %XX (the specification asks for the escaping of RFC 2396 URIs).
std::string trash_path_escape(std::string_view bytes);

}  // namespace tovrel::platform
