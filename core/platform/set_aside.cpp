#include "core/platform/set_aside.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>

#include "core/platform/file_io.h"

namespace tovrel::platform {
namespace {

namespace fs = std::filesystem;

fs::path set_aside_name(const fs::path& file, std::uint64_t attempt) {
  fs::path name = file;
  name += ".broken";
  if (attempt > 0) name += fmt::format(".{}", attempt);
  return name;
}

}  // namespace

// Each name is taken with an exclusive rename, so neither an older copy nor one set aside at the same
// moment by another process is ever replaced; the folder holds finitely many names, so one is free.
Status set_damaged_file_aside(const fs::path& file) {
  for (std::uint64_t attempt = 0;; ++attempt) {
    const int error = rename_no_replace(file, set_aside_name(file, attempt));
    if (error == 0 || error == ENOENT) return {};
    if (error != EEXIST) return fail(system_error_text(error));
  }
}

}  // namespace tovrel::platform
