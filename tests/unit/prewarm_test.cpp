#include "core/display/prewarm.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/cache/cache_records.h"
#include "core/cache/picture.h"
#include "core/display/display_background.h"
#include "core/display/pipeline_state.h"
#include "fixture_support.h"
#include "test_support.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The worker runs on the test's thread with no delays: what it leaves behind is what it prepared.
constexpr PrewarmTimings NO_WAITING{std::chrono::milliseconds(0), std::chrono::milliseconds(0)};

class Prewarm : public ::testing::Test {
 protected:
  fs::path picture(const std::string& fixture, const std::string& name) {
    fs::create_directories(dir_ / "pictures");
    const fs::path copy = dir_ / "pictures" / name;
    fs::copy_file(testing::fixture_path(fixture), copy);
    return copy;
  }

  PrewarmJob job(std::vector<fs::path> paths, std::uint32_t max_long = 2048) {
    return PrewarmJob{std::move(paths), begin_prewarm_generation(*state_), max_long, NO_WAITING};
  }

  void run(const PrewarmJob& job) { prewarm_neighbors_worker(*state_, job); }

  std::optional<DisplayRecord> recorded(const fs::path& file, std::uint32_t max_long) const {
    return lookup_display_cache(state_->cache, state_->image, Picture::at(file), max_long);
  }

  TempDir dir_;
  const std::shared_ptr<PipelineState> state_ =
      std::make_shared<PipelineState>(PipelineSetup{.cache_root = dir_ / "cache"});
};

TEST_F(Prewarm, PreparesWhatTheWebViewCannotShowAndSkipsWhatItCan) {
  const fs::path svg = picture("display.svg", "a.svg");
  const fs::path tiff = picture("display.tif", "b.tif");
  const fs::path png = picture("display.png", "c.png");  // fits 1024: shown as it is
  const fs::path missing = dir_ / "pictures" / "gone.tif";
  run(job({svg, missing, png, tiff}, 1024));
  ASSERT_TRUE(recorded(svg, 1024));
  EXPECT_FALSE(recorded(svg, 1024)->is_preview) << "a full-size view file";
  EXPECT_TRUE(recorded(tiff, 1024)) << "a failed item is dropped, the next one prepared";
  EXPECT_FALSE(recorded(png, 1024)) << "skipped, not prepared";
  EXPECT_FALSE(recorded(svg, 2048));
  EXPECT_FALSE(state_->DISPLAY_BUSY.load());
}

TEST_F(Prewarm, ANewerGenerationStopsTheJobBeforeItsFirstItem) {
  const fs::path svg = picture("display.svg", "a.svg");
  const PrewarmJob older = job({svg});
  begin_prewarm_generation(*state_);  // what an empty prewarm_neighbors call does
  run(older);
  EXPECT_FALSE(recorded(svg, 2048));
}

TEST_F(Prewarm, InteractiveWorkPastTheDeadlineEndsTheJob) {
  const fs::path svg = picture("display.svg", "a.svg");
  for (std::atomic<bool>* flag : {&state_->DISPLAY_BUSY, &state_->DECODE_BUSY}) {
    const BusyMark busy(*flag);
    run(job({svg}));
    EXPECT_FALSE(recorded(svg, 2048));
  }
  run(job({svg}));
  EXPECT_TRUE(recorded(svg, 2048)) << "and runs once the work is done";
}

// The job waits on the executor's wake signal: the end of the work that held it up wakes it, long
// before its deadline.
TEST_F(Prewarm, AJobWaitingForQuietGoesOnWhenTheWorkEnds) {
  const fs::path svg = picture("display.svg", "a.svg");
  PrewarmJob waiting = job({svg});
  waiting.timings.item_deadline = std::chrono::minutes(10);
  std::thread worker;
  {
    const BusyMark busy = mark_busy(*state_, state_->DISPLAY_BUSY);
    worker = std::thread([&] { run(waiting); });
    // Most likely waiting by now, so the end of the mark is what wakes it; the verdict does not
    // hang on this pause either way.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  worker.join();
  EXPECT_TRUE(recorded(svg, 2048));
}

TEST_F(Prewarm, EveryRequestMakesTheNextGenerationCurrent) {
  const std::uint64_t first = begin_prewarm_generation(*state_);
  const std::uint64_t second = begin_prewarm_generation(*state_);
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(state_->CURRENT_PREWARM_GENERATION.copy(), second);
}

}  // namespace
}  // namespace tovrel
