// The quick display of a RAW file from the JPEG it embeds: decoded reduced towards the display size,
// darkened once reduced, and still the size and look of the quick file made from the whole preview.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "core/cache/picture.h"
#include "core/display/display.h"
#include "core/display/display_files.h"
#include "core/display/pipeline_state.h"
#include "core/image/embedded_preview.h"
#include "core/image/image_loader.h"
#include "core/plugins/raw_brightness.h"
#include "fixture_support.h"
#include "jpeg_test_support.h"
#include "test_support.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A camera-like preview: smooth gradients with a ripple of a few dozen pixels, at quality 90; in
// gray, the first of those channels.
std::string textured_jpeg(std::uint32_t width, std::uint32_t height, PixelLayout layout = PixelLayout::Rgb8) {
  Result<DecodedImage> image = DecodedImage::create(width, height, layout);
  EXPECT_TRUE(image);
  if (!image) return {};
  const bool gray = layout == PixelLayout::Gray8;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = image->row(y) + (gray ? 1 : 3) * std::size_t{x};
      const double ripple = 40 * std::sin(x / 9.0) * std::cos(y / 13.0);
      p[0] = static_cast<std::uint8_t>(std::clamp(200.0 * x / width + ripple + 20, 0.0, 255.0));
      if (gray) continue;
      p[1] = static_cast<std::uint8_t>(std::clamp(200.0 * y / height - ripple + 20, 0.0, 255.0));
      p[2] = static_cast<std::uint8_t>(x < width / 2 ? 40 : 210);
    }
  }
  Result<JpegBytes> jpeg = encode_jpeg(*image, 90);
  EXPECT_TRUE(jpeg);
  return jpeg ? std::string(jpeg->begin(), jpeg->end()) : std::string();
}

double mean_difference(const DecodedImage& a, const DecodedImage& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size_bytes(); ++i) sum += std::abs(int{a.pixels()[i]} - int{b.pixels()[i]});
  return sum / static_cast<double>(a.size_bytes());
}

class QuickRawDisplay : public ::testing::Test {
 protected:
  // The RAW file says orientation 6, so the 2200 × 1468 preview stands for a 1468 × 2200 picture.
  TempDir dir_;
  const fs::path raw_ = dir_ / "pictures/portrait.dng";
  const PluginProbes installed_{[] { return true; }, [] { return true; }};
  const std::shared_ptr<PipelineState> state_ = std::make_shared<PipelineState>(
      PipelineSetup{.cache_root = dir_ / "cache", .image = {.plugin_probes = installed_}});
};

TEST_F(QuickRawDisplay, ABigPreviewGivesTheDisplaySizeAndTheLookOfTheWholePreview) {
  fs::create_directories(raw_.parent_path());
  testing::write_text(raw_, testing::tiff_with_orientation(6) + textured_jpeg(2200, 1468));
  // The native mode with an exponent recorded for the file: the preview is darkened.
  state_->image.BRIGHT_NATIVE = true;
  fs::create_directories(dir_ / "cache");
  testing::write_text(dir_ / "cache/bright.json", "{\"" + *Picture::at(raw_).file_key() + "\":1.5}");

  std::optional<DecodedImage> whole = extract_embedded_preview(raw_, 1024, SmallerAllowed::No);
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->width(), 1468u);
  apply_preview_gamma(state_->plugin_context(), Picture::at(raw_), *whole);

  // 1024 and 540 are reached by the decoder's 1/2 and 1/4 steps (1100 and 550 on the long side).
  const struct {
    std::uint32_t max_long, width, height;
  } tiers[] = {{1024, 683, 1024}, {540, 360, 540}, {4096, 1468, 2200}};
  for (const auto& tier : tiers) {
    SCOPED_TRACE(tier.max_long);
    const Result<DisplayImage> answer =
        prepare_display(*state_, raw_, tier.max_long, {.quick = true, .refine_in_background = false});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->quick);
    EXPECT_TRUE(answer->is_preview);
    EXPECT_EQ(answer->width, 1468u) << "the size of the preview, upright";
    EXPECT_EQ(answer->height, 2200u);
    const DecodeResult shown = decode_image(answer->file);
    ASSERT_TRUE(shown) << shown.error();
    ASSERT_EQ((*shown)->width(), tier.width);
    ASSERT_EQ((*shown)->height(), tier.height);

    // What the quick file was made of before: the whole preview, darkened, then reduced.
    Result<DecodedImage> reference = resample(*whole, tier.width, tier.height, ResampleFilter::Area);
    ASSERT_TRUE(reference);
    // The quick file's JPEG costs about a level, the decoder's reduction of the ripple one or two
    // more; a preview left undarkened would be 27 levels off.
    EXPECT_LT(mean_difference(**shown, *reference), 4.0);

    const Result<DisplayImage> again =
        prepare_display(*state_, raw_, tier.max_long, {.quick = true, .refine_in_background = false});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->file, answer->file);
    EXPECT_EQ(again->width, tier.width) << "a quick file found again reports its own size";
  }
}

