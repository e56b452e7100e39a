// HEIC and AVIF through libheif: every kind make-heif-fixtures.sh makes comes out as heif-convert
// (libheif's own tool) decodes it, in sRGB; the traits that send a file past FFmpeg are read from its
// boxes; damaged and oversized files fail cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/decoders/heif_decoder.h"
#include "core/image/image_loader.h"
#include "fixture_support.h"
#include "test_support.h"

namespace tovrel {
namespace {

std::vector<std::uint8_t> file_bytes(const std::string& name) {
  const std::string text = testing::read_text(testing::fixture_path(name));
  return {text.begin(), text.end()};
}

// Peak signal-to-noise ratio over every channel, alpha included, in 8-bit levels.
double psnr(const DecodedImage& image, const DecodedImage& reference) {
  const unsigned channels = channel_count(image.layout());
  double squared = 0;
  for (std::uint32_t y = 0; y < image.height(); ++y) {
    for (std::uint32_t x = 0; x < image.width(); ++x) {
      for (unsigned c = 0; c < channels; ++c) {
        const double d = testing::sample_255(image, x, y, c) - testing::sample_255(reference, x, y, c);
        squared += d * d;
      }
    }
  }
  const double mean = squared / (static_cast<double>(image.width()) * image.height() * channels);
  return mean == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mean);
}

const char* const KINDS[] = {"plain",  "rot90",    "rot180",       "rot270", "mirror-v",
                             "mirror-h", "rot90-mirror", "grid", "alpha",  "p3"};

// Upright, unmirrored, whole and in its own colours: the same picture as heif-convert's, followed by
// Little CMS for the profiled one. Turned sides are swapped (the picture is 96 × 64 as stored).
TEST(HeifDecoder, EveryKindDecodesLikeHeifConvert) {
  for (const char* extension : {"heic", "avif"}) {
    for (const std::string kind : KINDS) {
      SCOPED_TRACE(kind + "." + extension);
      const Result<HeifPicture> decoded = decode_heif(file_bytes("heif-" + kind + "." + extension));
      ASSERT_TRUE(decoded) << decoded.error();
      const DecodeResult reference = decode_image(testing::fixture_path("ref-heif-" + kind + "-" + extension + ".png"));
      ASSERT_TRUE(reference) << reference.error();
      const DecodedImage& image = decoded->image;
      ASSERT_EQ(image.width(), (*reference)->width());
      ASSERT_EQ(image.height(), (*reference)->height());
      EXPECT_EQ(image.layout(), kind == "alpha" ? PixelLayout::Rgba8 : PixelLayout::Rgb8);
      EXPECT_TRUE(image.icc_profile().empty());
      EXPECT_GE(psnr(image, **reference), 45.0);
    }
  }
}

// The traits name exactly what FFmpeg 5.1 would leave out: only the plain AVIF goes to it.
TEST(HeifDecoder, TraitsTellWhatFfmpegWouldLeaveOut) {
  const struct {
    std::string kind;
    HeifTraits avif;
  } cases[] = {
      {"plain", {}},
      {"rot90", {.transform = true}},
      {"rot180", {.transform = true}},
      {"mirror-h", {.transform = true}},
      {"rot90-mirror", {.transform = true}},
      {"grid", {.grid = true}},
      {"alpha", {.alpha = true}},
      {"p3", {.profile = true}},
  };
  for (const auto& c : cases) {
    for (const char* extension : {"heic", "avif"}) {
      SCOPED_TRACE(c.kind + "." + extension);
      const Result<HeifTraits> traits = read_heif_traits(file_bytes("heif-" + c.kind + "." + extension));
      ASSERT_TRUE(traits) << traits.error();
      const bool heic = std::string(extension) == "heic";
      EXPECT_EQ(traits->hevc, heic);
      EXPECT_EQ(traits->transform, c.avif.transform);
      EXPECT_EQ(traits->grid, c.avif.grid);
      EXPECT_EQ(traits->alpha, c.avif.alpha);
      EXPECT_EQ(traits->profile, c.avif.profile);
      EXPECT_EQ(ffmpeg_shows_as_described(*traits), !heic && c.kind == "plain");
    }
  }
}

// The EXIF block comes with the pixels, from its TIFF header on, for the information panel.
TEST(HeifDecoder, GivesTheExifBlockFromItsTiffHeader) {
  for (const char* name : {"heif-plain.heic", "heif-rot90.avif"}) {
    SCOPED_TRACE(name);
    const std::vector<std::uint8_t> file = file_bytes(name);
    const Result<HeifPicture> decoded = decode_heif(file);
    ASSERT_TRUE(decoded) << decoded.error();
    const std::string exif(decoded->exif.begin(), decoded->exif.end());
    ASSERT_GE(exif.size(), 8u);
    EXPECT_TRUE(exif.starts_with("II*") || exif.starts_with("MM\0*")) << exif.substr(0, 4);
    EXPECT_NE(exif.find("Tovrel Test"), std::string::npos);
    EXPECT_EQ(heif_exif_block(file), decoded->exif);
  }
  EXPECT_TRUE(decode_heif(file_bytes("heif-grid.heic"))->exif.empty());
}

// Damage fails with a text, and a picture declared larger than the decode limit fails before libheif
// allocates it.
TEST(HeifDecoder, DamagedAndOversizedFilesFailCleanly) {
  const std::vector<std::uint8_t> plain = file_bytes("heif-plain.heic");
  std::vector<std::uint8_t> huge = plain;
  const std::string ispe = "ispe";
  const auto at = std::search(huge.begin(), huge.end(), ispe.begin(), ispe.end());
  ASSERT_NE(at, huge.end());
  // The full box's four bytes of version and flags, then width and height (23008-12, 6.5.3).
  for (int i = 0; i < 2; ++i) {
    const std::size_t side = static_cast<std::size_t>(at - huge.begin()) + 8 + 4 * i;
    huge[side] = 0, huge[side + 1] = 0, huge[side + 2] = 0xEA, huge[side + 3] = 0x60;  // 60000
  }
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"not HEIF", {'n', 'o', 't', ' ', 'h', 'e', 'i', 'f'}},
      {"first half", {plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(plain.size() / 2)}},
      {"meta box cut short", {plain.begin(), plain.begin() + 60}},
      {"60000 × 60000 declared", huge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<HeifPicture> decoded = decode_heif(c.bytes);
    ASSERT_FALSE(decoded);
    EXPECT_FALSE(decoded.error().empty());
  }
  EXPECT_FALSE(read_heif_traits({plain.begin(), plain.begin() + 60}));
  EXPECT_FALSE(read_heif_traits({}));
}

}  // namespace
}  // namespace tovrel
