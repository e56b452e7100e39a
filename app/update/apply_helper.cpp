/*
 * Carries out an update from a separate process: it checks its options, announces itself with a
 * ready marker, waits for the old program to end, swaps the executable and watches the new one
 * start. Up to that wait, a failure leaves the target alone and returns EXIT_UNTOUCHED. After it,
 * an apply record stands on disk for the length of the swap, and each way out removes that record.
 * The backup made before the swap is what restore puts back when the new program does not start or
 * does not report its marker in time.
 */
#include "app/update/apply_helper.h"

#include <sys/types.h>

#include <fmt/format.h>

#include <charconv>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <thread>

#include "app/update/update_folder.h"
#include "app/update/update_package.h"
#include "app/update/update_process.h"
#include "app/update/update_recovery.h"
#include "app/update/update_state.h"
#include "core/base/text.h"
#include "core/platform/child_process.h"
#include "core/platform/file_io.h"
#include "core/platform/path_names.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

constexpr int EXIT_UPDATED = 0;
// Also returned when the swap itself fails, where the target is started again without a rollback.
constexpr int EXIT_RESTORED = 1;
constexpr int EXIT_UNTOUCHED = 2;

struct HelperOptions {
  std::uint32_t pid;
  fs::path target;
  fs::path source;
  std::string version;
  fs::path update_dir;
};

// Accepts one leading plus sign and then digits only: "+42" gives 42, while "", "+", "-1" and
// "4294967296" give nothing. "0" parses here and is refused later by validation_problem.
std::optional<std::uint32_t> parse_pid(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Reads name and value pairs in any order. An unknown argument is skipped alone, and for a
// repeated name the last value wins. The argument after a known name is taken as its value even if
// it looks like a name itself.
std::optional<HelperOptions> parse_options(const std::vector<std::string>& args) {
  std::map<std::string, std::string, std::less<>> values;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& name = args[i];
    if (name != "--pid" && name != "--target" && name != "--source" && name != "--new-version" &&
        name != "--update-dir") {
      continue;
    }
    if (i + 1 >= args.size()) {
      // This drops an earlier value too: "--pid 5" followed by a final "--pid" leaves no pid, and
      // the options are refused.
      values.erase(name);  // a name at the very end has no value
      break;
    }
    values[name] = args[++i];
  }
  const auto value = [&](std::string_view name) -> const std::string* {
    const auto found = values.find(name);
    return found == values.end() ? nullptr : &found->second;
  };
  // All five are required. The version must be UTF-8, as it goes into log lines and into the
  // failure record.
  if (!value("--pid") || !value("--target") || !value("--source") || !value("--new-version") ||
      !value("--update-dir") || !is_valid_utf8(*value("--new-version"))) {
    return std::nullopt;
  }
  const auto pid = parse_pid(*value("--pid"));
  if (!pid) return std::nullopt;
  return HelperOptions{*pid, *value("--target"), *value("--source"), *value("--new-version"), *value("--update-dir")};
}

// A file shorter than four bytes fails, because pread then returns fewer than asked.
bool has_elf_header(const fs::path& path) {
  const Result<platform::RegularFile> file = platform::open_regular_file(path);
  char header[4];
  return file && ::pread(file->fd.get(), header, 4, 0) == 4 && std::string_view(header, 4) == "\x7f" "ELF";
}

// Why the options cannot be acted on, checked before anything is touched.
std::optional<std::string> validation_problem(const HelperOptions& options) {
  std::error_code error;
  if (options.pid == 0) return "pid 无效";
  if (!fs::is_regular_file(options.target, error)) return "目标程序不存在";
  if (!has_elf_header(options.target)) return "目标不是 exe";
  if (!fs::is_regular_file(options.source, error)) return "新版本文件不存在";
  // Both paths are resolved before they are compared, so symbolic links and ".." cannot make a
  // source outside the folder look as if it were inside. An update folder that cannot be resolved
  // is compared as given, but a source that cannot be resolved is refused.
  fs::path update_dir = fs::canonical(options.update_dir, error);
  if (error) update_dir = options.update_dir;
  const fs::path source = fs::canonical(options.source, error);
  if (error) return fmt::format("新版本路径无效：{}", platform::system_error_text(error));
  if (!is_inside(source, update_dir)) return "新版本文件不在更新目录内";
  if (!is_product_exe_name(source.filename().native())) return "新版本文件名异常";
  return std::nullopt;
}

// The old executable stays whole under the backup name: a hard link where the file system has one.
Status keep_backup(const fs::path& target, const fs::path& backup) {
  std::error_code error;
  // link() fails when the new name already exists, so a backup left by an earlier run has to go
  // first.
  fs::remove(backup, error);
  // Both names now refer to the same inode. The target must therefore be replaced by a new file
  // and not written in place, or the backup would change with it.
  if (::link(target.c_str(), backup.c_str()) == 0) return {};
  return copy_into_place(target, backup, fs::path(backup) += ".copying");
}

// The rename replaces the target in one step and uses up the backup. Without a backup the target
// is left as it is.
bool rollback_from_backup(const fs::path& target, const fs::path& backup) {
  std::error_code error;
  if (!fs::exists(backup, error)) return false;
  fs::rename(backup, target, error);
  return !error;
}

