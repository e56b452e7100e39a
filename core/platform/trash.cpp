#include "core/platform/trash.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/base/text.h"
#include "core/base/unique_fd.h"
#include "core/platform/file_io.h"
#include "core/platform/known_folders.h"

namespace tovrel::platform {
namespace {

// Enough for any real trash; past it something is wrong and a clear error beats a long loop.
constexpr int MAX_TRASH_NAME = 10000;

struct TrashDir {
  fs::path root;      // the folder holding files/ and info/
  fs::path info_path; // the Path= value before escaping
};

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

// The folder that holds `path`, canonical, with the last component kept as given, so that a
// symbolic link stays the link itself.
Result<fs::path> full_path(const fs::path& path) {
  std::error_code error;
  const fs::path absolute = path.is_absolute() ? path : fs::current_path(error) / path;
  if (error) return fail(fmt::format("cannot resolve {}: {}", path_text(path), system_error_text(error)));
  const fs::path name = absolute.filename();
  if (name.empty() || name == "." || name == ".." || !absolute.has_parent_path()) {
    return fail(fmt::format("{} names no file", path_text(path)));
  }
  const fs::path parent = fs::canonical(absolute.parent_path(), error);
  if (error) {
    return fail(fmt::format("cannot resolve the folder of {}: {}", path_text(path), system_error_text(error)));
  }
  return parent / name;
}

// A mount as the kernel tells it apart: its device, and its own number where the kernel gives one
// (from Linux 5.8). A bind mount shares the device of the file system it shows, and a rename across
// it fails all the same ("Invalid cross-device link"), so the device alone cannot tell.
struct MountId {
  dev_t device = 0;
  std::uint64_t mount = 0;
  friend bool operator==(const MountId&, const MountId&) = default;
};

Result<MountId> mount_of(const fs::path& path) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_MNT_ID, &info) != 0) {
    return fail(system_error_text(errno));
  }
  return MountId{::makedev(info.stx_dev_major, info.stx_dev_minor),
                 (info.stx_mask & STATX_MNT_ID) != 0 ? info.stx_mnt_id : 0};
}

// The mount of `path`, or of its nearest existing ancestor when it is not there yet.
Result<MountId> mount_of_nearest(fs::path path) {
  std::error_code error;
  while (!fs::exists(path, error) && !error && path.has_parent_path() && path.parent_path() != path) {
    path = path.parent_path();
  }
  return mount_of(path);
}

Status ensure_trash_layout(const fs::path& root) {
  TOVREL_CHECK(ensure_private_dir(root));
  TOVREL_CHECK(ensure_private_dir(root / "files"));
  return ensure_private_dir(root / "info");
}

bool is_sticky_folder(const fs::path& dir) {
  struct stat info {};
  return ::lstat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0;
}

// A trash on the file's own mount: the administrator's sticky .Trash/$uid where it is offered,
// else our own .Trash-$uid.
Result<TrashDir> top_trash(const fs::path& full, const fs::path& top) {
  const fs::path relative = full.lexically_relative(top);
  if (relative.empty() || *relative.begin() == "..") {
    return fail(fmt::format("{} does not lie under {}", path_text(full), path_text(top)));
  }
  const std::string uid = std::to_string(::geteuid());
  if (is_sticky_folder(top / ".Trash")) {
    const fs::path shared = top / ".Trash" / uid;
    if (ensure_trash_layout(shared)) return TrashDir{shared, relative};
  }
  const fs::path own = top / (".Trash-" + uid);
  if (auto made = ensure_trash_layout(own); !made) {
    return fail(fmt::format("no trash can be made on {}: {}", path_text(top), made.error()));
  }
  return TrashDir{own, relative};
}

