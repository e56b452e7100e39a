#include "core/display/prewarm.h"

#include <gtest/gtest.h>

#include "core/cache/cache_records.h"
#include "core/cache/cache_root.h"
#include "core/display/display_background.h"
#include "fixture_support.h"
#include "test_support.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The worker runs on the test's thread with no delays: what it leaves behind is what it prepared.
constexpr PrewarmTimings NO_WAITING{std::chrono::milliseconds(0), std::chrono::milliseconds(1),
                                    std::chrono::milliseconds(0)};

class Prewarm : public ::testing::Test {
 protected:
  void SetUp() override { set_cache_root(dir_ / "cache"); }

  fs::path picture(const std::string& fixture, const std::string& name) {
    fs::create_directories(dir_ / "pictures");
    const fs::path copy = dir_ / "pictures" / name;
    fs::copy_file(testing::fixture_path(fixture), copy);
    return copy;
  }

  PrewarmJob job(std::vector<fs::path> paths, std::uint32_t max_long = 2048) {
    return PrewarmJob{std::move(paths), begin_prewarm_generation(), max_long, NO_WAITING};
  }

  TempDir dir_;
};

TEST_F(Prewarm, PreparesWhatTheWebViewCannotShowAndSkipsWhatItCan) {
  const fs::path svg = picture("display.svg", "a.svg");
  const fs::path tiff = picture("display.tif", "b.tif");
  const fs::path png = picture("display.png", "c.png");  // fits 1024: shown as it is
  const fs::path missing = dir_ / "pictures" / "gone.tif";
  prewarm_neighbors_worker(job({svg, missing, png, tiff}, 1024));
  ASSERT_TRUE(lookup_display_cache(svg, 1024));
  EXPECT_FALSE(lookup_display_cache(svg, 1024)->prev) << "a full-size view file";
  EXPECT_TRUE(lookup_display_cache(tiff, 1024)) << "a failed item is dropped, the next one prepared";
  EXPECT_FALSE(lookup_display_cache(png, 1024)) << "skipped, not prepared";
  EXPECT_FALSE(lookup_display_cache(svg, 2048));
  EXPECT_FALSE(DISPLAY_BUSY.load());
}

TEST_F(Prewarm, ANewerGenerationStopsTheJobBeforeItsFirstItem) {
  const fs::path svg = picture("display.svg", "a.svg");
  const PrewarmJob older = job({svg});
  begin_prewarm_generation();  // what an empty prewarm_neighbors call does
  prewarm_neighbors_worker(older);
  EXPECT_FALSE(lookup_display_cache(svg, 2048));
}

TEST_F(Prewarm, InteractiveWorkPastTheDeadlineEndsTheJob) {
  const fs::path svg = picture("display.svg", "a.svg");
  for (std::atomic<bool>* flag : {&DISPLAY_BUSY, &DECODE_BUSY}) {
    const BusyMark busy(*flag);
    prewarm_neighbors_worker(job({svg}));
    EXPECT_FALSE(lookup_display_cache(svg, 2048));
  }
  prewarm_neighbors_worker(job({svg}));
  EXPECT_TRUE(lookup_display_cache(svg, 2048)) << "and runs once the work is done";
}

TEST_F(Prewarm, EveryRequestMakesTheNextGenerationCurrent) {
  const std::uint64_t first = begin_prewarm_generation();
  const std::uint64_t second = begin_prewarm_generation();
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(CURRENT_PREWARM_GENERATION.copy(), second);
}

}  // namespace
}  // namespace tovrel
