// The information, histogram and screening figures over pictures made by make-analysis-fixtures.sh.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <numeric>

#include "core/analysis/analyze_batch.h"
#include "core/analysis/histogram.h"
#include "core/analysis/image_info.h"
#include "core/analysis/image_metrics.h"
#include "core/display/display.h"
#include "core/display/pipeline_state.h"
#include "tests/unit/fixture_support.h"
#include "tests/unit/test_support.h"

namespace tovrel {
namespace {

using testing::fixture_path;
using testing::TempDir;

// The test framework builds a new fixture object for each test, so no test finds cache entries
// left by another. root_ must stay declared before state_, whose initializer takes the cache
// directory from it.
class AnalysisTest : public ::testing::Test {
 protected:
  TempDir root_;
  const std::shared_ptr<PipelineState> state_ =
      std::make_shared<PipelineState>(PipelineSetup{.cache_root = root_.path() / "cache"});
};

TEST_F(AnalysisTest, InformationOfAJpegWithOrientationAndGps) {
  const Result<ImageInfo> info = read_image_info(*state_, fixture_path("info-exif.jpg"));
  ASSERT_TRUE(info) << info.error();
  // The stored picture is 4000 × 3000 and its orientation 6 is a quarter turn, so the sides are
  // swapped. The ratio and the megapixels follow: 3000 and 4000 share the divisor 1000, which
  // leaves 3:4, and their product is 12 million.
  EXPECT_EQ(info->width, 3000u);
  EXPECT_EQ(info->height, 4000u);
  EXPECT_EQ(info->aspect_ratio, "3:4");
  EXPECT_EQ(info->megapixels, "12.0 MP");
  EXPECT_EQ(info->format, "JPG");
  EXPECT_EQ(info->file_name, "info-exif.jpg");
  EXPECT_EQ(info->color_type, "RGB 8-bit");
  EXPECT_EQ(info->bit_depth, 8u);
  ASSERT_TRUE(info->exif);
  // The doubled first word is expected: nothing removes the repetition.
  EXPECT_EQ(info->exif->camera, "Canon Canon EOS R5");
  EXPECT_EQ(info->exif->lens, "RF24-70mm F2.8");
  EXPECT_EQ(info->exif->aperture, "2.8");
  EXPECT_EQ(info->exif->shutter, "1/250");
  EXPECT_EQ(info->exif->iso, "400");
  EXPECT_EQ(info->exif->focal_length, "50");
  EXPECT_EQ(info->exif->taken_at, "2024-05-01 10:20:30");
  ASSERT_TRUE(info->exif->gps);
  // Compared exactly, so the literal carries the rounding of the computed value; plain -31.24 is a
  // different double. The signs stand for south and for below sea level.
  EXPECT_EQ(info->exif->gps->latitude, -31.240000000000002);
  EXPECT_EQ(info->exif->gps->longitude, 121.5);
  EXPECT_EQ(info->exif->gps->altitude, -8.5);

  const json answer = image_info_json(*info);
  EXPECT_TRUE(answer["exif"]["orientation"].is_null());  // even though the file has one
  const json& fields = answer["exif"]["raw_exif"];
  // Braces around two plain strings make a JSON array, not an object, so each search looks for a
  // whole name and value pair wherever it stands in the list.
  EXPECT_NE(std::find(fields.begin(), fields.end(), json{"F number", "2.8"}), fields.end()) << fields.dump();
  EXPECT_NE(std::find(fields.begin(), fields.end(), json{"Orientation of image", "6"}), fields.end());
  EXPECT_EQ(answer["file_size"], std::filesystem::file_size(fixture_path("info-exif.jpg")));
}

TEST_F(AnalysisTest, InformationWithoutExif) {
  const Result<ImageInfo> info = read_image_info(*state_, fixture_path("info-noexif.png"));
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->width, 300u);
  EXPECT_EQ(info->height, 200u);
  // A picture without EXIF has no value here at all, and the JSON must show that as null, not as
  // an object with empty fields.
  EXPECT_FALSE(info->exif);
  EXPECT_TRUE(image_info_json(*info)["exif"].is_null());
}

// The size is the picture's as shown, whichever road it takes to the screen: turned PNG, WebP and
// TIFF pictures are shown from upright view files.
TEST_F(AnalysisTest, TheSizeOfATurnedPictureIsItsUprightSize) {
  for (const char* name : {"orientation-6.jpg", "orientation-6.png", "orientation-6.webp", "orientation-6.tif",
                           "orientation-3.png"}) {
    SCOPED_TRACE(name);
    const Result<ImageInfo> info = read_image_info(*state_, fixture_path(name));
    ASSERT_TRUE(info) << info.error();
    // Orientation 6 is a quarter turn, which makes the stored 3 × 2 picture 2 × 3. Orientation 3
    // is a half turn and leaves width and height as they are.
    const bool swapped = std::string_view(name).starts_with("orientation-6");
    EXPECT_EQ(info->width, swapped ? 2u : 3u);
    EXPECT_EQ(info->height, swapped ? 3u : 2u);
  }
}

TEST_F(AnalysisTest, RawSizeFromExifNotFromItsReducedFirstImage) {
  const std::filesystem::path raw = fixture_path("info-raw.nef");
  const Result<ImageInfo> info = read_image_info(*state_, raw);
  ASSERT_TRUE(info) << info.error();
  // Orientation 8 turns 6000 × 4000 upright; the 16 × 16 first image is a preview.
  EXPECT_EQ(info->width, 4000u);
  EXPECT_EQ(info->height, 6000u);
  // The first reading leaves one entry in the memo. The second must give the same size without
  // adding another, which the repeated count below checks.
  EXPECT_EQ(state_->cache.INFO_DIMS_MEMO.with([](InfoDimsList& list) { return list.size(); }), 1u);
  const Result<ImageInfo> again = read_image_info(*state_, raw);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->width, 4000u);
  EXPECT_EQ(state_->cache.INFO_DIMS_MEMO.with([](InfoDimsList& list) { return list.size(); }), 1u);
}

