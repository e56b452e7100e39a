/*
 * Builds one-row images from literal samples, converts their sample depth and compares the samples
 * that come out. The two helpers copy raw bytes in and out, so the type given to them must match
 * the layout's sample type. Layout mapping is checked separately, without pixels.
 */
#include "core/pixels/pixel_convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace tovrel {
namespace {

template <typename T>
DecodedImage one_row(PixelLayout layout, const std::vector<T>& samples) {
  // The samples must fill whole pixels: six floats in a three-channel layout give a width of 2.
  const auto width = static_cast<std::uint32_t>(samples.size() / channel_count(layout));
  DecodedImage image = *DecodedImage::create(width, 1, layout);
  std::memcpy(image.pixels().data(), samples.data(), samples.size() * sizeof(T));
  return image;
}

template <typename T>
std::vector<T> samples_of(const DecodedImage& image) {
  std::vector<T> out(image.size_bytes() / sizeof(T));
  std::memcpy(out.data(), image.pixels().data(), image.size_bytes());
  return out;
}

TEST(PixelConvert, DepthChangesRoundAndKeepBlackAndWhite) {
  // Going down divides by 257 and rounds to nearest: 128 / 257 is about 0.498 and gives 0, while
  // 32896 / 257 is exactly 128.
  const DecodedImage sixteen = one_row<std::uint16_t>(PixelLayout::Gray16, {0, 128, 257, 32896, 65535});
  const Result<DecodedImage> eight = convert_depth(sixteen, SampleDepth::Eight);
  ASSERT_TRUE(eight);
  EXPECT_EQ(eight->layout(), PixelLayout::Gray8);
  EXPECT_EQ(samples_of<std::uint8_t>(*eight), (std::vector<std::uint8_t>{0, 0, 1, 128, 255}));

  // Going up multiplies by 257, so 255 reaches 65535 and white stays white.
  const Result<DecodedImage> up = convert_depth(one_row<std::uint8_t>(PixelLayout::Gray8, {0, 1, 128, 255}),
                                                SampleDepth::Sixteen);
  ASSERT_TRUE(up);
  EXPECT_EQ(samples_of<std::uint16_t>(*up), (std::vector<std::uint16_t>{0, 257, 32896, 65535}));

  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Values outside 0 to 1 are clamped, NaN becomes 0, and 0.5 * 255 = 127.5 rounds up to 128.
  const DecodedImage floats = one_row<float>(PixelLayout::RgbF32, {-1.0f, 0.5f, 2.0f, nan, 0.0f, 1.0f});
  const Result<DecodedImage> from_float = convert_depth(floats, SampleDepth::Eight);
  ASSERT_TRUE(from_float);
  EXPECT_EQ(from_float->layout(), PixelLayout::Rgb8);
  EXPECT_EQ(from_float->width(), 2u);
  EXPECT_EQ(samples_of<std::uint8_t>(*from_float), (std::vector<std::uint8_t>{0, 128, 255, 0, 0, 255}));
}

TEST(PixelConvert, LayoutsKeepTheirChannels) {
  EXPECT_EQ(layout_with_depth(PixelLayout::RgbaF32, SampleDepth::Sixteen), PixelLayout::Rgba16);
  EXPECT_EQ(layout_with_depth(PixelLayout::GrayA16, SampleDepth::Eight), PixelLayout::GrayA8);
  EXPECT_EQ(layout_with_depth(PixelLayout::RgbF32, SampleDepth::Eight), PixelLayout::Rgb8);
  EXPECT_EQ(layout_with_depth(PixelLayout::Gray8, SampleDepth::Eight), PixelLayout::Gray8);
}

}  // namespace
}  // namespace tovrel