// Polls every 200 ms, about 150 times at the default 30 seconds. The marker is tested before the
// exit code and the deadline, so a program that wrote it and then ended still counts as started.
// An exit with code 0 does not end the wait; a nonzero code does.
bool wait_for_ok_marker(const fs::path& marker, platform::ChildProcess& started, milliseconds limit) {
  const auto deadline = steady_clock::now() + limit;
  while (true) {
    std::error_code error;
    if (fs::is_regular_file(marker, error)) return true;
    if (const auto ended = started.exit_code(); ended && *ended) return false;
    if (steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(200));
  }
}

// The program the user runs from now on: it outlives the helper, which ends at once.
Result<platform::ChildProcess> start_program(const fs::path& exe) {
  Result<platform::ChildProcess> started =
      platform::spawn({exe, {}, exe.parent_path()}, {.lifetime = platform::Lifetime::OutlivesProgram});
  if (!started) return fail(fmt::format("启动程序失败：{}", started.error()));
  return started;
}

// The rollback comes first so that the program started at the end is the old one. The failure is
// recorded before the apply record goes, so a helper cut short in between still leaves a record
// behind.
int restore(const HelperOptions& options, const fs::path& backup, const std::string& reason) {
  (void)rollback_from_backup(options.target, backup);
  write_failed_record(options.update_dir, options.version, reason);
  remove_apply_record(options.update_dir);
  (void)start_program(options.target);
  return EXIT_RESTORED;
}

}  // namespace

int apply_update_helper(const std::vector<std::string>& args, const HelperTimings& timings) {
  const std::optional<HelperOptions> parsed = parse_options(args);
  if (!parsed) return EXIT_UNTOUCHED;
  const HelperOptions& options = *parsed;
  std::error_code ignored;
  // The folder must exist before the log opens in it.
  fs::create_directories(options.update_dir, ignored);
  const ApplyLog log(options.update_dir);
  log.line(fmt::format("start pid={} target={} source={} new={}", options.pid, path_text(options.target),
                       path_text(options.source), options.version));
  if (const auto problem = validation_problem(options)) {
    log.line(fmt::format("参数校验失败：{}", *problem));
    return EXIT_UNTOUCHED;
  }
  // The name carries the old program's pid: 1234 gives helper-1234.ready. It is written after
  // validation, so it also says that the options were accepted.
  const fs::path ready = options.update_dir / fmt::format("helper-{}.ready", options.pid);
  if (!platform::write_small_file(ready, "ready")) {
    log.line(fmt::format("写 ready 标记失败：{}", platform::system_error_text(errno)));
    return EXIT_UNTOUCHED;
  }
  // Last point at which giving up leaves the installed program as it was; neither the backup nor
  // the apply record exists yet.
  if (!wait_for_process_end(static_cast<pid_t>(options.pid), steady_clock::now() + timings.old_process_deadline,
                            timings.old_process_gone_after)) {
    log.line("等待旧进程退出超时，放弃本次更新");
    return EXIT_UNTOUCHED;
  }
  std::this_thread::sleep_for(timings.settle);

  const fs::path backup = backup_path(options.target);
  // From here on the next start of the program finishes what a helper cut short leaves.
  write_apply_record(options.update_dir, options.target, options.version);
  // Two steps share this status: the copy is tried only if the backup was made, and a failed copy
  // drops the backup again.
  Status replaced = keep_backup(options.target, backup);
  if (!replaced) {
    replaced = fail(fmt::format("程序文件被占用（{}）", replaced.error()));
  } else if (Status copied = copy_into_place(options.source, options.target, replacement_path(options.target));
             !copied) {
    fs::remove(backup, ignored);
    replaced = fail(fmt::format("写入新版本失败：{}", copied.error()));
  }
  // No call to restore here, because on both ways in there is no backup to put back.
  if (!replaced) {
    log.line(fmt::format("替换程序失败：{}", replaced.error()));
    write_failed_record(options.update_dir, options.version, fmt::format("替换程序失败：{}", replaced.error()));
    remove_apply_record(options.update_dir);
    (void)start_program(options.target);
    return EXIT_RESTORED;
  }

  log.line("文件已替换，启动新版本");
  const fs::path marker = ok_marker_path(options.update_dir, options.version);
  // A marker left by an earlier attempt at the same version would make the wait below succeed at
  // once.
  fs::remove(marker, ignored);
  Result<platform::ChildProcess> started = start_program(options.target);
  if (!started) {
    log.line(fmt::format("启动新版本失败：{}", started.error()));
    return restore(options, backup, "新版启动失败，已回滚");
  }
  if (wait_for_ok_marker(marker, *started, timings.ok_marker_deadline)) {
    fs::remove(marker, ignored);
    // The backup is deleted only after the new program has reported itself, since until then it is
    // the way back.
    fs::remove(backup, ignored);
    remove_apply_record(options.update_dir);
    log.line("更新成功");
    return EXIT_UPDATED;
  }
  log.line("新版未在超时内上报启动标记（或实际版本与清单不一致），回滚");
  // Ends the new program before the rollback, so it does not run beside the restored one and
  // cannot write its marker after the removal below.
  started->kill_and_reap();
  fs::remove(marker, ignored);
  return restore(options, backup, "新版启动失败或版本与更新包不一致，已回滚");
}

}  // namespace tovrel