TEST_F(AnalysisTest, InformationFailures) {
  const std::filesystem::path damaged = root_ / "folder" / "broken.jpg";
  // The first bytes are those of a JPEG, but no frame header with a size follows. The failure
  // therefore comes from reading the dimensions and not from a missing file.
  testing::write_text(damaged, "\xFF\xD8\xFF garbage");
  const Result<ImageInfo> broken = read_image_info(*state_, damaged);
  ASSERT_FALSE(broken);
  // The message ends in the bare file name; the folder in the path must not appear in it.
  EXPECT_EQ(broken.error(), "无法解析图片尺寸，文件可能已损坏: broken.jpg");
  const Result<ImageInfo> missing = read_image_info(*state_, root_ / "nothing.jpg");
  ASSERT_FALSE(missing);
  // rfind with position 0 can only match at the start, so this tests the prefix and leaves the
  // rest of the message open.
  EXPECT_EQ(missing.error().rfind("无法读取文件信息: ", 0), 0u) << missing.error();
}

TEST(ImageInfoTexts, SizesAndFormats) {
  // 500 × 500 is exactly 0.25 million, a tie that rounds to the even digit and gives 0.2. With a
  // zero side the greatest common divisor is the other side, so 0 × 7 becomes 0:1 and nothing is
  // divided by zero.
  const struct {
    std::uint32_t width, height;
    const char *megapixels, *aspect;
  } sizes[] = {
      {6000, 4000, "24.0 MP", "3:2"}, {1, 1, "0.0 MP", "1:1"}, {500, 500, "0.2 MP", "1:1"}, {4000, 3000, "12.0 MP", "4:3"},
      {0, 7, "0.0 MP", "0:1"},
  };
  for (const auto& s : sizes) {
    EXPECT_EQ(megapixels_text(s.width, s.height), s.megapixels) << s.width << "x" << s.height;
    EXPECT_EQ(aspect_ratio_text(s.width, s.height), s.aspect) << s.width << "x" << s.height;
  }
  // A name without a dot is UNKNOWN, but one that ends in a dot has an empty format. Upper-casing
  // follows Unicode, so one letter may become two, and bytes that are not UTF-8 give UNKNOWN. The
  // literal is split before "e" because the hex escape would otherwise take it in as a digit.
  const struct {
    const char *name, *format;
  } formats[] = {{"a/b.jpg", "JPG"}, {"x.Cr3", "CR3"}, {"photo", "UNKNOWN"}, {"photo.", ""}, {"a.stra\xC3\x9F" "e", "STRASSE"},
                 {"bad.\xFF", "UNKNOWN"}};
  for (const auto& f : formats) EXPECT_EQ(format_of(f.name), f.format) << f.name;
}

