#include "app/flags/index_flush_schedule.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/platform/logger.h"
#include "test_support.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

// Liveness only: a wait this long means the schedule never ticked.
constexpr auto NEVER = 60s;

void set_keep(FlagStore& store, const std::string& fingerprint) {
  store.with([&](IndexState& state) {
    state.index.by_fp[fingerprint] = Entry{"keep", 1, "", {"/" + fingerprint}};
    state.dirty = true;
  });
}

bool saved_in(const fs::path& data_root, const std::string& fingerprint) {
  return load_index(data_root)->copy().index.by_fp.contains(fingerprint);
}

class IndexFlushScheduleTest : public ::testing::Test {
 protected:
  void SetUp() override { (void)testing::log_file(); }
  TempDir root_;
};

TEST_F(IndexFlushScheduleTest, TicksSaveWhatIsDirty) {
  const auto store = load_index(root_.path());
  IndexFlushSchedule schedule(root_.path(), store, [](const Status&) {}, 10ms);
  set_keep(*store, "b3:a");
  const auto deadline = std::chrono::steady_clock::now() + NEVER;
  // The dirty mark clears when the save takes its text, before the file is written.
  while (!saved_in(root_.path(), "b3:a") && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(saved_in(root_.path(), "b3:a"));
  EXPECT_FALSE(store->copy().dirty);
}

// A flag set just before the end, long before the next tick, is on disk once the schedule is gone,
// and a save that fails at the end says why.
TEST_F(IndexFlushScheduleTest, ItsEndSavesTheLastDirtyFlags) {
  const auto store = load_index(root_.path());
  {
    IndexFlushSchedule schedule(root_.path(), store, [](const Status&) {}, 1h);
    set_keep(*store, "b3:last");
  }
  EXPECT_TRUE(saved_in(root_.path(), "b3:last"));
  EXPECT_FALSE(store->copy().dirty);

  testing::write_text(root_ / "data", "a file where the data folder should be");
  const auto failing = load_index(root_ / "data");
  IndexFlushSchedule schedule(root_ / "data", failing, [](const Status&) {}, 1h);
  EXPECT_TRUE(schedule.finish()) << "nothing dirty, nothing to fail";
  set_keep(*failing, "b3:b");
  const Status saved = schedule.finish();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "创建索引目录失败: Not a directory (os error 20)");
  EXPECT_TRUE(failing->copy().dirty);
}

}  // namespace
}  // namespace tovrel