TEST(ReducedPreview, IsDecodedTowardsTheDisplayAndKnowsItsOwnSize) {
  TempDir tmp;
  const fs::path raw = tmp / "shot.nef";
  testing::write_text(raw, testing::tiff_with_orientation(8) + testing::flat_jpeg(2000, 1000, {0, 200, 0}));
  const struct {
    std::uint32_t decode_long_side, width, height;
  } cases[] = {{FULL_SIZE, 1000, 2000}, {2000, 1000, 2000}, {1000, 500, 1000}, {900, 500, 1000}, {300, 250, 500}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.decode_long_side);
    const std::optional<ReducedPreview> preview = extract_reduced_preview(raw, 1024, SmallerAllowed::No,
                                                                          c.decode_long_side);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->pixels.width(), c.width);
    EXPECT_EQ(preview->pixels.height(), c.height);
    EXPECT_EQ(preview->size, (PixelSize{1000, 2000}));
  }
}

// The quick file as the whole-picture road makes it: the preview decoded, turned and converted,
// fitted by area when it is larger than the display, darkened, encoded. None without a preview.
std::optional<std::string> whole_road_quick_file(const PluginContext& context, const fs::path& raw,
                                                 std::uint32_t max_long) {
  std::optional<ReducedPreview> preview = extract_reduced_preview(raw, 1024, SmallerAllowed::No, max_long);
  if (!preview) return std::nullopt;
  DecodedImage fitted = std::move(preview->pixels);
  const PixelSize size = fit_within(preview->size.width, preview->size.height, max_long, max_long);
  if (std::max(preview->size.width, preview->size.height) > max_long &&
      size != PixelSize{fitted.width(), fitted.height()}) {
    Result<DecodedImage> scaled = resample(fitted, size.width, size.height, ResampleFilter::Area);
    EXPECT_TRUE(scaled);
    if (!scaled) return std::nullopt;
    fitted = std::move(*scaled);
  }
  apply_preview_gamma(context, Picture::at(raw), fitted);
  const Result<JpegBytes> jpeg = encode_jpeg(fitted, QUICK_JPEG_QUALITY);
  EXPECT_TRUE(jpeg);
  return jpeg ? std::optional<std::string>(std::in_place, jpeg->begin(), jpeg->end()) : std::nullopt;
}

// The JPEG with the colour profile of a fixture, its APP2 segment copied whole (ICC.1, B.4).
std::string with_profile_of(const std::string& jpeg, const char* fixture) {
  const std::string source = testing::read_text(testing::fixture_path(fixture));
  const std::size_t at = source.find("ICC_PROFILE");
  EXPECT_NE(at, std::string::npos);
  if (at == std::string::npos) return jpeg;
  const std::size_t length = std::size_t{static_cast<unsigned char>(source[at - 2])} << 8 |
                             static_cast<unsigned char>(source[at - 1]);
  return testing::with_app_segment(jpeg, 0xE2, source.substr(at, length - 2));
}