TEST_F(AnalysisTest, HistogramCountsEveryPixelOfTheReducedPicture) {
  const struct {
    const char* fixture;
    std::uint32_t pixels;
  } cases[] = {
      {"info-noexif.png", 300 * 200},  // its own size
      {"info-exif.jpg", 512 * 384},    // 4000 × 3000 fitted into 512
  };
  for (const auto& c : cases) {
    const Result<RgbHistogram> counts = compute_histogram(state_, fixture_path(c.fixture));
    ASSERT_TRUE(counts) << c.fixture << ": " << counts.error();
    // Each pixel adds one to one bin of every channel, so each channel must sum to the pixel
    // count. For the large picture the scale is 512 / 4000, which takes 3000 to 384.
    for (const auto& channel : *counts) {
      EXPECT_EQ(std::accumulate(channel.begin(), channel.end(), 0u), c.pixels) << c.fixture;
    }
  }
  const Result<RgbHistogram> grey = compute_histogram(state_, fixture_path("metrics-grey.png"));
  ASSERT_TRUE(grey);
  for (const auto& channel : *grey) EXPECT_EQ(channel[128], 64u * 64u);
}

// The single view's file: a PNG that fits is shown as it is, so its counts have no JPEG copy's blur
// and the fitting keeps every share.
TEST_F(AnalysisTest, HistogramCountsTheSingleViewsFileAsItIs) {
  const Result<RgbHistogram> counts = compute_histogram(state_, fixture_path("hist-bands.png"));
  ASSERT_TRUE(counts) << counts.error();
  // These are 163840 pixels: 16384 white, and 73728 each for black and grey, which together make
  // up the whole picture.
  constexpr std::uint32_t pixels = 512 * 320;
  for (const auto& channel : *counts) {
    EXPECT_EQ(channel[255], pixels / 10);  // the white tenth
    EXPECT_EQ(channel[0], pixels * 9 / 20);
    EXPECT_EQ(channel[128], pixels * 9 / 20);
    // Blending at the edges of the bands would fill further bins, so exactly three may be in use.
    EXPECT_EQ(std::count_if(channel.begin(), channel.end(), [](std::uint32_t n) { return n != 0; }), 3);
  }
}

// A RAW picture is counted on what the single view shows: its embedded preview while that is all
// there is, its rendering once the refinement has made it.
TEST_F(AnalysisTest, HistogramOfARawFollowsItsRendering) {
  if (!std::filesystem::exists("/usr/bin/dcraw_emu")) GTEST_SKIP() << "libraw-bin is not installed";
  const auto plugin = root_ / "app/plugin/raw_plugin";
  std::filesystem::create_directories(plugin);
  std::filesystem::create_symlink("/usr/bin/dcraw_emu", plugin / "dcraw_emu");
  // A state of its own, because the fixture's state_ is set up without the plugin folder that
  // holds the link to the decoder.
  const auto state = std::make_shared<PipelineState>(PipelineSetup{
      .cache_root = root_ / "raw-cache",
      .plugins = {.plugin_roots = [this] { return std::vector<std::filesystem::path>{root_ / "app"}; },
                  .program_dir = [this] { return std::optional<std::filesystem::path>(root_ / "app"); },
                  .temp_root = root_.path()},
      .probes_from = PluginProbesFrom::Host});
  const auto raw = root_ / "shot.dng";
  std::filesystem::copy_file(fixture_path("hist-raw.dng"), raw);
  // Gives the number of pixels counted, or 0 after a failure. It uses EXPECT because a failed
  // ASSERT returns without a value, which a lambda with a result does not allow.
  const auto counted = [&] {
    const Result<RgbHistogram> counts = compute_histogram(state, raw);
    EXPECT_TRUE(counts) << counts.error();
    return counts ? std::accumulate((*counts)[0].begin(), (*counts)[0].end(), 0u) : 0u;
  };
  EXPECT_EQ(counted(), 512u * 384) << "the 1200 × 900 preview";
  // This must stand between the two counts: it makes the rendering that the second one finds. At
  // 128 × 96 that is smaller than the 512 limit and is not enlarged, so the pixel total tells
  // which source was used.
  ASSERT_TRUE(prepare_display(*state, raw, HISTOGRAM_DISPLAY_LONG, {.allow_background_full = true}));
  EXPECT_EQ(counted(), 128u * 96) << "the rendering, which fits the single view as it is";
}

