#include "core/plugins/plugin_host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fmt/format.h>
#include <mutex>
#include <thread>

#include "core/base/call_off.h"
#include "core/plugins/temp_files.h"
#include "fake_plugins.h"
#include "fixture_support.h"
#include "test_support.h"

namespace tovrel {
namespace {

using testing::fake_plugin;
using testing::TempDir;
using testing::write_text;
using namespace std::chrono_literals;

class PluginRunner : public ::testing::Test {
 protected:
  TempDir tmp_;
  PluginHost host_{PluginHostSetup{.temp_root = tmp_.path()}};

  fs::path capture_dir() const { return tmp_ / fmt::format("tovrel-proc-{}", ::geteuid()); }
  std::vector<fs::path> files_left() const {
    std::vector<fs::path> left;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(capture_dir(), error)) left.push_back(entry.path());
    return left;
  }
};

// Arguments reach the program exactly as given, one each, with no shell to read quotes, spaces,
// patterns or commands in them.
TEST_F(PluginRunner, FinishedRunsGiveTheirOutputAndExitCode) {
  const std::vector<std::string> awkward = {"a b", "", "$(touch pwned)", "'q'", "*", "; echo no", "中文 名"};
  struct Case {
    platform::ChildCommand command;
    std::string out, err;
    std::uint32_t exit_code;
  };
  const std::vector<Case> cases = {
      {{fake_plugin("log-args"), awkward, tmp_.path()},
       "<a b>\n<>\n<$(touch pwned)>\n<'q'>\n<*>\n<; echo no>\n<中文 名>\n",
       "working folder " + fs::canonical(tmp_.path()).string() + "\n", 0},
      {{fake_plugin("fail-loudly"), {}, std::nullopt}, "", "cannot decode: unsupported file\nsecond line of the complaint\n", 1},
      {{fake_plugin("quiet-complaint"), {}, std::nullopt}, "", "warning: nothing written\n", 0},
      {{"/bin/sh", {"-c", "kill -9 $$"}, std::nullopt}, "", "", 128 + SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command.program.filename().string());
    auto output = host_.run_with_timeout(c.command, 10, "测试插件");
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->stdout_bytes, c.out);
    EXPECT_EQ(output->stderr_bytes, c.err);
    EXPECT_EQ(output->exit_code, c.exit_code);
    EXPECT_EQ(files_left(), std::vector<fs::path>{});
  }
  EXPECT_FALSE(fs::exists(tmp_ / "pwned"));
}

TEST_F(PluginRunner, FailuresNameTheProgramAndLeaveNoFile) {
  write_text(tmp_ / "not-executable", "#!/bin/sh\n");
  auto missing = host_.run_with_timeout({tmp_ / "missing", {}, std::nullopt}, 10, "FFmpeg");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "FFmpeg启动失败: No such file or directory (os error 2)");
  auto refused = host_.run_with_timeout({tmp_ / "not-executable", {}, std::nullopt}, 10, "FFmpeg");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "FFmpeg启动失败: Permission denied (os error 13)");
  EXPECT_EQ(files_left(), std::vector<fs::path>{});

  // No folder to make the capture files in.
  write_text(tmp_ / "a-file", "");
  PluginHost nowhere(PluginHostSetup{.temp_root = tmp_ / "a-file"});
  auto no_capture = nowhere.run_with_timeout({fake_plugin("log-args"), {}, std::nullopt}, 10, "FFmpeg");
  ASSERT_FALSE(no_capture);
  EXPECT_EQ(no_capture.error().rfind("FFmpeg: 建临时文件失败: ", 0), 0u) << no_capture.error();
}

// A plug-in that hangs is killed at its time-out together with everything it started.
TEST_F(PluginRunner, AHangingPluginIsKilledWithItsGroupAtTheTimeOut) {
  auto output = host_.run_with_timeout({fake_plugin("sleep-forever"), {(tmp_ / "ids").string()}, std::nullopt}, 1,
                                       "RAW 解码插件");
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error(), "RAW 解码插件超时（1s），已终止");
  const testing::SleeperIds ids = testing::wait_for_sleeper_ids(tmp_ / "ids");
  ASSERT_NE(ids.child, 0);
  EXPECT_TRUE(testing::has_ended(ids.sleeper));
  EXPECT_TRUE(testing::ends_soon(ids.child));
  EXPECT_EQ(files_left(), std::vector<fs::path>{});
}

