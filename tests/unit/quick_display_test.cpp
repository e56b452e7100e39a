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
#include "jpeg_test_support.h"
#include "test_support.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A camera-like preview: smooth gradients with a ripple of a few dozen pixels, at quality 90.
std::string textured_jpeg(std::uint32_t width, std::uint32_t height) {
  Result<DecodedImage> image = DecodedImage::create(width, height, PixelLayout::Rgb8);
  EXPECT_TRUE(image);
  if (!image) return {};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = image->row(y) + 3 * std::size_t{x};
      const double ripple = 40 * std::sin(x / 9.0) * std::cos(y / 13.0);
      p[0] = static_cast<std::uint8_t>(std::clamp(200.0 * x / width + ripple + 20, 0.0, 255.0));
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

}  // namespace
}  // namespace tovrel