// The home trash for a file on its mount; else the trash of the file's own mount, as a rename
// cannot leave a mount.
Result<TrashDir> trash_for(const fs::path& full, const TrashPlaces& places) {
  TOVREL_TRY(const MountId home_mount, mount_of_nearest(places.home_trash));
  TOVREL_TRY(const MountId file_mount, mount_of(full.parent_path()));
  if (home_mount == file_mount) {
    if (auto made = ensure_trash_layout(places.home_trash); !made) {
      return fail(fmt::format("the trash {} cannot be made: {}", path_text(places.home_trash), made.error()));
    }
    return TrashDir{places.home_trash, full};
  }
  Result<fs::path> top = places.top_dir ? Result<fs::path>(*places.top_dir) : mount_top(full.parent_path());
  Result<TrashDir> own = top ? top_trash(full, *top) : Result<TrashDir>(fail(top.error()));
  if (own) return own;
  return fail(fmt::format("{} lies on another mount than the home trash {}, and {}", path_text(full),
                          path_text(places.home_trash), own.error()));
}

// The longest name in files/ whose info file name, with ".trashinfo", still fits NAME_MAX (255).
constexpr std::size_t MAX_TRASHED_NAME = 245;

// "name.ext", then "name.2.ext", "name.3.ext" ... A longer name is shortened in its stem (the
// extension kept where it fits); the .trashinfo keeps the full original path.
std::string trash_name(const fs::path& name, int number) {
  const std::string stem = name.stem().string();
  const std::string tail = (number == 1 ? "" : fmt::format(".{}", number)) + name.extension().string();
  if (tail.size() >= MAX_TRASHED_NAME) return std::string(utf8_prefix(stem + tail, MAX_TRASHED_NAME));
  return std::string(utf8_prefix(stem, MAX_TRASHED_NAME - tail.size())) + tail;
}

}  // namespace

std::string trash_path_escape(std::string_view bytes) {
  std::string escaped;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_unreserved(byte) || byte == '/') {
      escaped += c;
    } else {
      escaped += fmt::format("%{:02X}", byte);
    }
  }
  return escaped;
}

Result<TrashPlaces> default_trash_places() {
  const auto data = data_home();
  if (!data) return fail("no data folder for the trash ($XDG_DATA_HOME and $HOME are unset)");
  return TrashPlaces{*data / "Trash", std::nullopt};
}

Result<fs::path> mount_top(const fs::path& dir) {
  TOVREL_TRY(const MountId mount, mount_of(dir));
  fs::path top = dir;
  while (top.has_parent_path() && top.parent_path() != top) {
    const Result<MountId> parent = mount_of(top.parent_path());
    if (!parent || *parent != mount) break;
    top = top.parent_path();
  }
  return top;
}

Result<Trashed> move_to_trash(const fs::path& path, const TrashPlaces& places, SystemTime now) {
  TOVREL_TRY(const fs::path full, full_path(path));
  struct stat info {};
  if (::lstat(full.c_str(), &info) != 0) return fail(system_error_text(errno));
  // Pictures, folders and links go to the trash; a FIFO or a device there is no one's picture.
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode) && !S_ISLNK(info.st_mode)) {
    return fail("not a regular file (a FIFO, device or socket)");
  }
  TOVREL_TRY(const TrashDir trash, trash_for(full, places));

  const std::string record = fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n",
                                         trash_path_escape(trash.info_path.native()),
                                         format_local_time(now, "%Y-%m-%dT%H:%M:%S"));
  const fs::path name = full.filename();
  for (int number = 1; number <= MAX_TRASH_NAME; ++number) {
    const std::string candidate = trash_name(name, number);
    const fs::path info_file = trash.root / "info" / (candidate + ".trashinfo");
    const fs::path target = trash.root / "files" / candidate;
    // The info file comes first and is claimed exclusively: it reserves the name, and a file
    // in files/ without one could never be restored.
    UniqueFd fd(::open(info_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) {
      if (errno == EEXIST) continue;
      return fail(fmt::format("cannot write {}: {}", path_text(info_file), system_error_text(errno)));
    }
    if (!write_all(fd.get(), record) || ::fsync(fd.get()) != 0 || fd.close() != 0) {
      const int error = errno;
      ::unlink(info_file.c_str());
      return fail(fmt::format("cannot write {}: {}", path_text(info_file), system_error_text(error)));
    }
    const int error = rename_no_replace(full, target);
    if (error == 0) return Trashed{target, info_file};
    ::unlink(info_file.c_str());
    if (error != EEXIST) return fail(system_error_text(error));
  }
  return fail(fmt::format("every name for {} in {} is taken", path_text(name), path_text(trash.root)));
}

}  // namespace tovrel::platform