// A run whose work is called off (the picture it renders was left) ends at once with its group, and
// one called off before it starts starts nothing.
TEST_F(PluginRunner, ARunCalledOffIsKilledWithItsGroupOrNeverStarts) {
  std::atomic<bool> left{false};
  const CallOffScope scope([&] { return left.load(); });
  std::thread leave([&] {
    (void)testing::wait_for_sleeper_ids(tmp_ / "ids");
    left = true;
  });
  const auto start = std::chrono::steady_clock::now();
  auto output = host_.run_with_timeout({fake_plugin("sleep-forever"), {(tmp_ / "ids").string()}, std::nullopt}, 60,
                                       "RAW 解码插件");
  leave.join();
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error(), "RAW 解码插件已停止：不再需要它的结果");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  const testing::SleeperIds ids = testing::wait_for_sleeper_ids(tmp_ / "ids");
  EXPECT_TRUE(testing::has_ended(ids.sleeper));
  EXPECT_TRUE(testing::ends_soon(ids.child));
  EXPECT_EQ(files_left(), std::vector<fs::path>{});

  auto never = host_.run_with_timeout({fake_plugin("log-args"), {(tmp_ / "never").string()}, std::nullopt}, 10, "FFmpeg");
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error(), "FFmpeg已停止：不再需要它的结果");
}

// A broken plug-in that floods either output is ended once past the bound: neither the disk nor our
// memory takes the flood, and the answer is a short text.
TEST_F(PluginRunner, APluginFloodingItsOutputIsEndedWithAShortText) {
  const struct {
    const char* stream;
    std::string text;
  } cases[] = {
      {"out", "RAW 解码插件标准输出过多（超过 1024 KiB），已终止"},
      {"err", "RAW 解码插件错误输出过多（超过 1024 KiB），已终止"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stream);
    testing::reset_peak_memory();
    const std::uint64_t before = testing::peak_memory_kib();
    auto output = host_.run_with_timeout({fake_plugin("flood"), {c.stream, "300000000"}, std::nullopt}, 60,
                                         "RAW 解码插件");
    ASSERT_FALSE(output);
    EXPECT_EQ(output.error(), c.text);
    EXPECT_LT(testing::peak_memory_kib(), before + 32 * 1024);
    EXPECT_EQ(files_left(), std::vector<fs::path>{});
  }
  // Within the bound, only the start of the error output is read back.
  auto output = host_.run_with_timeout({fake_plugin("flood"), {"err", "1000000"}, std::nullopt}, 60, "FFmpeg");
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->stderr_bytes, std::string(PLUGIN_STDERR_KEPT_BYTES, 'x'));
}

// What runs cut short by the end of their program left behind goes at the next start, when nothing
// of that program runs any more; a file whose owner's id now names a process started after it was
// written is stale too. Files of live owners, and other names, stay.
TEST_F(PluginRunner, TheStartRemovesTheFilesOfRunsThatNoLongerRun) {
  pid_t ended = 0;
  {
    platform::ChildProcess child = *platform::spawn({"/bin/true", {}}, {});
    ended = child.pid();
  }  // reaped: its id names no process now
  platform::ChildProcess sleeper = *platform::spawn({"/bin/sleep", {"30"}}, {});
  const pid_t running = sleeper.pid();
  std::this_thread::sleep_for(50ms);  // so the files below are written after it started

  const fs::path cache = tmp_ / "cache";
  fs::create_directories(capture_dir());
  fs::permissions(capture_dir(), fs::perms::owner_all);
  const std::vector<fs::path> stale = {
      capture_dir() / fmt::format("glimra_proc_{}_3.out", ended),
      capture_dir() / fmt::format("glimra_proc_{}_3.err", ended),
      capture_dir() / fmt::format("glimra_proc_{}_9.out", running),  // written before its process began
      cache / fmt::format("raw_out_{}_4.tiff", ended),
      cache / fmt::format("raw_in_{}_4.cr3", ended),
      cache / fmt::format("ffmpeg_out_{}_5.bmp", ended),
  };
  const std::vector<fs::path> kept = {
      capture_dir() / fmt::format("glimra_proc_{}_7.out", running),
      capture_dir() / fmt::format("glimra_proc_{}_8.err", ::getpid()),
      capture_dir() / "notes.txt",
      cache / fmt::format("raw_out_{}_6.tiff", running),
      cache / fmt::format("IMG_{}_2_view.jpg", ended),
      cache / fmt::format("prev_{}_{}.jpg", ended, 1),
  };
  for (const auto& file : stale) write_text(file, "x");
  for (const auto& file : kept) write_text(file, "x");
  const auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(stale[2], an_hour_ago);

  host_.remove_stale_files(cache);
  for (const auto& file : stale) EXPECT_FALSE(fs::exists(file)) << file;
  for (const auto& file : kept) EXPECT_TRUE(fs::exists(file)) << file;
}