// A preview that its orientation leaves as it is has its quick file made behind its decode: the
// same bytes the whole-picture road makes, so quick files made before stay valid.
TEST_F(QuickRawDisplay, BehindTheDecodeGivesTheBytesOfTheWholePictureRoad) {
  fs::create_directories(raw_.parent_path());
  const std::string upright = testing::tiff_with_orientation(1);
  const std::string wide = textured_jpeg(2200, 1468);
  // An EOI in the middle of its data, so every end the road tries fails after rows have come.
  std::string corrupt = textured_jpeg(1500, 1000);
  corrupt.replace(corrupt.size() / 2, 4, "\xFF\xD9\xFF\xD9");
  // Cut off, with only a thumbnail's end after it.
  const std::string cut = wide.substr(0, wide.size() * 6 / 10) + textured_jpeg(200, 133);
  const struct {
    const char* name;
    std::string bytes;
    std::uint32_t max_long;
    bool darkened, made;
  } cases[] = {
      {"halved.dng", upright + wide, 1024, true, true},           // decoded at 1/2, then 1100 to 1024
      {"bright.dng", upright + wide, 1024, false, true},          // the gamma not applied
      {"odd.dng", upright + textured_jpeg(2001, 1503), 1024, true, true},  // decoded whole, odd sides
      {"quarter.dng", upright + textured_jpeg(3001, 2001), 700, false, true},  // 1/4: 751 × 501 to 700
      {"exact.dng", upright + textured_jpeg(2048, 1366), 1024, true, true},  // 1/2 is the display size
      {"small.dng", upright + textured_jpeg(1200, 800), 2048, true, true},   // smaller than the display
      {"gray.dng", upright + textured_jpeg(1500, 1001, PixelLayout::Gray8), 1024, true, true},
      {"profile.dng", upright + with_profile_of(wide, "card-p3.jpg"), 1024, true, true},
      {"no-tiff.dng", std::string(64, '\0') + wide, 1024, true, true},  // no orientation anywhere
      {"fallback.dng", upright + corrupt + wide, 1024, true, true},  // the corrupt one is tried first
      {"cut.dng", upright + cut, 1024, true, false},
      {"turned.dng", testing::tiff_with_orientation(6) + wide, 1024, true, true},  // the whole road
      {"own-turn.dng", std::string(64, '\0') + testing::with_exif_orientation(wide, 8), 1024, false, true},
  };
  std::string bright = "{";
  for (const auto& c : cases) {
    testing::write_text(raw_.parent_path() / c.name, c.bytes);
    if (!c.darkened) continue;
    if (bright.size() > 1) bright += ",";
    bright += "\"" + *Picture::at(raw_.parent_path() / c.name).file_key() + "\":1.4";
  }
  state_->image.BRIGHT_NATIVE = true;
  fs::create_directories(dir_ / "cache");
  testing::write_text(dir_ / "cache/bright.json", bright + "}");

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path raw = raw_.parent_path() / c.name;
    const std::optional<std::string> expected = whole_road_quick_file(state_->plugin_context(), raw, c.max_long);
    Picture picture = Picture::at(raw);
    const std::optional<DisplayImage> answer = display_from_embedded_preview(*state_, picture, c.max_long);
    ASSERT_EQ(answer.has_value(), c.made);
    ASSERT_EQ(expected.has_value(), c.made);
    if (!c.made) continue;
    EXPECT_TRUE(testing::read_text(answer->file) == *expected);
  }
  // One quick file for each preview made, and no half-written file of a decode that failed.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::recursive_directory_iterator(dir_ / "cache")) {
    if (entry.is_regular_file() && entry.path().filename() != "bright.json") ++files;
  }
  EXPECT_EQ(files, std::size(cases) - 1);
}

}  // namespace
}  // namespace tovrel
