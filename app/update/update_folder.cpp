/*
 * Locates the updater's data folder, names the files kept in it and clears out old ones. Naming
 * and clean-up depend on each other: a file name made here that is_updater_file does not recognise
 * would never age out. At start-up the folder is listed, aged entries are deleted, and then the
 * folder is created if needed and the running version's marker is written.
 */
#include "app/update/update_folder.h"

#include <fmt/format.h>

#include <vector>

#include "app/update/update_state.h"
#include "core/base/product_names.h"
#include "core/base/text.h"
#include "core/platform/file_io.h"
#include "core/platform/folder_listing.h"
#include "core/platform/known_folders.h"

namespace tovrel {
namespace {

constexpr std::int64_t VERSION_FOLDER_MAX_AGE_S = 2'592'000;  // 30 days
constexpr std::int64_t SMALL_FILE_MAX_AGE_S = 604'800;        // 7 days

constexpr std::string_view HELPER_COPY_PREFIX = "apply-";

// Takes a run of decimal digits off the front of `text`; false when there is none.
bool take_digits(std::string_view& text) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  text.remove_prefix(digits);
  return digits > 0;
}

// A file that matches none of these patterns is kept whatever its age, so a new kind of updater
// file needs its pattern here.
bool is_updater_file(std::string_view name) {
  const auto between = [&](std::string_view head, std::string_view tail) {
    return name.starts_with(head) && name.ends_with(tail) && name.size() >= head.size() + tail.size();
  };
  return is_helper_copy_name(name) || between("ok-", ".json") || between("failed-", ".json") ||
         between("helper-", ".ready") || name.starts_with(".tovrel_update_probe_") || name.ends_with(".part");
}

}  // namespace

Result<fs::path> update_dir() {
  const auto data = platform::data_home();
  if (!data) return fail("无法定位应用数据目录");
  return *data / PRODUCT_NAME / "update";
}

std::string helper_copy_name(long pid, std::uint64_t ms) { return fmt::format("{}{}-{}", HELPER_COPY_PREFIX, pid, ms); }

// Parses strictly from the front: "apply-4242-1700.copying" passes, while "apply-4242-" fails for
// want of the second number and "apply-4242-17x" fails on what is left over.
bool is_helper_copy_name(std::string_view name) {
  if (!name.starts_with(HELPER_COPY_PREFIX)) return false;
  name.remove_prefix(HELPER_COPY_PREFIX.size());
  if (!take_digits(name) || !name.starts_with('-')) return false;
  name.remove_prefix(1);
  if (!take_digits(name)) return false;
  return name.empty() || name == HELPER_COPY_TEMPORARY_SUFFIX;
}

fs::path ok_marker_path(const fs::path& update_folder, std::string_view version) {
  // "v1.2.0" and " 1.2.0" must lead to the same marker, so outer space and every leading 'v' go
  // before the tag is made.
  std::string_view trimmed = trim_unicode_space(version);
  while (trimmed.starts_with('v')) trimmed.remove_prefix(1);
  return update_folder / fmt::format("ok-{}.json", safe_version_tag(trimmed));
}

void update_startup_housekeeping(const fs::path& update_folder, std::string_view program_version,
                                 std::chrono::system_clock::time_point now) {
  const std::int64_t now_s = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  std::vector<fs::path> old_entries;
  if (const auto listing = platform::FolderListing::open(update_folder, platform::FolderListing::Link::Follow)) {
    listing->for_each([&](const platform::ListedEntry& entry) {
      // An entry dated in the future gets a negative age and is kept.
      const std::int64_t age = now_s - platform::stat_time_ns(entry.info.st_mtim) / 1'000'000'000;
      const bool folder = S_ISDIR(entry.info.st_mode);
      // Folders go by age alone, files by age and name. At 8 days (691,200 s) an "ok-" marker is
      // deleted while a folder stays until it passes 2,592,000 s.
      const bool old = folder ? age > VERSION_FOLDER_MAX_AGE_S
                              : age > SMALL_FILE_MAX_AGE_S && is_updater_file(lossy_utf8(entry.name));
      if (old) old_entries.push_back(update_folder / entry.name);
    });
  }
  std::error_code ignored;
  // Deletion waits until the listing is done, so the folder does not change while it is being
  // read.
  for (const fs::path& entry : old_entries) fs::remove_all(entry, ignored);

  // This comes after the clean-up, so a marker of this same version that has just aged out is
  // written anew.
  fs::create_directories(update_folder, ignored);
  const std::string marker = fmt::format(R"({{"ts":{},"version":{}}})", now_ms(),
                                         dump_json(json(std::string(program_version))));
  (void)platform::write_small_file(ok_marker_path(update_folder, program_version), marker);
}

}  // namespace tovrel