// The capture files are always ones the runner just made: neither a link left under a capture
// name nor a capture folder replaced by a link is written through.
TEST_F(PluginRunner, CaptureFilesNeverFollowALink) {
  const fs::path victim = tmp_ / "victim";
  write_text(victim, "keep");
  fs::create_directories(capture_dir());
  fs::create_symlink(victim, capture_dir() / fmt::format("glimra_proc_{}_0.out", ::getpid()));
  auto output = host_.run_with_timeout({fake_plugin("log-args"), {"one"}, std::nullopt}, 10, "FFmpeg");
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->stdout_bytes, "<one>\n");
  EXPECT_EQ(testing::read_text(victim), "keep");
  EXPECT_EQ(files_left(), std::vector<fs::path>{});

  // The folder itself swapped for a link after the first run: the next run vets it again.
  fs::remove(capture_dir());
  fs::create_directories(tmp_ / "elsewhere");
  fs::create_directory_symlink(tmp_ / "elsewhere", capture_dir());
  output = host_.run_with_timeout({fake_plugin("log-args"), {"two"}, std::nullopt}, 10, "FFmpeg");
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->stdout_bytes, "<two>\n");
  EXPECT_TRUE(fs::is_empty(tmp_ / "elsewhere"));
}

// Concurrent runs number their capture files apart, so no run reads another's output.
TEST_F(PluginRunner, ConcurrentRunsKeepTheirOutputsApart) {
  std::vector<std::string> outputs(6);
  std::vector<std::thread> runs;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    runs.emplace_back([&, i] {
      auto output = host_.run_with_timeout({fake_plugin("log-args"), {std::to_string(i)}, std::nullopt}, 10, "FFmpeg");
      outputs[i] = output ? output->stdout_bytes : output.error();
    });
  }
  for (auto& run : runs) run.join();
  for (std::size_t i = 0; i < outputs.size(); ++i) EXPECT_EQ(outputs[i], fmt::format("<{}>\n", i));
  EXPECT_EQ(host_.next_temp_number(), outputs.size());
}

// The real RAW plug-in of this machine on the fixture DNG, with the options the RAW decoder uses.
TEST_F(PluginRunner, TheRawPluginRendersTheFixtureDng) {
  const fs::path dcraw_emu = "/usr/bin/dcraw_emu";
  if (!fs::exists(dcraw_emu)) GTEST_SKIP() << "libraw-bin is not installed";
  const fs::path out = tmp_ / "raw_out.tiff";
  auto output = host_.run_with_timeout(
      {dcraw_emu,
       {"-q", "3", "-w", "-W", "-o", "1", "-T", "-Z", out.string(), testing::fixture_path("raw/preview.dng").string()},
       tmp_.path()},
      30, "RAW 解码插件");
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->exit_code, 0u) << output->stderr_bytes;
  EXPECT_EQ(testing::read_text(out).substr(0, 4), std::string("II*\0", 4));
}

TEST(ConvertSlots, AtMostFourDecodesRunAndTheFifthWaitsForAFreeSlot) {
  PluginHost host;
  std::mutex lock;
  std::condition_variable changed;
  int inside = 0, most_inside = 0, entered = 0;
  bool may_leave = false;
  std::vector<std::thread> decodes;
  for (int i = 0; i < 5; ++i) {
    decodes.emplace_back([&] {
      ConvertSlot slot(host);
      std::unique_lock held(lock);
      most_inside = std::max(most_inside, ++inside);
      ++entered;
      changed.notify_all();
      changed.wait(held, [&] { return may_leave; });
      --inside;
    });
  }
  std::unique_lock held(lock);
  ASSERT_TRUE(changed.wait_for(held, 5s, [&] { return entered == 4; }));
  // Given time to enter, the fifth still waits.
  EXPECT_FALSE(changed.wait_for(held, 200ms, [&] { return entered == 5; }));
  may_leave = true;
  changed.notify_all();
  EXPECT_TRUE(changed.wait_for(held, 5s, [&] { return entered == 5; }));
  held.unlock();
  for (auto& decode : decodes) decode.join();
  EXPECT_EQ(most_inside, 4);
}

