/*
 * Checks the JPEG encoder from three sides: colours survive a round trip through a file and
 * decode_image, the bytes equal those TurboJPEG's own compressor gives for the same pixels and
 * settings, and out-of-range quality or size comes back as an error. The round trip uses flat
 * pictures, where JPEG loss is tiny; the byte comparison uses noisy ones, where a small difference
 * in coding would show.
 */
#include "core/pixels/jpeg_encoder.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/image/image_loader.h"
#include "test_support.h"

namespace tovrel {
namespace {

using testing::TempDir;

// A flat 16 x 16 picture: JPEG keeps a flat colour within a step or two.
DecodedImage flat(PixelLayout layout, const float (&value)[4]) {
  // Colours come in as fractions from 0 to 1 and are scaled to the layout's own channel type. A
  // layout with fewer than four channels reads just the leading values, so a gray picture takes
  // value[0].
  DecodedImage image = *DecodedImage::create(16, 16, layout);
  const unsigned channels = channel_count(layout);
  const unsigned size = bytes_per_channel(layout);
  for (std::uint32_t i = 0; i < 16 * 16; ++i) {
    for (unsigned c = 0; c < channels; ++c) {
      // Byte offset of channel c in pixel i, with no gap between rows. In Rgb16, pixel 1, channel
      // 2 starts at (1 * 3 + 2) * 2 = byte 10.
      std::uint8_t* at = image.pixels().data() + (std::size_t{i} * channels + c) * size;
      // Adding 0.5 before the cast rounds to nearest instead of cutting off: 0.4 becomes 102 here
      // and 26214 in the 16-bit case.
      if (size == 1) *at = static_cast<std::uint8_t>(value[c] * 255 + 0.5f);
      if (size == 2) {
        const auto v = static_cast<std::uint16_t>(value[c] * 65535 + 0.5f);
        std::memcpy(at, &v, 2);
      }
      if (size == 4) std::memcpy(at, &value[c], 4);
    }
  }
  return image;
}

TEST(JpegEncoder, EveryLayoutEncodesAsGrayOrColour) {
  TempDir dir;
  const float colour[4] = {0.8f, 0.4f, 0.2f, 0.5f};  // alpha is dropped, not mixed in
  const struct {
    PixelLayout layout;
    PixelLayout decoded;
  } cases[] = {
      {PixelLayout::Gray8, PixelLayout::Gray8},  {PixelLayout::GrayA8, PixelLayout::Gray8},
      {PixelLayout::Gray16, PixelLayout::Gray8}, {PixelLayout::Rgb8, PixelLayout::Rgb8},
      {PixelLayout::Rgba8, PixelLayout::Rgb8},   {PixelLayout::Rgb16, PixelLayout::Rgb8},
      {PixelLayout::RgbaF32, PixelLayout::Rgb8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(layout_name(c.layout)));
    const Result<JpegBytes> jpeg = encode_jpeg(flat(c.layout, colour), 95);
    ASSERT_TRUE(jpeg) << jpeg.error();
    testing::write_text(dir / "out.jpg", std::string(jpeg->begin(), jpeg->end()));
    const DecodeResult back = decode_image(dir / "out.jpg");
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ((*back)->layout(), c.decoded);
    EXPECT_EQ((*back)->width(), 16u);
    // Pixel (8, 8), well inside the picture. For the gray layouts the loop then compares one
    // channel with colour[0], which is 204, so 202 to 206 passes.
    const std::uint8_t* middle = (*back)->row(8) + 8 * channel_count(c.decoded);
    for (unsigned i = 0; i < channel_count(c.decoded); ++i) {
      EXPECT_LE(std::abs(middle[i] - static_cast<int>(colour[i] * 255 + 0.5f)), 2) << "channel " << i;
    }
  }
}

// Every display file, quick rendering, view file and thumbnail in a cache was written by TurboJPEG's
// compressor: the encoder gives their bytes exactly, so a file made again is the same file.
TEST(JpegEncoder, WritesTheBytesOfTheCompressorTheCacheWasMadeWith) {
  const struct {
    PixelLayout layout;
    int turbo_format;
  } layouts[] = {{PixelLayout::Gray8, TJPF_GRAY}, {PixelLayout::Rgb8, TJPF_RGB}, {PixelLayout::Rgba8, TJPF_RGBX}};
  const struct {
    int quality;
    ChromaSubsampling subsampling;
  } settings[] = {{85, ChromaSubsampling::S420}, {90, ChromaSubsampling::S420}, {95, ChromaSubsampling::S444},
                  {96, ChromaSubsampling::S420}, {100, ChromaSubsampling::S444}, {1, ChromaSubsampling::S420}};
  const tjhandle turbo = tjInitCompress();
  ASSERT_NE(turbo, nullptr);
  for (const auto& layout : layouts) {
    // Odd sides, so the last MCU row and column are partial; noise over a gradient, so every
    // coefficient and Huffman code is in play.
    DecodedImage image = *DecodedImage::create(37, 23, layout.layout);
    // A fixed seed gives the same noise on every run. The unsigned product wraps at 32 bits and
    // the top five bits add 0 to 31; the first byte comes out as 25. Sums above 255 keep their low
    // eight bits.
    std::uint32_t seed = 7;
    for (std::uint32_t y = 0; y < image.height(); ++y) {
      for (std::size_t x = 0; x < image.row_bytes(); ++x) {
        seed = seed * 1103515245 + 12345;
        image.row(y)[x] = static_cast<std::uint8_t>((x * 3 + y * 5) + (seed >> 27));
      }
    }
    for (const auto& setting : settings) {
      SCOPED_TRACE(fmt::format("{} at {}", layout_name(layout.layout), setting.quality));
      const Result<JpegBytes> ours = encode_jpeg(image, setting.quality, setting.subsampling);
      ASSERT_TRUE(ours) << ours.error();
      // A null pointer with size 0 lets TurboJPEG allocate the output itself, which is why it must
      // go back through tjFree.
      unsigned char* theirs = nullptr;
      unsigned long size = 0;
      // Gray has no chroma to subsample, so the setting's subsampling must make no difference to a
      // Gray8 picture.
      const int sampling = layout.layout == PixelLayout::Gray8 ? TJSAMP_GRAY
                           : setting.subsampling == ChromaSubsampling::S444 ? TJSAMP_444
                                                                           : TJSAMP_420;
      ASSERT_EQ(tjCompress2(turbo, image.pixels().data(), 37, static_cast<int>(image.row_bytes()), 23,
                            layout.turbo_format, &theirs, &size, sampling, setting.quality, 0),
                0);
      EXPECT_EQ(*ours, JpegBytes(theirs, theirs + size));
      tjFree(theirs);
    }
  }
  tjDestroy(turbo);
}

TEST(JpegEncoder, RefusesWhatJpegCannotHold) {
  // Quality runs from 1 to 100; both ends are accepted in the byte comparison, and these are the
  // values just outside.
  EXPECT_FALSE(encode_jpeg(*DecodedImage::create(8, 8, PixelLayout::Rgb8), 0));
  EXPECT_FALSE(encode_jpeg(*DecodedImage::create(8, 8, PixelLayout::Rgb8), 101));
  const Result<JpegBytes> wide = encode_jpeg(*DecodedImage::create(JPEG_MAX_SIDE + 1, 1, PixelLayout::Gray8), 90);
  ASSERT_FALSE(wide);
  EXPECT_NE(wide.error().find("65500"), std::string::npos);
  // The limit itself is still allowed, here as the height, while one pixel more was refused as the
  // width.
  const Result<JpegBytes> widest = encode_jpeg(*DecodedImage::create(1, JPEG_MAX_SIDE, PixelLayout::Gray8), 90);
  EXPECT_TRUE(widest) << widest.error();
}

}  // namespace
}  // namespace tovrel
