/*
 * Tries the wanted folder first and makes a freshly named one only when that fails, so a caller
 * must go on with the returned path, not the one it asked for.
 */
#include "core/platform/private_dir.h"

#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/base/text.h"
#include "core/platform/file_io.h"
#include "core/platform/known_folders.h"
#include "core/platform/logger.h"

namespace tovrel::platform {

bool is_private_dir(const std::filesystem::path& dir) {
  struct stat info {};
  // lstat looks at the name itself, so a link fails S_ISDIR. 0077 covers the group's and others'
  // bits: 0700 passes, 0750 does not.
  return ::lstat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & 0077) == 0;
}

Result<std::filesystem::path> make_private_dir(const std::filesystem::path& wanted, std::string_view purpose) {
  const Status made = ensure_private_dir(wanted);
  if (made) return wanted;
  std::string pattern = std::filesystem::path(wanted).concat("-XXXXXX").native();
  // mkdtemp fills in the X's in place; from here on the pattern is the real folder's name.
  if (::mkdtemp(pattern.data()) == nullptr) return fail(system_error_text(errno));
  write_log("ERROR", "tovrel",
            fmt::format("{} folder {} is not private ({}); using {}", purpose, path_text(wanted), made.error(),
                        lossy_utf8(pattern)));
  return std::filesystem::path(pattern);
}

}  // namespace tovrel::platform