TEST(ConvertSlots, AReleaseWithoutASlotCountsNothing) {
  PluginHost host;
  host.release_convert_slot();
  for (int i = 0; i < 4; ++i) host.acquire_convert_slot();
  std::atomic<bool> fifth_in = false;
  std::thread fifth([&] {
    ConvertSlot slot(host);
    fifth_in = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(fifth_in);
  host.release_convert_slot();
  fifth.join();
  EXPECT_TRUE(fifth_in);
}

class PluginLookup : public ::testing::Test {
 protected:
  TempDir tmp_;
  PluginHost::Clock::time_point now_ = PluginHost::Clock::now();
  PluginHost host_{PluginHostSetup{.plugin_roots = [this] { return std::vector<fs::path>{tmp_ / "app"}; },
                                   .program_dir = [this] { return std::optional<fs::path>(tmp_ / "app"); },
                                   .now = [this] { return now_; }}};

  fs::path plugin_dir(const char* id) const { return tmp_ / "app/plugin" / id; }
  void later(std::chrono::milliseconds by) { now_ += by; }
};

TEST_F(PluginLookup, FfmpegIsFoundInItsPluginFolderElseBesideTheProgram) {
  const fs::path beside = tmp_ / "app/ffmpeg_bin/ffmpeg", in_plugin = plugin_dir("ffmpeg") / "ffmpeg";
  EXPECT_EQ(host_.find_ffmpeg(), std::nullopt);
  write_text(beside, "");
  host_.forget_plugin_locations();
  EXPECT_EQ(host_.find_ffmpeg(), beside);
  write_text(in_plugin, "");
  host_.forget_plugin_locations();
  EXPECT_EQ(host_.find_ffmpeg(), in_plugin);
  // A folder under the executable's name is no executable.
  fs::remove(in_plugin);
  fs::create_directories(in_plugin);
  host_.forget_plugin_locations();
  EXPECT_EQ(host_.find_ffmpeg(), beside);
}

// A lookup is reused while it is younger than five seconds, counted in whole seconds, and not at
// all once the memo has been cleared.
TEST_F(PluginLookup, ARemovedFfmpegIsNoticedAfterFiveSecondsOrOnceForgotten) {
  const fs::path ffmpeg = plugin_dir("ffmpeg") / "ffmpeg";
  write_text(ffmpeg, "");
  EXPECT_EQ(host_.find_ffmpeg(), ffmpeg);
  fs::remove(ffmpeg);
  later(4999ms);
  EXPECT_EQ(host_.find_ffmpeg(), ffmpeg);
  later(1ms);
  EXPECT_EQ(host_.find_ffmpeg(), std::nullopt);

  write_text(ffmpeg, "");
  EXPECT_EQ(host_.find_ffmpeg(), std::nullopt) << "the missing one is remembered too";
  host_.forget_plugin_locations();
  EXPECT_EQ(host_.find_ffmpeg(), ffmpeg);
}

TEST_F(PluginLookup, AMissingRawPluginFolderIsSearchedAgainOnEveryCall) {
  EXPECT_EQ(host_.find_dcraw_emu(), std::nullopt);
  write_text(plugin_dir("raw_plugin") / "dcraw_emu", "");
  const RawPlugin expected{plugin_dir("raw_plugin") / "dcraw_emu", plugin_dir("raw_plugin")};
  EXPECT_EQ(host_.find_dcraw_emu(), expected) << "found at once, without waiting for the memo";
  fs::remove_all(plugin_dir("raw_plugin"));
  EXPECT_EQ(host_.find_dcraw_emu(), expected) << "a found plug-in is remembered";
}

TEST_F(PluginLookup, ARawPluginFolderWithoutTheExecutableIsRememberedAsMissing) {
  fs::create_directories(plugin_dir("raw_plugin"));
  EXPECT_EQ(host_.find_dcraw_emu(), std::nullopt);
  write_text(plugin_dir("raw_plugin") / "dcraw_emu", "");
  later(4999ms);
  EXPECT_EQ(host_.find_dcraw_emu(), std::nullopt);
  later(1ms);
  const RawPlugin expected{plugin_dir("raw_plugin") / "dcraw_emu", plugin_dir("raw_plugin")};
  EXPECT_EQ(host_.find_dcraw_emu(), expected);
  fs::remove(plugin_dir("raw_plugin") / "dcraw_emu");
  host_.forget_plugin_locations();
  EXPECT_EQ(host_.find_dcraw_emu(), std::nullopt);
}

TEST(TempFileGuard, DeletesEveryFileItHoldsIgnoringTheMissing) {
  TempDir tmp;
  write_text(tmp / "a", "");
  write_text(tmp / "b", "");
  {
    TempFileGuard guard;
    guard.add(tmp / "a");
    guard.add(tmp / "never-made");
    guard.add(tmp / "b");
  }
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

}  // namespace
}  // namespace tovrel