TEST_F(AnalysisTest, MetricsOfExactPictures) {
  const struct {
    const char* fixture;
    // For the halves the Laplacian values +255 and -255 cancel to a mean of 0, so the variance is
    // 255² · 2 / 62, about 2097.6. In the ramp 6 of 256 levels count as clipped at the bright end
    // and 9 at the dark end.
    double luma, clip_hi, clip_lo, sharpness;
    std::uint64_t hash;
  } cases[] = {
      {"metrics-grey.png", 128, 0, 0, 0, 0},
      // Only the two columns at the edge have a Laplacian: ±255 in 2 of 62 columns of the interior.
      {"metrics-halves.png", 127.5, 0.5, 0.5, 255.0 * 255.0 * 2 / 62, 0x1818181818181818},
      // Every block is brighter than its right neighbour; a linear ramp has no Laplacian.
      {"metrics-ramp.png", 127.5, 6.0 / 256, 9.0 / 256, 0, 0xFFFFFFFFFFFFFFFF},
  };
  for (const auto& c : cases) {
    const Result<AnalyzeStats> stats = image_metrics(state_, fixture_path(c.fixture));
    ASSERT_TRUE(stats) << c.fixture << ": " << stats.error();
    // The averages are floating-point sums and get a tolerance; the hash is a bit pattern and must
    // match exactly.
    EXPECT_NEAR(stats->luma, c.luma, 1e-9) << c.fixture;
    EXPECT_NEAR(stats->clip_hi, c.clip_hi, 1e-12) << c.fixture;
    EXPECT_NEAR(stats->clip_lo, c.clip_lo, 1e-12) << c.fixture;
    EXPECT_NEAR(stats->sharpness, c.sharpness, 1e-6) << c.fixture;
    EXPECT_EQ(stats->hash, c.hash) << c.fixture << std::hex << " " << stats->hash;
  }
  // Three by three is the smallest picture with an inner pixel that has all four neighbours. Two
  // columns leave no interior to measure, hence the error.
  EXPECT_TRUE(image_metrics(state_, fixture_path("metrics-3x3.png")));
  const Result<AnalyzeStats> narrow = image_metrics(state_, fixture_path("metrics-2x5.png"));
  ASSERT_FALSE(narrow);
  EXPECT_EQ(narrow.error(), "图片太小");
  // The hash is written as text with 16 hex digits, padded with zeros. As a JSON number, a 64-bit
  // value could lose its low bits in a reader that uses doubles.
  EXPECT_EQ(stats_json({.clip_hi = 0.5, .clip_lo = 0, .hash = 0xAB, .luma = 1, .sharpness = 2}).dump(),
            R"({"clipHi":0.5,"clipLo":0.0,"hash":"00000000000000ab","luma":1.0,"sharpness":2.0})");
}

// A small copy is measured from the file itself, a large one from its preview, which is written
// upright: both are measured upright, so one picture at two sizes is found a near-duplicate of itself.
TEST_F(AnalysisTest, ASmallAndALargeCopyOfATurnedPictureHashAlike) {
  const Result<AnalyzeStats> small = image_metrics(state_, fixture_path("metrics-turned-small.jpg"));
  const Result<AnalyzeStats> large = image_metrics(state_, fixture_path("metrics-turned-large.jpg"));
  ASSERT_TRUE(small && large);
  EXPECT_EQ(small->hash, large->hash) << std::hex << small->hash << " " << large->hash;
}

// Adds a data folder and the state that lasts from one batch to the next. Tests change
// analyze.json directly through store() and then see whether the next batch notices.
class AnalyzeBatchTest : public AnalysisTest {
 protected:
  std::filesystem::path data_ = root_ / "data";
  AnalysisState analysis_;

  void SetUp() override { std::filesystem::create_directories(data_); }

  json batch(const std::vector<AnalyzeItem>& items) { return analyze_images_blocking(analysis_, state_, data_, items); }
  json stored() { return json::parse(testing::read_text(data_ / "analyze.json")); }
  // Writes the file without telling analysis_, as another process would. Passing a rev other than
  // the current one makes a file in an outdated form.
  void store(const json& items, int rev = ANALYZE_CACHE_REV) {
    testing::write_text(data_ / "analyze.json", json{{"items", items}, {"rev", rev}}.dump());
  }
  // Size and time are invented and need not match the fixture on disk, so a test can choose the
  // cache key freely.
  AnalyzeItem item(const char* fixture, std::uint64_t size = 1, std::uint64_t mtime = 2) {
    return {fixture_path(fixture).native(), size, mtime};
  }
};

