#include "core/display/preview_behind_decode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/call_off.h"
#include "core/display/display.h"
#include "core/display/pipeline_state.h"
#include "core/image/image_loader.h"
#include "core/pixels/resample.h"
#include "fixture_support.h"
#include "test_support.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The preview as the road that decodes the whole picture first makes it: decode (profile applied),
// resize to fit, encode.
Result<EncodedDisplayFile> whole_road(const fs::path& file, std::uint32_t wanted, std::uint32_t long_side) {
  TOVREL_TRY(ByteSource source, ByteSource::open_file(file));
  TOVREL_TRY(const SharedImage decoded, decode_raster_image(source, file, wanted));
  const PixelSize fitted = fit_within(decoded->width(), decoded->height(), long_side, long_side);
  TOVREL_TRY(const DecodedImage resized, resample(*decoded, fitted.width, fitted.height, ResampleFilter::Triangle));
  return encode_display_file(resized, PREVIEW_JPEG_QUALITY);
}

Result<EncodedDisplayFile> behind_decode(const fs::path& file, std::uint32_t wanted, std::uint32_t long_side) {
  TOVREL_TRY(ByteSource source, ByteSource::open_file(file));
  return encode_preview_behind_decode(source, file, wanted, long_side, PREVIEW_JPEG_QUALITY);
}

// The file made behind the decode is the file the whole road makes, byte for byte, and a decode
// that fails, before its first row or after many, fails with the same text.
TEST(PreviewBehindDecode, GivesTheBytesAndTheErrorsOfTheWholeRoad) {
  // A 24 MP picture cut off after half its data: hundreds of rows come before the decode fails, and
  // the helper may be reading them when it does.
  TempDir dir;
  const std::string large = testing::read_text(testing::fixture_path("large.jpg"));
  testing::write_text(dir / "cut.jpg", large.substr(0, large.size() / 2));
  const struct {
    const char* fixture;
    std::uint32_t wanted, long_side;
  } cases[] = {
      {"large.jpg", 1920, 2048},            // 24 MP reduced to 1/2 in the DCT, then to 2048
      {"odd.jpg", 187, 200},                // odd sides, reduced to 1/2
      {"odd.jpg", 601, 600},                // not reduced, resized by a pixel
      {"card-p3.jpg", 187, 200},            // an RGB profile converted row by row
      {"card-adobe.jpg", 300, 320},
      {"card-gray22.jpg", 30, 32},          // gray with a gray profile
      {"card-cmyk.jpg", 187, 200},          // CMYK, converted at the end of its decode
      {"known-progressive.jpg", 2, 2},      // every scan read before the first row comes
      {"jpeg-sampling-410.jpg", 30, 32},
      {"jpeg-sampling-mixed.jpg", 30, 32},
      {"truncated.jpg", 187, 200},          // fails after rows have come
      {"cut.jpg", 1920, 2048},
      {"corrupt.jpg", 187, 200},
      {"jpeg-bad-huffman.jpg", 30, 32},
      {"corrupt-header.jpg", 30, 32},       // fails before the first row
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const fs::path file = c.fixture == std::string("cut.jpg") ? dir / c.fixture : testing::fixture_path(c.fixture);
    const Result<EncodedDisplayFile> expected = whole_road(file, c.wanted, c.long_side);
    const Result<EncodedDisplayFile> made = behind_decode(file, c.wanted, c.long_side);
    ASSERT_EQ(made.ok(), expected.ok()) << (made ? expected.error() : made.error());
    if (!expected) {
      EXPECT_EQ(made.error(), expected.error());
      continue;
    }
    EXPECT_EQ(made->extension, ".jpg");
    EXPECT_TRUE(made->bytes == expected->bytes) << made->bytes.size() << " bytes where " << expected->bytes.size();
  }
}

// Through the display request: the preview of a JPEG is the whole road's file, one that needs turning
// takes the whole road, and a decode that fails midway leaves no file in the cache.
TEST(PreviewBehindDecode, TheDisplayRequestWritesItsFileOrNone) {
  TempDir dir;
  const auto state = std::make_shared<PipelineState>(PipelineSetup{.cache_root = dir / "cache"});
  const struct {
    const char* fixture;
    std::uint32_t max_long;
    bool made;
  } cases[] = {{"large.jpg", 2048, true}, {"display-o6.jpg", 256, true}, {"truncated.jpg", 256, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const fs::path file = dir / c.fixture;
    fs::copy_file(testing::fixture_path(c.fixture), file);
    const Result<DisplayImage> answer = prepare_display(*state, file, c.max_long, {});
    const Result<EncodedDisplayFile> expected = whole_road(file, c.max_long * 15 / 16, c.max_long);
    if (!c.made) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), expected.error());
      continue;
    }
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_TRUE(expected) << expected.error();
    const std::string written = testing::read_text(answer->file);
    EXPECT_TRUE(written == std::string(expected->bytes.begin(), expected->bytes.end()));
  }
  // The two pictures made are all the preview folder holds: no half-written file of the third.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir / "cache" / "preview")) ++files;
  EXPECT_EQ(files, 2u);
}

// A display request called off midway (the user stepped on) stops its decode between rows, fails
// with that, and leaves no file; asked again, the picture is made as ever.
TEST(PreviewBehindDecode, ARequestCalledOffStopsItsDecodeAndLeavesNoFile) {
  TempDir dir;
  const auto state = std::make_shared<PipelineState>(PipelineSetup{.cache_root = dir / "cache"});
  const fs::path file = dir / "large.jpg";
  fs::copy_file(testing::fixture_path("large.jpg"), file);
  int asked = 0;
  {
    const CallOffScope scope([&] { return ++asked > 3; });
    const Result<DisplayImage> answer = prepare_display(*state, file, 2048, {});
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().find(CALLED_OFF_TEXT), std::string::npos) << answer.error();
  }
  EXPECT_EQ(asked, 4) << "the decode went on after it was called off";
  EXPECT_TRUE(!fs::exists(dir / "cache" / "preview") || fs::is_empty(dir / "cache" / "preview"));
  const Result<DisplayImage> again = prepare_display(*state, file, 2048, {});
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(fs::exists(again->file));
}

}  // namespace
}  // namespace tovrel
