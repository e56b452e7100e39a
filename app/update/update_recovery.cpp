/*
 * Keeps the on-disk traces of an update being applied and cleans up after one that was
 * interrupted. The record holds the applying process, the target and the promised version; the
 * recovery reads it back, and stops unless the helper is gone and the target is the running
 * program. It then compares versions and files to choose between dropping the backup and renaming
 * it back. Backup and replacement paths are derived from the target alone, so the recovery finds
 * them without their being recorded.
 */
#include "app/update/update_recovery.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <system_error>

#include "app/update/update_folder.h"
#include "app/update/update_package.h"
#include "app/update/update_state.h"
#include "core/base/json_io.h"
#include "core/base/local_time.h"
#include "core/base/text.h"
#include "core/platform/file_io.h"
#include "core/platform/folder_listing.h"
#include "core/platform/process_liveness.h"

namespace tovrel {
namespace {

constexpr std::string_view APPLY_RECORD = "applying.json";
// A record is a few hundred bytes; anything larger is no record of ours.
constexpr std::uint64_t APPLY_RECORD_MAX_BYTES = 64 * 1024;

// `written` is not a JSON member: it is the record file's modification time.
struct ApplyRecord {
  pid_t helper = 0;
  fs::path target;
  std::string version;
  std::chrono::system_clock::time_point written;
};

// Gives nothing for a missing, oversized, malformed or incomplete record, so the caller treats all
// of these as no update to finish. lstat does not follow a symbolic link, so a link under this
// name is no record either.
std::optional<ApplyRecord> read_apply_record(const fs::path& file) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const Result<std::string> text = platform::read_file(file, APPLY_RECORD_MAX_BYTES);
  if (!text) return std::nullopt;
  const Result<json> parsed = parse_json_strict_sorted(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json& record = *parsed;
  const auto helper = record.find("helper"), target = record.find("target"), version = record.find("version");
  // A negative or fractional helper number is refused here, before the cast to pid_t.
  if (helper == record.end() || !helper->is_number_unsigned() || target == record.end() || !target->is_string() ||
      version == record.end() || !version->is_string()) {
    return std::nullopt;
  }
  return ApplyRecord{static_cast<pid_t>(helper->get<std::uint64_t>()), fs::path(target->get<std::string>()),
                     version->get<std::string>(),
                     std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
                         std::chrono::nanoseconds(platform::stat_time_ns(info.st_mtim))))};
}

// Compares the files behind the paths, not their spelling, so a hard link or a symbolic link to
// the same file counts as the same. An error, such as a missing file, gives false.
bool is_same_file(const fs::path& a, const fs::path& b) {
  std::error_code error;
  const bool same = fs::equivalent(a, b, error);
  return !error && same;
}

// The backup is a hard link of the target until the new program is renamed over it; where the
// file system gave no link it is a copy, and the contents tell.
bool target_still_old(const fs::path& target, const fs::path& backup) {
  // One file under two names needs no reading; only the copy case loads both programs whole.
  if (is_same_file(target, backup)) return true;
  const Result<std::string> now = platform::read_file(target);
  const Result<std::string> before = platform::read_file(backup);
  // If either file cannot be read the answer is false, which the recovery takes as a replaced
  // target.
  return now && before && *now == *before;
}

}  // namespace

ApplyLog::ApplyLog(const fs::path& update_folder) : path_(update_folder / "apply.log") {}

void ApplyLog::line(std::string_view message) const {
  // Opened anew for each line, with O_APPEND so that every write lands at the current end of the
  // file.
  UniqueFd fd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.valid()) return;
  (void)platform::write_all(fd.get(), fmt::format("[{}] {}\n", format_local_time(std::chrono::system_clock::now(),
                                                                                   "%Y-%m-%d %H:%M:%S"),
                                                  message));
}

void write_failed_record(const fs::path& update_folder, const std::string& version, const std::string& reason) {
  // Doubled braces are literal ones for fmt. Both strings go through dump_json, which adds the
  // quotes and escapes, so a quote in the reason cannot break the record.
  const std::string record = fmt::format(R"({{"reason":{},"ts":{},"version":{}}})", dump_json(json(reason)), now_ms(),
                                         dump_json(json(version)));
  (void)platform::write_small_file(update_folder / fmt::format("failed-{}.json", safe_version_tag(version)), record);
}

// For /opt/app/tool this gives /opt/app/tool.old. Staying in the target's folder lets the recovery
// put it back with a plain rename.
fs::path backup_path(const fs::path& target) {
  const std::string name = target.filename().native();
  return target.parent_path() / ((is_valid_utf8(name) ? name : std::string(PRODUCT_EXE_NAME)) + ".old");
}

fs::path replacement_path(const fs::path& target) { return target.parent_path() / ".Tovrel.updating"; }

void write_apply_record(const fs::path& update_folder, const fs::path& target, const std::string& version) {
  // Stores the calling process's own number, so this must run in the helper itself, not in the
  // program that starts it.
  const json record = {{"helper", static_cast<std::uint64_t>(::getpid())},
                       {"target", lossy_utf8(target.native())},
                       {"version", version}};
  (void)platform::write_small_file(update_folder / APPLY_RECORD, dump_json(record));
}

void remove_apply_record(const fs::path& update_folder) {
  std::error_code ignored;
  fs::remove(update_folder / APPLY_RECORD, ignored);
}

void finish_cut_short_update(const fs::path& update_folder, std::string_view program_version, const fs::path& own_exe) {
  const std::optional<ApplyRecord> record = read_apply_record(update_folder / APPLY_RECORD);
  // The record stays in place on this return and the next, for the helper or the other copy to
  // deal with.
  if (!record || platform::may_still_run(record->helper, record->written)) return;
  // Another copy of the program was being updated: its own next start finishes that.
  if (!is_same_file(record->target, own_exe)) return;

  const ApplyLog log(update_folder);
  const fs::path backup = backup_path(own_exe);
  std::error_code ignored;
  // Whatever lies here was not renamed over the target, so it is of no use in any of the three
  // cases below.
  fs::remove(replacement_path(own_exe), ignored);
  // Versions are compared by the marker path they lead to, not as raw text.
  if (ok_marker_path(update_folder, record->version) == ok_marker_path(update_folder, program_version)) {
    fs::remove(backup, ignored);
    log.line(fmt::format("上次更新被中断，新版本 {} 已启动：删除备份 {}", record->version, path_text(backup)));
  } else if (!fs::exists(backup, ignored) || target_still_old(own_exe, backup)) {
    fs::remove(backup, ignored);
    log.line(fmt::format("上次更新被中断，程序未被替换（仍为 {}）：删除备份", program_version));
    write_failed_record(update_folder, record->version, "更新被中断，程序未被替换");
  } else {
    // The program running now is not the version the update promised; the old one ran before.
    fs::rename(backup, own_exe, ignored);
    log.line(fmt::format("上次更新被中断，启动的是 {} 而非 {}：{}", program_version, record->version,
                         ignored ? "恢复备份失败：" + platform::system_error_text(ignored) : "已恢复备份"));
    write_failed_record(update_folder, record->version, "更新被中断，新版本未确认，已恢复原版本");
  }
  // Last on purpose: if this run is cut short too, the record is still there and the next start
  // goes through the cases again.
  remove_apply_record(update_folder);
}

}  // namespace tovrel
