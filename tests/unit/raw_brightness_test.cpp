/*
 * Checks the arithmetic that reconciles the brightness of a RAW rendering with the camera's
 * embedded preview, then the same arithmetic at work on files. The first tests call the exponent,
 * gamma and mean functions directly on flat images. The Calibration fixture runs whole
 * calibrations, which may change the rendering in place and record an exponent under the file's
 * key in cache/bright.json. BRIGHT_NATIVE decides which side is altered: the rendering in the
 * aligned mode, the preview in the native one. The last test drives the map behind that file from
 * many threads.
 */
#include "core/plugins/raw_brightness.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <thread>

#include "core/base/json_io.h"
#include "core/cache/picture.h"
#include "jpeg_test_support.h"
#include "plugin_test_support.h"

namespace tovrel {
namespace {

using testing::PluginDecodes;

// Fills bytes, not samples: in a 16-bit layout the value 255 gives samples of 65535, and alpha
// gets the same byte as the colours.
DecodedImage flat(std::uint32_t width, std::uint32_t height, PixelLayout layout, std::uint8_t value) {
  DecodedImage image = DecodedImage::create(width, height, layout).value();
  std::fill(image.pixels().begin(), image.pixels().end(), value);
  return image;
}

TEST(BrightnessExponents, FollowThePreviewWithinTheirBounds) {
  struct Case {
    double rendering, preview;
    std::optional<BrightnessExponents> expected;
  };
  // For 40 against 90, darken is ln(40/255) / ln(90/255) = 1.779, while brighten is 0.574 and not
  // the reciprocal 0.562, so it takes 40 only to about 88. For 50 against 250 both sit at their
  // bounds, 0.55 and its reciprocal 20/11. 120/100 = 1.2 falls short of the 1.35 that 135/100 just
  // reaches.
  const std::vector<Case> cases = {
      {40, 90, BrightnessExponents{0.574, 1.779}},
      {100, 135, BrightnessExponents{0.679, 1.472}},  // the ratio exactly at its threshold
      {50, 250, BrightnessExponents{0.55, 20.0 / 11.0}},
      {100, 120, std::nullopt},  // too close
      {1, 90, std::nullopt},     // a black rendering
      {40, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rendering << " / " << c.preview);
    const std::optional<BrightnessExponents> got = brightness_exponents(c.rendering, c.preview);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (!got) continue;
    EXPECT_NEAR(got->brighten, c.expected->brighten, 0.0005);
    EXPECT_NEAR(got->darken, c.expected->darken, 0.0005);
  }
}

TEST(ApplyGamma, MapsColourSamplesAndKeepsAlpha) {
  // A sample v becomes 255 × (v/255)^gamma: 128 with 0.574 gives 171.7, stored as 172. 0 and 255
  // map to themselves. Bytes 3 and 4 are the red and green of the second pixel.
  DecodedImage rgb = flat(2, 1, PixelLayout::Rgb8, 128);
  rgb.row(0)[3] = 0;
  rgb.row(0)[4] = 255;
  ASSERT_TRUE(apply_gamma(rgb, 0.574));
  EXPECT_EQ(rgb.row(0)[0], 172);
  EXPECT_EQ(rgb.row(0)[3], 0);
  EXPECT_EQ(rgb.row(0)[4], 255);

  DecodedImage rgba = flat(1, 1, PixelLayout::Rgba8, 128);
  ASSERT_TRUE(apply_gamma(rgba, 1.5));
  EXPECT_LT(rgba.row(0)[0], 128);
  EXPECT_EQ(rgba.row(0)[3], 128) << "alpha untouched";

  // 16-bit input is refused through the return value and its bytes stay as they were, so a caller
  // learns only from the result whether anything changed.
  DecodedImage deep = flat(1, 1, PixelLayout::Rgb16, 128);
  EXPECT_FALSE(apply_gamma(deep, 0.574));
  EXPECT_EQ(deep.row(0)[0], 128);
}

// Every seventh pixel in storage order counts, across rows.
TEST(MeanLuma, SamplesEverySeventhPixel) {
  // With five pixels a row, index 7 is row 1, column 2 and index 14 is row 2, column 4: the step
  // of seven runs on over the row ends. (90 + 60 + 30) / 3 = 60.
  DecodedImage gray = flat(5, 3, PixelLayout::Gray8, 0);  // pixels 0, 7, 14 are counted
  gray.row(0)[0] = 90;
  gray.row(1)[2] = 60;
  gray.row(2)[4] = 30;
  gray.row(0)[1] = 255;  // not visited
  EXPECT_DOUBLE_EQ(mean_luma(gray), 60.0);

  // Red weighs 0.299, so 100 gives 29.9, and the alpha of 255 adds nothing.
  DecodedImage rgba = flat(1, 1, PixelLayout::Rgba8, 0);
  rgba.row(0)[0] = 100;
  rgba.row(0)[3] = 255;
  EXPECT_NEAR(mean_luma(rgba), 29.9, 1e-9);
  // The 16-bit mean is also reported on the 0 to 255 scale, which lets it be compared with the
  // mean of an 8-bit preview.
  EXPECT_NEAR(mean_luma(flat(3, 3, PixelLayout::Rgb16, 255)), 255.0, 1e-9);
}

class Calibration : public PluginDecodes {
 protected:
  // A RAW file the calibration finds a flat 600 × 400 preview of `grey` in.
  fs::path raw_with_preview(const std::string& name, std::uint8_t grey) {
    const fs::path raw = tmp_ / name;
    // The length of 14 must be given because the literal contains NUL bytes, and a plain
    // conversion would stop at the first. The bytes are a little-endian TIFF header whose
    // directory at offset 8 has no entries, so no tag points to the JPEG that follows.
    testing::write_text(raw, std::string("II*\0\x08\0\0\0\0\0\0\0\0\0", 14) +
                                 testing::flat_jpeg(600, 400, {grey, grey, grey}));
    return raw;
  }
  fs::path bright_json() const { return tmp_ / "cache/bright.json"; }
  void calibrate(const fs::path& raw, DecodedImage& rendering) {
    Picture picture = Picture::at(raw);
    calibrate_raw_brightness(context(), picture, rendering);
  }
  std::optional<double> stored(const fs::path& raw) const {
    // Both a map that does not parse and a key that is not in it come back as nullopt.
    const Result<json> map = parse_json_strict_sorted(testing::read_text(bright_json()));
    if (!map || !map->contains(*Picture::at(raw).file_key())) return std::nullopt;
    return (*map)[*Picture::at(raw).file_key()].get<double>();
  }
};

TEST_F(Calibration, AlignedModeBrightensTheRenderingAndRecordsTheExponent) {
  const fs::path raw = raw_with_preview("dark.dng", 90);
  DecodedImage rendering = flat(64, 64, PixelLayout::Rgb8, 40);
  // Counted before the call, because the log may already hold such lines; the test looks at the
  // increase.
  const std::size_t lines = testing::log_lines_with("亮度和预览对齐");
  calibrate(raw, rendering);
  // The exponent 0.574 takes 40 to 88 while the preview shows 90, hence 89 with a tolerance of 1.
  EXPECT_NEAR(rendering.row(0)[0], 89, 1) << "brought to the preview";
  EXPECT_EQ(testing::log_lines_with("亮度和预览对齐：解码 40.0 → 预览 90."), lines + 1);
  ASSERT_TRUE(stored(raw));
  // The recorded number is the darkening exponent, although this mode brightened the rendering
  // with the other one. The tolerance leaves room for JPEG coding of the grey.
  EXPECT_NEAR(*stored(raw), 1.779, 0.005);

  DecodedImage preview = flat(8, 8, PixelLayout::Rgb8, 90);
  apply_preview_gamma(context(), Picture::at(raw), preview);
  EXPECT_EQ(preview.row(0)[0], 90) << "the aligned mode shows the preview as the camera made it";
}

TEST_F(Calibration, NativeModeKeepsTheRenderingAndDarkensPreviews) {
  image_.BRIGHT_NATIVE = true;
  const fs::path raw = raw_with_preview("dark.dng", 90);
  DecodedImage rendering = flat(64, 64, PixelLayout::Rgb8, 40);
  const std::size_t lines = testing::log_lines_with("亮度口径（原貌）");
  calibrate(raw, rendering);
  EXPECT_EQ(rendering.row(0)[0], 40);
  EXPECT_EQ(testing::log_lines_with("亮度口径（原貌）：解码 40.0 不动；预览压暗 gamma 1.7"), lines + 1);

  DecodedImage preview = flat(8, 8, PixelLayout::Rgb8, 90);
  apply_preview_gamma(context(), Picture::at(raw), preview);
  // 255 × (90/255)^1.779 is about 40.
  EXPECT_NEAR(preview.row(0)[0], 40, 1) << "darkened to the rendering";
}

TEST_F(Calibration, WhatIsLeftAlone) {
  // A 16-bit rendering in the aligned mode: recorded, unchanged, not logged.
  const fs::path deep_raw = raw_with_preview("deep.dng", 90);
  DecodedImage deep = flat(64, 64, PixelLayout::Rgb16, 40);
  const std::size_t lines = testing::log_lines_with("[raw]");
  calibrate(deep_raw, deep);
  EXPECT_EQ(deep.row(0)[0], 40);
  EXPECT_TRUE(stored(deep_raw));
  EXPECT_EQ(testing::log_lines_with("[raw]"), lines);

  // No embedded preview, or one close to the rendering: nothing at all.
  const fs::path bare = tmp_ / "bare.dng";
  testing::write_text(bare, "II*\0 no preview here");
  // 48/40 = 1.2 is under the threshold of 1.35, so this file has a usable preview and still gets
  // no entry.
  const fs::path close = raw_with_preview("close.dng", 48);
  for (const fs::path& raw : {bare, close}) {
    DecodedImage rendering = flat(64, 64, PixelLayout::Rgb8, 40);
    calibrate(raw, rendering);
    EXPECT_EQ(rendering.row(0)[0], 40);
    EXPECT_FALSE(stored(raw));
  }
  EXPECT_EQ(testing::log_lines_with("[raw]"), lines);
}

TEST_F(Calibration, ACorruptBrightJsonCountsAsEmptyAndIsRewritten) {
  // The text breaks off after the comma and cannot be parsed. The size of 1 below shows that the
  // old entry is dropped, not salvaged.
  testing::write_text(bright_json(), "{\"0123456789abcdef\": 1.5,");
  const fs::path raw = raw_with_preview("dark.dng", 90);
  DecodedImage rendering = flat(64, 64, PixelLayout::Rgb8, 40);
  calibrate(raw, rendering);
  const Result<json> map = parse_json_strict_sorted(testing::read_text(bright_json()));
  ASSERT_TRUE(map) << map.error();
  EXPECT_EQ(map->size(), 1u);
  EXPECT_TRUE(stored(raw));
}

// Snapshots written by many calibrations at once land in order: the file ends with every entry.
TEST(BrightMap, TheNewestSnapshotWinsAmongConcurrentWriters) {
  testing::TempDir tmp;
  const fs::path file = tmp / "bright.json";
  BrightMap map;
  std::vector<std::thread> writers;
  for (int i = 0; i < 16; ++i) {
    // i is captured by value because the loop changes it while earlier threads may still be
    // starting. A writer that put an older snapshot over a newer one would leave fewer than 16
    // entries.
    writers.emplace_back([&, i] { map.record(file, fmt::format("{:016x}", i), 1.0 + i / 100.0); });
  }
  for (auto& writer : writers) writer.join();
  const Result<json> written = parse_json_strict_sorted(testing::read_text(file));
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(written->size(), 16u);
  map.record(file, fmt::format("{:016x}", 3), 1.03 + 0.0005);  // within the tolerance: no write
  const Result<json> after = parse_json_strict_sorted(testing::read_text(file));
  ASSERT_TRUE(after);
  EXPECT_DOUBLE_EQ(after->at(fmt::format("{:016x}", 3)).get<double>(), 1.03);
  // A second name here would be a temporary file that a writer left behind.
  for (const auto& entry : fs::directory_iterator(tmp.path())) EXPECT_EQ(entry.path().filename(), "bright.json");

  // A new map holds nothing in memory, so 1.0 + 15/100 = 1.15 has to come from the file.
  // value_or(0) turns a missing entry into a failed comparison.
  BrightMap reloaded;
  EXPECT_DOUBLE_EQ(reloaded.exponent_for(file, fmt::format("{:016x}", 15)).value_or(0), 1.15);
}

}  // namespace
}  // namespace tovrel
