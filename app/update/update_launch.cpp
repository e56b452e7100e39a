/*
 * Decides whether a downloaded update can be applied from here and hands it to a helper process.
 * apply_update reads the version and the new executable from the state, checks the places, and
 * calls launch_update_helper, which copies the running program, starts the copy and polls for a
 * marker file. Success means that the helper reported ready, not that the program has been
 * replaced.
 */
#include "app/update/update_launch.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <thread>

#include "app/update/update_folder.h"
#include "app/update/update_process.h"
#include "core/base/text.h"
#include "core/base/unicode_case.h"
#include "core/platform/child_process.h"
#include "core/platform/file_io.h"

namespace tovrel {

// Creates and removes a real file, because permission bits alone would not reveal a read-only
// mount, for example. O_EXCL makes the open fail rather than reuse an existing file.
Status check_program_dir_writable(const fs::path& exe) {
  const fs::path folder = exe.parent_path();
  if (folder.empty()) return fail("无法获取程序所在目录");
  const fs::path probe = folder / fmt::format(".tovrel_update_probe_{}", now_ms());
  UniqueFd fd(::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) {
    return fail(fmt::format("程序目录不可写，无法自动更新（{}）。请前往官网下载完整包", platform::system_error_text(errno)));
  }
  ::unlink(probe.c_str());
  return {};
}

// Both paths are lower-cased first, so a folder named "App.ZIP" is recognised too; text that
// cannot be lower-cased is compared as it stands.
Status check_not_temp_or_zip(const fs::path& exe, const fs::path& temp_folder) {
  const auto lower = [](const fs::path& path) {
    const std::string text = path_text(path);
    return to_lower_full(text).value_or(text);
  };
  const std::string path = lower(exe);
  std::string temp = lower(temp_folder);
  while (temp.ends_with('/')) temp.pop_back();
  // Exactly one closing slash keeps the prefix test to whole folder names: "/tmp/" matches
  // "/tmp/app/x" but not "/tmpfiles/x".
  temp += '/';
  if (path.starts_with(temp) || path.find(".zip/") != std::string::npos) {
    return fail("当前程序在临时目录或压缩包内运行，请先解压到文件夹再更新");
  }
  return {};
}

Status launch_update_helper(const LaunchSetup& setup, const fs::path& new_exe, const std::string& version) {
  std::error_code error;
  fs::create_directories(setup.update_folder, error);
  if (error) return fail(fmt::format("创建更新目录失败: {}", platform::system_error_text(error)));
  const pid_t pid = ::getpid();
  const fs::path helper = setup.update_folder / helper_copy_name(pid, now_ms());
  if (Status copied = copy_into_place(setup.exe, helper, fs::path(helper) += HELPER_COPY_TEMPORARY_SUFFIX); !copied) {
    return fail(fmt::format("准备更新助手失败: {}", copied.error()));
  }
  const fs::path ready = setup.update_folder / fmt::format("helper-{}.ready", pid);
  // Process ids are reused, so a marker left by an earlier process with our id would otherwise
  // count as this helper's answer.
  fs::remove(ready, error);
  // The helper must outlive us: it replaces the program once we have ended.
  Result<platform::ChildProcess> started = platform::spawn(
      {helper,
       {"--apply-update", "--pid", std::to_string(pid), "--target", setup.exe.native(), "--source", new_exe.native(),
        "--new-version", version, "--update-dir", setup.update_folder.native()}},
      {.lifetime = platform::Lifetime::OutlivesProgram});
  if (!started) return fail(fmt::format("启动更新助手失败: {}", started.error()));
  const auto deadline = std::chrono::steady_clock::now() + setup.ready_timeout;
  while (true) {
    // The marker is looked at before the exit code, so a helper that reported ready and ended
    // between two polls still counts as started. Without a marker, any exit is a failure, even
    // with code 0.
    if (fs::is_regular_file(ready, error)) return {};
    if (const auto ended = started->exit_code(); ended && *ended) {
      fs::remove(helper, error);
      return fail(fmt::format("更新助手提前退出（exit code: {}）", **ended));
    }
    // The time limit is tested last, so the marker is checked at least once even with a timeout of
    // zero.
    if (std::chrono::steady_clock::now() >= deadline) {
      // The helper is stopped before the failure is reported; left running, it could still go on
      // to replace the program afterwards.
      started->kill_and_reap();
      fs::remove(helper, error);
      return fail("更新助手启动超时");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

Status apply_update(UpdateState& state, const ApplyPlaces& places) {
  struct Pending {
    std::string version;
    fs::path exe;
  };
  // The lambda returns copies, so the later steps, including the wait for the helper, do not reach
  // back into the state. There are two layers of result: the outer one is with_inner's own
  // failure, the inner one the lambda's answer.
  auto taken = state.with_inner([](const UpdateInner& inner) -> Result<Pending> {
    if (!inner.manifest) return fail("请先检查更新");
    if (!inner.ready_exe) return fail("更新包尚未下载完成");
    return Pending{inner.manifest->version, *inner.ready_exe};
  });
  if (!taken) return fail(taken.error());
  TOVREL_TRY(const Pending pending, std::move(*taken));
  std::error_code error;
  // The state may still name a file that has been deleted since the download.
  if (!fs::is_regular_file(pending.exe, error)) return fail("更新文件不存在，请重新下载");
  if (!places.exe) return fail(fmt::format("获取程序路径失败: {}", places.exe.error()));
  TOVREL_CHECK(check_program_dir_writable(*places.exe));
  TOVREL_CHECK(check_not_temp_or_zip(*places.exe, places.temp_folder));
  if (!places.update_folder) return fail(places.update_folder.error());
  return launch_update_helper({*places.update_folder, *places.exe}, pending.exe, pending.version);
}

}  // namespace tovrel