TEST_F(AnalyzeBatchTest, ComputesStoresAndAnswersFromTheFile) {
  const AnalyzeItem grey = item("metrics-grey.png");
  const json first = batch({grey, item("metrics-2x5.png")});
  ASSERT_EQ(first.size(), 1u) << first.dump();  // the picture too small is left out
  EXPECT_EQ(first[grey.path]["hash"], "0000000000000000");
  const std::string text = testing::read_text(data_ / "analyze.json");
  // Comparing the whole text also shows that the failed picture left no entry in the file.
  EXPECT_EQ(text, analyze_cache_text(json{{analyze_cache_key(grey.path, 1, 2), first[grey.path]}}));

  // A stored entry is the answer, whatever it holds.
  store({{analyze_cache_key(grey.path, 1, 2), "as stored"}});
  // A string could never come out of a computation, so this answer can only have been read from
  // the file.
  EXPECT_EQ(batch({grey})[grey.path], "as stored");
  // Another size or time is computed again under its own key; the old entry stays.
  batch({item("metrics-grey.png", 5, 2)});
  // The same path now has two entries, one keyed with size 1 and one with size 5.
  EXPECT_EQ(stored()["items"].size(), 2u);
}

TEST_F(AnalyzeBatchTest, AnotherRevIsIgnoredAndReplaced) {
  const AnalyzeItem grey = item("metrics-grey.png");
  store({{analyze_cache_key(grey.path, 1, 2), "old"}}, 2);
  EXPECT_TRUE(batch({grey})[grey.path].is_object());
  // The number is written out on purpose as a literal check: raising ANALYZE_CACHE_REV means
  // changing this line too.
  EXPECT_EQ(stored()["rev"], 3);
  EXPECT_TRUE(stored()["items"][analyze_cache_key(grey.path, 1, 2)].contains("luma"));
}

TEST_F(AnalyzeBatchTest, PrunesALargeCacheAtTheFirstBatchOnly) {
  // The two counts lie on either side of the limit: exactly PRUNE_ABOVE entries stay untouched,
  // and one more sets off the pruning.
  for (const std::size_t count : {PRUNE_ABOVE, PRUNE_ABOVE + 1}) {
    // Each round needs a new state, since the check is made once per state and the second round
    // would otherwise skip it.
    AnalysisState analysis;
    const std::filesystem::path kept = fixture_path("metrics-grey.png");
    struct stat meta {};
    ASSERT_EQ(::stat(kept.c_str(), &meta), 0);
    // This key holds the file's real size and its modification time in whole seconds, so it is the
    // one entry that still matches a file. The key without bars and the paths under /gone must go.
    json items = {{analyze_cache_key(kept.native(), static_cast<std::uint64_t>(meta.st_size),
                                     static_cast<std::uint64_t>(meta.st_mtim.tv_sec)),
                   1},
                  {"no bars at all", 1}};
    // Counting starts at the two entries already present, so the object ends up with exactly count
    // entries.
    for (std::size_t i = items.size(); i < count; ++i) items[fmt::format("/gone/{}.jpg|1|2", i)] = 1;
    store(items);
    // An empty batch is enough to prune the file and write it back.
    const json answer = analyze_images_blocking(analysis, state_, data_, {});
    EXPECT_TRUE(answer.empty());
    const bool pruned = count > PRUNE_ABOVE;
    EXPECT_EQ(stored()["items"].size(), pruned ? 1u : count) << count;
    // The next batch of the same process does not check again.
    store(items);
    // The same state has done its check, so even the oversized file keeps all its entries.
    analyze_images_blocking(analysis, state_, data_, {});
    EXPECT_EQ(stored()["items"].size(), count);
  }
}

TEST_F(AnalyzeBatchTest, ReadsTheFileAgainWhenSomeoneElseChangedIt) {
  const AnalyzeItem grey = item("metrics-grey.png");
  // This batch leaves the state acquainted with the file it wrote. Without it, the next one would
  // read the file for the first time and prove nothing about noticing a change.
  batch({grey});
  store({{analyze_cache_key(grey.path, 1, 2), "changed outside"}, {"padding to change the size", 0}});
  EXPECT_EQ(batch({grey})[grey.path], "changed outside");
}

}  // namespace
}  // namespace tovrel
