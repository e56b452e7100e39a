/*
 * Encodes small pictures as PNG, writes them to a temporary file and decodes that file with the
 * program's own loader, so encoder and decoder are checked against each other. Integer layouts
 * must return with the same layout and bytes; float pictures return as 16-bit ones.
 */
#include "core/pixels/png_encoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/image/image_loader.h"
#include "test_support.h"

namespace tovrel {
namespace {

using testing::TempDir;

// A 3 x 2 picture whose every byte differs, so swapped or shifted samples show.
DecodedImage distinct(PixelLayout layout) {
  DecodedImage image = *DecodedImage::create(3, 2, layout);
  // The cast wraps at 256, so byte 7 is 276 - 256 = 20. As 37 is odd, values repeat only after 256
  // bytes, and the largest picture here has 48.
  for (std::size_t i = 0; i < image.size_bytes(); ++i) image.pixels()[i] = static_cast<std::uint8_t>(17 + 37 * i);
  return image;
}

Result<SharedImage> round_trip(const PngBytes& png, const TempDir& dir) {
  const auto file = dir / "out.png";
  testing::write_text(file, std::string(png.begin(), png.end()));
  return decode_image(file);
}

TEST(PngEncoder, EveryIntegerLayoutComesBackExactly) {
  TempDir dir;
  for (const PixelLayout layout : {PixelLayout::Gray8, PixelLayout::GrayA8, PixelLayout::Rgb8, PixelLayout::Rgba8,
                                   PixelLayout::Gray16, PixelLayout::GrayA16, PixelLayout::Rgb16, PixelLayout::Rgba16}) {
    SCOPED_TRACE(std::string(layout_name(layout)));
    const DecodedImage image = distinct(layout);
    const Result<PngBytes> png = encode_png(image);
    ASSERT_TRUE(png) << png.error();
    const Result<SharedImage> back = round_trip(*png, dir);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ((*back)->layout(), layout);
    // The sizes must agree before memcmp, which reads that many bytes from both pictures.
    ASSERT_EQ((*back)->size_bytes(), image.size_bytes());
    EXPECT_EQ(std::memcmp((*back)->pixels().data(), image.pixels().data(), image.size_bytes()), 0);
  }
}

TEST(PngEncoder, FloatPicturesBecomeSixteenBit) {
  TempDir dir;
  DecodedImage image = *DecodedImage::create(1, 1, PixelLayout::RgbaF32);
  // Samples scale by 65535 and round: 0.5 gives 32767.5, hence 32768, and 0.25 gives 16383.75,
  // hence 16384. The colours are not multiplied by the alpha of 0.25.
  const float pixel[4] = {0.0f, 0.5f, 1.0f, 0.25f};
  std::memcpy(image.pixels().data(), pixel, sizeof pixel);
  const Result<PngBytes> png = encode_png(image);
  ASSERT_TRUE(png) << png.error();
  const Result<SharedImage> back = round_trip(*png, dir);
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)->layout(), PixelLayout::Rgba16);
  std::uint16_t samples[4];
  std::memcpy(samples, (*back)->pixels().data(), sizeof samples);
  EXPECT_EQ(samples[0], 0);
  EXPECT_EQ(samples[1], 32768);
  EXPECT_EQ(samples[2], 65535);
  EXPECT_EQ(samples[3], 16384);
}

}  // namespace
}  // namespace tovrel
