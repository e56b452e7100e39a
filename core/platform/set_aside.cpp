#include "core/platform/set_aside.h"

#include <fmt/format.h>

#include <system_error>

#include "core/platform/file_io.h"

namespace tovrel::platform {
namespace {

namespace fs = std::filesystem;

// How many set-aside names we look through for a free one.
constexpr int SET_ASIDE_NAMES = 100;

fs::path set_aside_name(const fs::path& file, int attempt) {
  fs::path name = file;
  name += ".broken";
  if (attempt > 0) name += fmt::format(".{}", attempt);
  return name;
}

}  // namespace

Status set_damaged_file_aside(const fs::path& file) {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(file, error))) return {};
  fs::path target = set_aside_name(file, 0);
  for (int attempt = 1; attempt < SET_ASIDE_NAMES && fs::exists(fs::symlink_status(target, error)); ++attempt) {
    target = set_aside_name(file, attempt);
  }
  fs::rename(file, target, error);
  if (error) return fail(system_error_text(error));
  return {};
}

}  // namespace tovrel::platform
