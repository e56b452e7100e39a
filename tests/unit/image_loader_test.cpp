/*
 * Decodes fixture pictures through decode_image, the per-format decoders and read_image_header,
 * and compares size, layout, pixels, profile and error text with tables, reference PNGs or a
 * second road to the same result. Samples are read either by pixel_at, in the image's own scale,
 * or by testing::sample_255, in 8-bit levels. decode_ok turns a failed decode into a test failure
 * and a null image, so callers check the pointer before using it. The fixtures have to be made
 * beforehand; misnamed, cut or tiny broken files are written into a TempDir by the test that needs
 * them.
 */
#include "core/image/image_loader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "core/decoders/decoders.h"
#include "core/decoders/svg_decoder.h"
#include "core/image/plugin_message.h"
#include "core/pixels/colour_profile.h"
#include "core/pixels/image_formats.h"
#include "core/platform/file_io.h"
#include "core/platform/process_memory.h"
#include "fixture_support.h"
#include "jpeg_test_support.h"
#include "test_support.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

using testing::fixture_path;
fs::path fixture(const std::string& name) { return fixture_path(name); }

using Pixel = std::array<double, 4>;  // channels in the image's own scale; unused ones 0

// The 3 x 2 pictures of make-fixtures.sh, row by row.
const std::vector<Pixel> KNOWN = {{250, 10, 20}, {15, 240, 30},  {25, 35, 230},
                                  {245, 235, 40}, {225, 45, 215}, {50, 220, 210}};
// One alpha for each pixel of KNOWN, in the same order. The third is 0, so expect_pixels compares
// only the alpha of that pixel.
const std::vector<double> KNOWN_ALPHA = {255, 128, 0, 64, 200, 255};
// Holds only 0 and 255, the ends of the range that 5-bit and 6-bit samples reach too, so the
// bmp-16 cases can ask for tolerance 0.
const std::vector<Pixel> SATURATED = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {255, 0, 255}, {0, 255, 255}};
// The values show whether 16 bits survive the decode: 1000 narrowed to 8 bits would be 4, and
// widened again 1028, which tolerance 0 refuses.
const std::vector<Pixel> KNOWN_16 = {{65535, 1000, 20000}, {300, 60000, 4000},  {12345, 23456, 54321},
                                     {65000, 64000, 100},  {50000, 2000, 60000}, {7, 40000, 65534}};
// Only the first channel is given; the other three are 0 and are not compared, since a gray layout
// has one channel.
const std::vector<Pixel> GRAY = {{0}, {50}, {100}, {150}, {200}, {255}};
const std::vector<Pixel> GRAY_16 = {{0}, {1000}, {30000}, {40000}, {60000}, {65535}};
// The levels of GRAY in three equal channels, for known-gray-half.tif, which is expected to come
// out as RgbF32 and not as a gray layout.
const std::vector<Pixel> GRAY_AS_RGB = {{0, 0, 0}, {50, 50, 50}, {100, 100, 100}, {150, 150, 150}, {200, 200, 200}, {255, 255, 255}};
// The float JPEG XL pictures: these sRGB colours stored as linear light.
const std::vector<Pixel> FLOAT_COLOURS = {{171, 184, 201}, {220, 30, 30},  {30, 160, 60},
                                          {40, 70, 200},   {240, 200, 40}, {128, 128, 128}};

// Writes the fourth channel, so the result fits four-channel layouts only. The alpha list needs at
// least as many entries as there are pixels, because alpha[i] is not checked. The pixels are taken
// by value, which leaves the shared tables unchanged.
std::vector<Pixel> with_alpha(std::vector<Pixel> pixels, const std::vector<double>& alpha) {
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i][3] = alpha[i];
  return pixels;
}
// The alpha list has six entries, so this serves the 3 x 2 tables and nothing longer.
std::vector<Pixel> opaque(std::vector<Pixel> pixels) { return with_alpha(std::move(pixels), std::vector<double>(6, 255)); }
// Used with 1 / 255 to bring 8-bit levels to the 0 to 1 scale of the float layouts: 255 becomes 1
// and 50 about 0.196. Alpha, if set, is scaled along with the colours.
std::vector<Pixel> scaled(std::vector<Pixel> pixels, double factor) {
  for (auto& p : pixels) {
    for (double& c : p) c *= factor;
  }
  return pixels;
}

// Gives the samples unscaled: up to 255 for 8-bit layouts, up to 65535 for 16-bit ones, and the
// plain value for float. The row's address comes from image.row(y), so nothing here depends on how
// rows are spaced. The coordinates are not checked; callers stay inside the image.
Pixel pixel_at(const DecodedImage& image, std::uint32_t x, std::uint32_t y) {
  Pixel out{};
  const unsigned channels = channel_count(image.layout());
  const unsigned size = bytes_per_channel(image.layout());
  const std::uint8_t* p = image.row(y) + std::size_t{x} * bytes_per_pixel(image.layout());
  for (unsigned c = 0; c < channels; ++c) {
    if (size == 1) {
      out[c] = p[c];
    } else if (size == 2) {
      std::uint16_t v;
      // Copied rather than read through a cast pointer, since p is a byte pointer with no promise
      // of alignment for wider types. The float branch does the same.
      std::memcpy(&v, p + 2 * c, 2);
      out[c] = v;
    } else {
      // Whatever is neither one nor two bytes per channel is taken for a 4-byte float; a new
      // sample size would need a branch of its own.
      float v;
      std::memcpy(&v, p + 4 * c, 4);
      out[c] = v;
    }
  }
  return out;
}

// Colour is compared only where the pixel is not fully transparent: under alpha 0 it means nothing.
void expect_pixels(const DecodedImage& image, const std::vector<Pixel>& expected, double tolerance) {
  // The expected list is indexed by y * width + x without a bounds check, so the caller has to
  // know the size first. In a 3 x 2 image, pixel (1, 1) is entry 4.
  const unsigned channels = channel_count(image.layout());
  const bool alpha = has_alpha(image.layout());
  for (std::uint32_t y = 0; y < image.height(); ++y) {
    for (std::uint32_t x = 0; x < image.width(); ++x) {
      const Pixel got = pixel_at(image, x, y);
      const Pixel& want = expected[y * image.width() + x];
      // The expected alpha decides, not the decoded one: a pixel that wrongly comes out
      // transparent still has its colours compared.
      const bool clear = alpha && want[channels - 1] == 0;
      for (unsigned c = 0; c < channels; ++c) {
        // Skips the colours but not the last channel, so a pixel that should be clear and is not
        // still fails on its alpha.
        if (clear && c + 1 < channels) continue;
        EXPECT_NEAR(got[c], want[c], tolerance) << "pixel " << x << "," << y << " channel " << c;
      }
    }
  }
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. The failure is
// recorded here, and the caller only has to stop using the null image.
SharedImage decode_ok(const std::string& name) {
  DecodeResult result = decode_image(fixture(name));
  EXPECT_TRUE(result.ok()) << name << ": " << (result.ok() ? "" : result.error());
  return result.ok() ? *result : nullptr;
}

class ImageLoader : public ::testing::Test {
 protected:
  // Runs once before the tests of the suite, so absent fixtures are reported with the script that
  // makes them.
  static void SetUpTestSuite() { ASSERT_TRUE(fs::exists(fixture(".stamp"))) << "run tests/fixtures/make-fixtures.sh first"; }
};

// One row for each file, and a row that fails does not keep the later ones from being tried.
// Lossless kinds mostly ask for exact pixels; lossy coding and colour conversion get room.
TEST_F(ImageLoader, EachFormatDecodesToTheKnownPixels) {
  // The tolerance is in the scale of the row's layout: 8 for known.jpg means 8 of 255, while 0.002
  // for known-float.tif is about half an 8-bit level. Associated alpha gets 3 because the stored
  // colours are multiplied by alpha: 245 under alpha 64 is stored as 61, and dividing gives back
  // 243.
  const struct {
    std::string file;
    PixelLayout layout;
    std::vector<Pixel> pixels;
    double tolerance;
  } cases[] = {
      {"known.png", PixelLayout::Rgb8, KNOWN, 0},
      {"known-alpha.png", PixelLayout::Rgba8, with_alpha(KNOWN, KNOWN_ALPHA), 0},
      {"known-16.png", PixelLayout::Rgb16, KNOWN_16, 0},
      {"known-gray.png", PixelLayout::Gray8, GRAY, 0},
      {"known-gray16.png", PixelLayout::Gray16, GRAY_16, 0},
      {"known-palette.png", PixelLayout::Rgb8, KNOWN, 0},
      {"known.jpg", PixelLayout::Rgb8, KNOWN, 8},
      {"known-progressive.jpg", PixelLayout::Rgb8, KNOWN, 8},
      {"known-gray.jpg", PixelLayout::Gray8, GRAY, 4},
      {"known-cmyk.jpg", PixelLayout::Rgb8, KNOWN, 10},
      {"known.tif", PixelLayout::Rgb8, KNOWN, 0},
      {"known-strips.tif", PixelLayout::Rgb8, KNOWN, 0},
      {"known-16.tif", PixelLayout::Rgb16, KNOWN_16, 0},
      {"known-alpha.tif", PixelLayout::Rgba8, with_alpha(KNOWN, KNOWN_ALPHA), 0},
      {"known-alpha-associated.tif", PixelLayout::Rgba8, with_alpha(KNOWN, KNOWN_ALPHA), 3},
      {"known-gray.tif", PixelLayout::Gray8, GRAY, 0},
      {"known-float.tif", PixelLayout::RgbF32, scaled(KNOWN, 1.0 / 255), 0.002},
      {"known-half.tif", PixelLayout::RgbF32, scaled(KNOWN, 1.0 / 255), 0.001},  // half precision
      {"known-gray-half.tif", PixelLayout::RgbF32, scaled(GRAY_AS_RGB, 1.0 / 255), 0.001},
      {"known-palette.tif", PixelLayout::Rgb8, KNOWN, 0},
      {"known-cmyk.tif", PixelLayout::Rgb8, KNOWN, 2},
      {"known.webp", PixelLayout::Rgb8, KNOWN, 0},
      {"known-alpha.webp", PixelLayout::Rgba8, with_alpha(KNOWN, KNOWN_ALPHA), 0},
      {"animated.webp", PixelLayout::Rgba8, opaque(KNOWN), 0},
      {"known.gif", PixelLayout::Rgba8, opaque(KNOWN), 0},
      {"animated.gif", PixelLayout::Rgba8, opaque(KNOWN), 0},
      {"bmp-24.bmp", PixelLayout::Rgb8, KNOWN, 0},
      {"bmp-24-topdown.bmp", PixelLayout::Rgb8, KNOWN, 0},
      {"bmp-os2.bmp", PixelLayout::Rgb8, KNOWN, 0},
      {"bmp-32.bmp", PixelLayout::Rgb8, KNOWN, 0},
      {"bmp-32-alpha.bmp", PixelLayout::Rgba8, with_alpha(KNOWN, KNOWN_ALPHA), 0},
      {"bmp-16-555.bmp", PixelLayout::Rgb8, SATURATED, 0},
      {"bmp-16-565.bmp", PixelLayout::Rgb8, SATURATED, 0},
      {"bmp-8.bmp", PixelLayout::Rgb8, KNOWN, 0},
      {"bmp-4.bmp", PixelLayout::Rgb8, KNOWN, 0},
      {"bmp-1.bmp", PixelLayout::Rgb8, {{255, 255, 255}, {0, 0, 0}, {255, 255, 255}, {0, 0, 0}, {255, 255, 255}, {0, 0, 0}}, 0},
      {"bmp-rle8.bmp", PixelLayout::Rgb8, KNOWN, 0},
      {"bmp-rle4.bmp", PixelLayout::Rgb8, KNOWN, 0},
      {"icon-png-best.ico", PixelLayout::Rgba8, with_alpha(KNOWN, KNOWN_ALPHA), 0},
      {"icon-dib-best.ico", PixelLayout::Rgba8, with_alpha(KNOWN, {255, 0, 255, 255, 255, 255}), 0},
      {"icon-dib32.ico", PixelLayout::Rgba8, with_alpha(KNOWN, KNOWN_ALPHA), 0},
      {"known.jxl", PixelLayout::Rgb8, KNOWN, 0},
      {"known-alpha.jxl", PixelLayout::Rgba8, with_alpha(KNOWN, KNOWN_ALPHA), 0},
      {"known-16.jxl", PixelLayout::Rgb16, KNOWN_16, 0},
      {"known-gray.jxl", PixelLayout::Gray8, GRAY, 0},
      // Linear light, handed out in sRGB through its profile.
      {"float-linear.jxl", PixelLayout::RgbF32, scaled(FLOAT_COLOURS, 1.0 / 255), 1.0 / 255},
      // The middle square of the lower row is drawn at half opacity.
      {"known.svg", PixelLayout::Rgba8, with_alpha(KNOWN, {255, 255, 255, 255, 128, 255}), 2},
      {"known.svgz", PixelLayout::Rgba8, with_alpha(KNOWN, {255, 255, 255, 255, 128, 255}), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const SharedImage image = decode_ok(c.file);
    // decode_ok has already recorded the failure, so the loop just goes on to the next file.
    if (!image) continue;
    EXPECT_EQ(image->width(), 3u);
    EXPECT_EQ(image->height(), 2u);
    // Names are compared instead of the enum values so that a mismatch prints readably.
    EXPECT_EQ(layout_name(image->layout()), layout_name(c.layout));
    // The EXPECTs on the size do not end the test, so it is asked again here: a larger image would
    // index past the six expected pixels.
    if (image->width() == 3 && image->height() == 2) expect_pixels(*image, c.pixels, c.tolerance);
  }
}

// Larger pictures, where tiles, strips, interlacing and lossy coding matter, against the PNG they came from.
TEST_F(ImageLoader, LargerPicturesMatchTheirSource) {
  // gradient-jpeg.tif is held against the picture it was lossily coded from and so gets 12 levels;
  // the lossy WebP and JPEG XL files have references that already contain their losses, which
  // allows 0 and 1.
  const struct {
    std::string file, reference;
    double tolerance;
  } cases[] = {
      {"gradient-tiled.tif", "gradient.png", 0},
      {"gradient-interlaced.gif", "gradient-interlaced.png", 0},
      {"gradient-jpeg.tif", "gradient.png", 12},
      {"gradient-lossy.webp", "gradient-lossy-webp.png", 0},  // as the formats' own decoders see them
      {"gradient-lossy.jxl", "gradient-lossy-jxl.png", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const SharedImage image = decode_ok(c.file);
    const SharedImage reference = decode_ok(c.reference);
    if (!image || !reference) continue;
    // These have to be ASSERTs: the loops below read both images at the same coordinates, and
    // pixel_at does not check them.
    ASSERT_EQ(image->width(), reference->width());
    ASSERT_EQ(image->height(), reference->height());
    for (std::uint32_t y = 0; y < image->height(); ++y) {
      for (std::uint32_t x = 0; x < image->width(); ++x) {
        const Pixel got = pixel_at(*image, x, y), want = pixel_at(*reference, x, y);
        // Compares the three colours and leaves alpha out, since the GIF decodes to four channels.
        // ASSERT stops at the first wrong sample instead of printing one message for each pixel.
        for (int ch = 0; ch < 3; ++ch) ASSERT_NEAR(got[ch], want[ch], c.tolerance) << x << "," << y;
      }
    }
  }
}

// The 3 x 2 picture lies at (1, 1) on a 5 x 4 screen, so its first pixel is found at (1, 1) and
// its last at (3, 2). The corners of the screen that the frame does not cover are transparent
// black.
TEST_F(ImageLoader, GifFirstFrameIsComposedOnItsLogicalScreen) {
  const SharedImage image = decode_ok("offset.gif");
  ASSERT_TRUE(image);
  ASSERT_EQ(image->width(), 5u);
  ASSERT_EQ(image->height(), 4u);
  EXPECT_EQ(pixel_at(*image, 0, 0), (Pixel{0, 0, 0, 0}));
  EXPECT_EQ(pixel_at(*image, 1, 1), (Pixel{250, 10, 20, 255}));
  EXPECT_EQ(pixel_at(*image, 3, 2), (Pixel{50, 220, 210, 255}));
  EXPECT_EQ(pixel_at(*image, 4, 3), (Pixel{0, 0, 0, 0}));
}

// Asked for less, a GIF is reduced by a whole factor while it is read: each cell of the result is
// the average of the screen pixels it covers, colours over the opaque ones and alpha over all.
TEST_F(ImageLoader, GifReducedWhileReadAveragesEachCell) {
  // A factor of 0 stands for the longer side of the full picture, which makes a single cell:
  // known.gif is 3 x 2, so its factor is 3 and the result 1 x 1.
  const struct {
    const char* file;
    std::uint32_t wanted, factor;
  } cases[] = {{"offset.gif", 2, 2}, {"gradient-interlaced.gif", 12, 3}, {"known.gif", 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const SharedImage full = decode_ok(c.file);
    ASSERT_TRUE(full);
    const DecodeResult reduced = decode_image(fixture(c.file), c.wanted);
    ASSERT_TRUE(reduced) << reduced.error();
    const std::uint32_t factor = c.factor ? c.factor : std::max(full->width(), full->height());
    // Rounds up, so a remainder gets a cell of its own: offset.gif at factor 2 goes from 5 x 4 to
    // 3 x 2.
    ASSERT_EQ((*reduced)->width(), (full->width() + factor - 1) / factor);
    ASSERT_EQ((*reduced)->height(), (full->height() + factor - 1) / factor);
    for (std::uint32_t cy = 0; cy < (*reduced)->height(); ++cy) {
      for (std::uint32_t cx = 0; cx < (*reduced)->width(); ++cx) {
        double sums[3] = {}, opaque = 0, area = 0;
        // The last cell of a row or column may reach past the picture and is cut to it. In
        // offset.gif the third column of cells covers screen column 4 alone, and area counts only
        // the pixels that exist.
        for (std::uint32_t y = cy * factor; y < std::min(full->height(), (cy + 1) * factor); ++y) {
          for (std::uint32_t x = cx * factor; x < std::min(full->width(), (cx + 1) * factor); ++x) {
            const Pixel px = pixel_at(*full, x, y);
            ++area;
            // A transparent pixel counts towards the area but adds no colour; otherwise its black
            // would darken the edges of the picture.
            if (px[3] == 0) continue;
            ++opaque;
            for (int ch = 0; ch < 3; ++ch) sums[ch] += px[ch];
          }
        }
        const Pixel got = pixel_at(**reduced, cx, cy);
        // A cell with no opaque pixel is expected to be black, which also avoids dividing by 0.
        // The 0.5 allows for rounding to a whole level.
        for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(got[ch], opaque ? sums[ch] / opaque : 0, 0.5) << cx << "," << cy;
        // Alpha is the opaque share of the cell. The first cell of offset.gif has one opaque pixel
        // in four, so 255 / 4 = 63.75 is wanted and 64 passes, while its colour stays that of the
        // one pixel.
        EXPECT_NEAR(got[3], 255 * opaque / area, 0.5) << cx << "," << cy;
      }
    }
  }
}

TEST_F(ImageLoader, RasterPicturesAreTurnedUprightJxlAndSvgAreNot) {
  // Orientation 6: 90° clockwise, so the 3 x 2 picture becomes 2 x 3 and its top-left corner moves to
  // the top-right.
  const SharedImage turned = decode_ok("orientation-6.jpg");
  ASSERT_TRUE(turned);
  EXPECT_EQ(turned->width(), 2u);
  EXPECT_EQ(turned->height(), 3u);
  const Pixel corner = pixel_at(*turned, 1, 0);
  // The corner is pure red in the stored picture; 8 levels are left for the JPEG losses.
  EXPECT_NEAR(corner[0], 255, 8);
  EXPECT_NEAR(corner[1], 0, 8);
  EXPECT_NEAR(corner[2], 0, 8);
  // For these two the width alone shows the turn: unturned they would be 3 wide.
  for (const char* name : {"orientation-6.tif", "orientation-6.png"}) {
    const SharedImage image = decode_ok(name);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 2u) << name;
  }
  // The counterpart: orientation 1 must leave the sides as stored, so the swap above comes from
  // the tag and not from the decoder turning all pictures.
  const SharedImage upright = decode_ok("orientation-1.jpg");
  ASSERT_TRUE(upright);
  EXPECT_EQ(upright->width(), 3u);
}

TEST_F(ImageLoader, SvgCanvasSize) {
  // Each row gives the canvas in whole pixels that the document must end up with, whatever its own
  // width, height and view box say.
  const struct {
    std::string file;
    std::uint32_t width, height;
  } cases[] = {
      {"zero-width.svg", 800, 10},
      {"wide.svg", 4096, 300},
      {"fractional.svg", 13, 7},
      {"viewbox.svg", 30, 20},
      {"text.svg", 240, 60},
  };
  for (const auto& c : cases) {
    const SharedImage image = decode_ok(c.file);
    ASSERT_TRUE(image) << c.file;
    EXPECT_EQ(image->width(), c.width) << c.file;
    EXPECT_EQ(image->height(), c.height) << c.file;
  }
  // Cut off, not scaled: the red band at 4000 … 4200 of 10000 units is at 4000 … 4095.
  const SharedImage wide = decode_ok("wide.svg");
  // Tells cutting from scaling: if 10000 units were squeezed into 4096 pixels, the band would lie
  // at about 1638 to 1720, and this point would be empty.
  EXPECT_EQ(pixel_at(*wide, 4050, 150), (Pixel{255, 0, 0, 255}));
  // Just left of the band, so the band also begins where it should.
  EXPECT_EQ(pixel_at(*wide, 3990, 150)[3], 0);
  // Text is drawn through the system's fonts.
  const SharedImage text = decode_ok("text.svg");
  // Counts pixels with any ink. The threshold is low beside the 14400 pixels of the canvas,
  // because the shapes depend on the fonts installed; the test asks only that glyphs were drawn.
  std::size_t inked = 0;
  for (std::uint32_t y = 0; y < text->height(); ++y) {
    for (std::uint32_t x = 0; x < text->width(); ++x) inked += pixel_at(*text, x, y)[3] > 0;
  }
  EXPECT_GT(inked, 200u);
}

TEST_F(ImageLoader, SvgzDecodesExactlyLikeTheSameSvg) {
  const SharedImage plain = decode_ok("known.svg"), packed = decode_ok("known.svgz");
  ASSERT_TRUE(plain && packed);
  // The form of std::equal with both ends also compares the lengths, so a shorter buffer cannot
  // pass as a matching beginning.
  EXPECT_TRUE(std::equal(plain->pixels().begin(), plain->pixels().end(), packed->pixels().begin(), packed->pixels().end()));
}

// The parent never holds a whole document: a gzip bomb reaches the limit 64 KiB at a time, and an
// svgz file arrives in pieces that join to the plain file's text.
TEST_F(ImageLoader, SvgTextIsHandedOnInPieces) {
  // Opens the file and passes its text through stream_svg_text, noting the longest piece and
  // joining the pieces. An empty Status from the callback asks for the next piece.
  const auto stream = [](const fs::path& file, std::string* joined, std::size_t* largest) {
    Result<ByteSource> source = ByteSource::open_file(file);
    EXPECT_TRUE(source.ok()) << file;
    return stream_svg_text(*source, [&](std::string_view piece) -> Status {
      *largest = std::max(*largest, piece.size());
      // Stops collecting once 1 MiB is held, so the test does not itself gather the whole bomb;
      // the size of later pieces is still noted in largest.
      if (joined->size() < (1u << 20)) joined->append(piece);
      return {};
    });
  };
  std::string bomb;
  std::size_t largest = 0;
  const Status refused = stream(fixture("bomb.svgz"), &bomb, &largest);
  // The refusal must come from the size limit and carry its text, not from some other failure on
  // the way.
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().starts_with("decompressed SVG is larger than")) << refused.error();
  // 64 << 10 is 65536 bytes. The bound is on the largest piece seen, including those that arrived
  // after joining had stopped.
  EXPECT_LE(largest, std::size_t{64} << 10);

  std::string packed;
  largest = 0;
  ASSERT_TRUE(stream(fixture("known.svgz"), &packed, &largest).ok());
  EXPECT_EQ(packed, testing::read_text(fixture("known.svg")));
}

TEST_F(ImageLoader, SvgReadsNoOtherFile) {
  // Both images point at a green PNG beside the document, by relative and by file: address.
  const SharedImage image = decode_ok("outside.svg");
  ASSERT_TRUE(image);
  // An image that had been loaded would leave pixels with some alpha, so a wholly transparent
  // canvas shows that neither address was followed. The document itself still decodes without an
  // error.
  for (std::uint32_t y = 0; y < image->height(); ++y) {
    for (std::uint32_t x = 0; x < image->width(); ++x) ASSERT_EQ(pixel_at(*image, x, y)[3], 0) << x << "," << y;
  }
}

// The limited child is stopped at each of its limits with the decode error, and what it draws
// within them is the picture itself.
TEST_F(ImageLoader, SvgRenderingIsAbandonedAtItsLimits) {
  using std::chrono::seconds;
  // Each row sets one limit to a second and the other to 600, so that only the limit under test
  // can end the rendering. The memory limit keeps its default.
  const struct {
    std::string name;
    DecodeLimits limits;
  } cases[] = {
      {"wall time", {seconds(1), 600, DecodeLimits{}.memory_bytes}},
      {"CPU time", {seconds(600), 1, DecodeLimits{}.memory_bytes}},
  };
  for (const auto& c : cases) {
    const Result<DecodedImage> result = decode_svg_file(fixture("filter-bomb.svg"), c.limits);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_TRUE(result.error().starts_with("解析SVG失败: ")) << c.name << ": " << result.error();
  }
  // Too little memory for the 4096 × 4096 canvas.
  if (DECODE_MEMORY_LIMIT_APPLIES) {
    // The canvas alone needs 4096 × 4096 × 4 bytes = 64 MiB, and 32 << 20 allows 32 MiB. Both time
    // limits are wide, so memory is what runs out.
    const Result<DecodedImage> starved = decode_svg_file(fixture("filter-bomb.svg"), {seconds(600), 600, 32 << 20});
    ASSERT_FALSE(starved.ok());
    // Two texts are accepted, because memory may give out when the canvas is made or at another
    // point of the work.
    EXPECT_TRUE(starved.error() == "创建画布失败" || starved.error().starts_with("解析SVG失败: ")) << starved.error();
  }

  const Result<DecodedImage> known = decode_svg_file(fixture("known.svg"), {seconds(600), 600, DecodeLimits{}.memory_bytes});
  ASSERT_TRUE(known.ok()) << known.error();
  const std::string document = testing::read_text(fixture("known.svg"));
  // The same document drawn without a child serves as the reference. The string has to outlive
  // this call, since only a view of its bytes is handed over.
  const Result<DecodedImage> in_process =
      render_svg_in_process({reinterpret_cast<const std::uint8_t*>(document.data()), document.size()});
  ASSERT_TRUE(in_process.ok());
  // Compared byte for byte, so nothing may be lost or changed on the way back from the child.
  EXPECT_TRUE(std::ranges::equal(known->pixels(), in_process->pixels()));
}

// The parent of a process, 0 when it is gone.
pid_t parent_of(const fs::path& process) {
  // The process may end between being listed and being read; a failed read and a line that cannot
  // be parsed both give 0, which the caller treats as no parent.
  const Result<std::string> stat = platform::read_file(process / "stat");
  return stat ? platform::parent_from_stat(*stat).value_or(0) : 0;
}

// The limited children this test process's decode helper runs at the moment.
std::size_t renderer_children() {
  std::size_t count = 0;
  // Walks all of /proc. Entries that are not processes, or that have just gone, fail at reading
  // comm and are passed over.
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    // Linux keeps at most 15 characters of a name in comm; this one has 13 and so can be compared
    // whole.
    if (!std::getline(comm, name) || name != "tovrel-decode") continue;
    const pid_t helper = parent_of(entry.path());
    // Looks two steps up: the child's parent is the helper, and the helper's parent must be this
    // process. Children belonging to another test program running at the same time are therefore
    // not counted, nor is a direct child of this process.
    if (helper != 0 && parent_of("/proc/" + std::to_string(helper)) == ::getpid()) ++count;
  }
  return count;
}

// Starts six slow renderings together while a watcher looks at the process table every 5 ms and
// keeps the highest number of children it saw. Each rendering is held until its limit of one
// second, which gives the watcher time to see it.
TEST_F(ImageLoader, OnlyAFewSvgRenderersRunAtOnce) {
  std::atomic<bool> done{false};
  // A plain variable is enough: only the watcher writes it, and it is read after watcher.join().
  std::size_t most = 0;
  std::thread watcher([&] {
    while (!done) {
      most = std::max(most, renderer_children());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::vector<std::thread> renderings;
  for (int i = 0; i < 6; ++i) {
    renderings.emplace_back([] {
      EXPECT_FALSE(decode_svg_file(fixture("filter-bomb.svg"), {std::chrono::seconds(1), 600, DecodeLimits{}.memory_bytes}).ok());
    });
  }
  for (auto& rendering : renderings) rendering.join();
  // Set only after the last rendering has joined, so the watcher looks on for the whole time they
  // run.
  done = true;
  watcher.join();
  // Without this the upper bound would also hold for a watcher that never saw a child, for
  // instance after the process was renamed.
  EXPECT_GE(most, 1u);
  EXPECT_LE(most, static_cast<std::size_t>(LIMITED_CHILDREN_AT_ONCE));
}

TEST_F(ImageLoader, FailuresGiveTheirTexts) {
  TempDir temp;
  testing::write_text(temp / "note.txt", "not a picture");
  testing::write_text(temp / "shot.CR2", "raw bytes");
  testing::write_text(temp / "clip.heic", "heic bytes");
  fs::copy_file(fixture("known.png"), temp / "png-named.jpg");
  // The prefix is the part of the text that must match. Where a row gives more than the general
  // opening, the reason that follows is fixed too, as for absent files and the bad Huffman code.
  const struct {
    fs::path file;
    std::string prefix;
  } cases[] = {
      {fixture("truncated.jpg"), "打开图片失败: "},
      {fixture("corrupt.jpg"), "打开图片失败: "},
      {fixture("corrupt-header.jpg"), "打开图片失败: "},
      {fixture("jpeg-bad-huffman.jpg"), "打开图片失败: Corrupt JPEG data: bad Huffman code"},
      {fixture("truncated.png"), "打开图片失败: "},
      {temp / "png-named.jpg", "打开图片失败: "},  // the decoder follows the extension
      {temp / "missing.png", "打开图片失败: No such file or directory (os error 2)"},
      {temp / "note.txt", "打开图片失败: "},
      {fixture("truncated.jxl"), "JXL 解码失败: "},
      {temp / "missing.jxl", "打开图片失败: No such file or directory (os error 2)"},
      {temp / "missing.svg", "读取SVG失败: No such file or directory (os error 2)"},
      {fixture("utf16.svg"), "读取SVG失败: stream did not contain valid UTF-8"},
      {fixture("bomb.svgz"), "读取SVG失败: decompressed SVG is larger than"},
      {fixture("broken.svg"), "解析SVG失败: "},
      // The plug-in roads are core/plugins' (picture_decoder.h).
      {temp / "shot.CR2", "打开图片失败: unsupported image format"},
      {temp / "clip.heic", "打开图片失败: unsupported image format"},
  };
  for (const auto& c : cases) {
    const DecodeResult result = decode_image(c.file);
    ASSERT_FALSE(result.ok()) << c.file;
    // Cutting the text and comparing with EXPECT_EQ prints both strings on a mismatch. An error
    // shorter than the prefix fails as well.
    EXPECT_EQ(result.error().substr(0, c.prefix.size()), c.prefix) << c.file << ": " << result.error();
    // A bare opening is not enough; some reason must follow. Sizes are in bytes: the opening used
    // here as the measure has six characters of three bytes, a colon and a space, 20 in all.
    EXPECT_GT(result.error().size(), std::string("打开图片失败: ").size()) << c.file;
  }
  // size() counts UTF-8 bytes, not characters, so a change to the text changes this number.
  EXPECT_EQ(RAW_PLUGIN_MISSING_TEXT.size(), 150u);
}

TEST_F(ImageLoader, PicturesOverThePixelLimitFailInsteadOfExhaustingMemory) {
  EXPECT_TRUE(checked_pixel_bytes(16384, 16384, PixelLayout::Rgba8).ok());  // exactly 1 GiB
  // One more row adds 65536 bytes, so the limit itself is still allowed and anything above it is
  // not.
  EXPECT_FALSE(checked_pixel_bytes(16384, 16385, PixelLayout::Rgba8).ok());
  // 65535 × 65535 × 16 bytes is about 69 billion, far beyond 32 bits, so a product computed too
  // narrowly could wrap to a small number and pass.
  EXPECT_FALSE(checked_pixel_bytes(65535, 65535, PixelLayout::RgbaF32).ok());
  // A side of 0 is an error and does not count as a picture of 0 bytes.
  EXPECT_FALSE(checked_pixel_bytes(0, 5, PixelLayout::Gray8).ok());
  for (const char* name : {"huge.png", "huge.gif", "huge.bmp", "huge.tif", "huge.jpg"}) {
    const DecodeResult result = decode_image(fixture(name));
    ASSERT_FALSE(result.ok()) << name;
    // rfind with position 0 looks only at the start of the text, so this asks for a prefix.
    EXPECT_EQ(result.error().rfind("打开图片失败: image too large", 0), 0u) << name << ": " << result.error();
  }
  // A progressive JPEG keeps all its coefficients whatever the output size: refused even for a thumbnail.
  const DecodeResult progressive = decode_image(fixture("huge-progressive.jpg"), 400);
  ASSERT_FALSE(progressive.ok());
  EXPECT_EQ(progressive.error().rfind("打开图片失败: image too large: a progressive JPEG of 30000 x 30000", 0), 0u)
      << progressive.error();
  // A small progressive file with the same wanted size decodes, so it is the size that is refused
  // above and not the progressive coding.
  EXPECT_TRUE(decode_image(fixture("known-progressive.jpg"), 400).ok());
  // A tile far larger than its picture is refused before its buffer is made.
  const DecodeResult tiles = decode_image(fixture("tile-bomb.tif"));
  ASSERT_FALSE(tiles.ok());
  EXPECT_EQ(tiles.error(), "打开图片失败: TIFF tiles of 65520 × 65520 are larger than the 16 × 16 picture");
  // The header still tells the size it claims.
  const Result<ImageHeader> header = read_image_header(fixture("huge.png"), FormatBy::SignatureThenExtension);
  // The pixel limit belongs to the decode. Reading the header makes no pixel buffer, so the same
  // file that failed above succeeds here.
  ASSERT_TRUE(header.ok()) << header.error();
  EXPECT_EQ(header->width, 40000u);
}

TEST_F(ImageLoader, HeadersGiveTheDecodersSizeAndLayout) {
  // Covers kinds where the stored form and the decoded layout may differ, such as palettes, CMYK,
  // half floats and unusual JPEG sampling.
  const char* files[] = {"known.png", "known-alpha.png", "known-16.png", "known-gray16.png", "known-gray-alpha.png",
                         "known-palette-trns.png", "known.jpg", "known-gray.jpg", "known-cmyk.jpg", "known.tif",
                         "known-16.tif", "known-alpha.tif", "known-float.tif", "known-palette.tif", "known-bilevel.tif",
                         "gradient-tiled.tif", "known.webp", "known-alpha.webp", "animated.webp", "gradient-lossy.webp",
                         "known.gif", "offset.gif", "bmp-24.bmp", "bmp-32-alpha.bmp", "bmp-os2.bmp", "bmp-rle4.bmp",
                         "icon-png-best.ico", "icon-dib-best.ico", "known.jxl", "known-16.jxl", "known-alpha.jxl",
                         "large.jpg", "known-half.tif", "known-gray-half.tif", "jpeg-sampling-410.jpg",
                         "jpeg-sampling-mixed.jpg", "card-cmyk.jpg", "float-linear.jxl", "card-p3.jxl"};
  for (const char* name : files) {
    SCOPED_TRACE(name);
    const Result<ImageHeader> header = read_image_header(fixture(name), FormatBy::SignatureThenExtension);
    ASSERT_TRUE(header.ok()) << header.error();
    Result<ByteSource> source = ByteSource::open_file(fixture(name));
    ASSERT_TRUE(source.ok());
    // Calls the decoder that the header's format names, not decode_image, so the comparison is
    // with the decoder's own result before any later step changes it.
    const Result<DecodedImage> image = decoder_for_format(header->format).decode(*source, FULL_SIZE);
    ASSERT_TRUE(image.ok()) << image.error();
    EXPECT_EQ(header->width, image->width());
    EXPECT_EQ(header->height, image->height());
    EXPECT_EQ(layout_name(header->layout), layout_name(image->layout()));
  }
}

TEST_F(ImageLoader, HeaderFormatBySignatureElseExtension) {
  TempDir temp;
  fs::copy_file(fixture("known.png"), temp / "png-named.jpg");
  fs::copy_file(fixture("known.tif"), temp / "shot.dng");  // a TIFF-structured RAW file
  testing::write_text(temp / "empty.png", "");
  const Result<ImageHeader> by_signature = read_image_header(temp / "png-named.jpg", FormatBy::SignatureThenExtension);
  ASSERT_TRUE(by_signature.ok()) << by_signature.error();
  EXPECT_EQ(by_signature->format, ImageFormat::Png);
  // Taken by its name the file goes to the JPEG reader, which cannot read PNG bytes; there is no
  // falling back to the signature.
  EXPECT_FALSE(read_image_header(temp / "png-named.jpg", FormatBy::Extension).ok());
  const Result<ImageHeader> raw = read_image_header(temp / "shot.dng", FormatBy::SignatureThenExtension);
  ASSERT_TRUE(raw.ok()) << raw.error();
  EXPECT_EQ(raw->format, ImageFormat::Tiff);
  // The same bytes that were just read as TIFF fail when only the extension may speak.
  EXPECT_FALSE(read_image_header(temp / "shot.dng", FormatBy::Extension).ok());
  EXPECT_FALSE(read_image_header(fixture("known.svg"), FormatBy::SignatureThenExtension).ok());
  // No bytes means no signature, and the .png name does not help, since there is no header to read
  // either.
  EXPECT_FALSE(read_image_header(temp / "empty.png", FormatBy::SignatureThenExtension).ok());
  EXPECT_FALSE(read_image_header(temp / "missing.png", FormatBy::SignatureThenExtension).ok());
}

// The wanted long side picks the JPEG decoder's reduction: the first of 1/8, 2/8, 4/8 (sides rounded
// up) whose width or height reaches it, else the full size.
TEST_F(ImageLoader, WantedLongSideChoosesTheJpegReduction) {
  // For the 6000 x 4000 file the steps are 750, 1500 and 3000. Wanting 1000 passes over 750 and
  // takes 1500; wanting 5000 finds none that reaches it and gets the full size. For odd.jpg, 601 /
  // 8 rounds up to 76, so 77 needs the next step, 151.
  const struct {
    std::string name;
    std::uint32_t wanted;
    std::uint32_t width, height;
  } cases[] = {
      {"large.jpg", 1000, 1500, 1000},  // 1/4
      {"large.jpg", 2000, 3000, 2000},  // 1/2
      {"large.jpg", 500, 750, 500},     // 1/8
      {"large.jpg", 5000, 6000, 4000},  // full size needed
      {"large.jpg", 6000, 6000, 4000},  // not larger than wanted
      {"large.jpg", FULL_SIZE, 6000, 4000},
      {"large.jpg", 65536, 6000, 4000},
      {"odd.jpg", 76, 76, 51},  // ceil(601 / 8) reaches 76
      {"odd.jpg", 77, 151, 101},
      {"known-gray.jpg", 1, 1, 1},
      {"known-cmyk.jpg", 1, 3, 2},  // converted by us, always at full size
  };
  const RasterDecoder& jpeg = decoder_for_format(ImageFormat::Jpeg);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.wanted));
    Result<ByteSource> source = ByteSource::open_file(fixture(c.name));
    ASSERT_TRUE(source.ok());
    const Result<DecodedImage> image = jpeg.decode(*source, c.wanted);
    ASSERT_TRUE(image.ok()) << image.error();
    EXPECT_EQ(image->width(), c.width);
    EXPECT_EQ(image->height(), c.height);
    // Reduction must not change the layout: gray stays gray, and the CMYK file arrives as RGB.
    EXPECT_EQ(image->layout(), c.name == "known-gray.jpg" ? PixelLayout::Gray8 : PixelLayout::Rgb8);
  }
  Result<ByteSource> truncated = ByteSource::open_file(fixture("truncated.jpg"));
  ASSERT_TRUE(truncated.ok());
  // A reduced decode must still notice a file that ends early and not return half a picture.
  EXPECT_FALSE(jpeg.decode(*truncated, 100).ok());
}

// decode_image hands the wanted long side to the decoder its extension names, whatever the case.
TEST_F(ImageLoader, DecodeImageCarriesTheWantedLongSide) {
  TempDir temp;
  fs::copy_file(fixture("large.jpg"), temp / "large.JPE");
  fs::copy_file(fixture("large.jpg"), temp / "large.png");
  const DecodeResult reduced = decode_image(temp / "large.JPE", 1000);
  ASSERT_TRUE(reduced.ok()) << reduced.error();
  // The full picture is 6000 wide, so 1500 can only come from the wanted side having reached the
  // decoder.
  EXPECT_EQ((*reduced)->width(), 1500u);
  EXPECT_EQ((*reduced)->height(), 1000u);
  EXPECT_FALSE(decode_image(temp / "large.png", 1000).ok());  // the extension decides
  EXPECT_FALSE(decode_image(temp / "missing.jpg", 100).ok());
}

// Every pixel against what an independent decoder made of the same file at fixture time, in 8-bit
// levels (the references are 8-bit).
void expect_like_reference(const DecodedImage& image, const DecodedImage& reference, double tolerance) {
  // ASSERT leaves only this helper, not the test that called it, but it keeps the loops from
  // reading outside the smaller image.
  ASSERT_EQ(image.width(), reference.width());
  ASSERT_EQ(image.height(), reference.height());
  // Keeps only the largest difference, so a bad picture gives one message with its worst error
  // instead of one for each sample.
  double worst = 0;
  for (std::uint32_t y = 0; y < image.height(); ++y) {
    for (std::uint32_t x = 0; x < image.width(); ++x) {
      // Only the three colours are compared; a difference in alpha would go unnoticed here.
      for (unsigned c = 0; c < 3; ++c) {
        // 16-bit and float samples fall between 8-bit levels. Rounding them first puts them on the
        // same steps as the reference, so the tolerance is not used up by fractions.
        const double level = std::round(testing::sample_255(image, x, y, c));
        worst = std::max(worst, std::fabs(level - testing::sample_255(reference, x, y, c)));
      }
    }
  }
  EXPECT_LE(worst, tolerance);
}

// Pictures with an embedded profile come out in sRGB: the card's own colours, and what ImageMagick's
// conversion makes of the same file. A profile that is sRGB itself changes nothing.
TEST_F(ImageLoader, EmbeddedProfilesAreConvertedToSrgb) {
  // The tolerance applies to the card's own colours; an empty reference means that only those are
  // checked. Against a reference the bound is 1 level for each file.
  const struct {
    std::string file, reference;
    double card_tolerance;
  } cases[] = {
      {"card.png", "", 0},
      {"card-srgb.png", "", 0},
      {"card-p3.png", "ref-card-p3-png.png", 2},
      // Lossy coding of the wider space comes back a little louder in sRGB.
      {"card-p3.jpg", "ref-card-p3-jpg.png", 3},
      {"card-p3-16.tif", "ref-card-p3-16-tif.png", 1},
      {"card-p3.webp", "ref-card-p3-png.png", 2},
      {"card-p3.jxl", "ref-card-p3-png.png", 2},
      {"card-p3-lossy.jxl", "ref-card-p3-lossy-jxl.png", 3},
      {"card-adobe.png", "ref-card-adobe-png.png", 2},
      {"card-adobe.jpg", "ref-card-adobe-jpg.png", 4},
      {"card-adobe-16.tif", "ref-card-adobe-16-tif.png", 1},
      {"card-prophoto-16.tif", "ref-card-prophoto-16-tif.png", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const SharedImage image = decode_ok(c.file);
    if (!image) continue;
    // An empty profile marks pixels that are already sRGB; one left attached would invite a second
    // conversion.
    EXPECT_TRUE(image->icc_profile().empty());
    EXPECT_LE(testing::card_delta(*image), c.card_tolerance);
    if (c.reference.empty()) continue;
    const SharedImage reference = decode_ok(c.reference);
    if (reference) expect_like_reference(*image, *reference, 1);
  }
}

// L*a*b* TIFFs come out as Little CMS's transicc makes the same Lab values in sRGB, CMYK TIFFs through
// their embedded profile as ImageMagick's Little CMS conversion of the same file (as CMYK JPEGs do).
// libtiff's own conversions gave the Lab card yellow whites and ignored the CMYK profile.
TEST_F(ImageLoader, LabAndProfiledCmykTiffsConvertLikeLittleCms) {
  // Both bit depths share one 8-bit reference, which works because expect_like_reference brings
  // the samples to 8-bit levels and rounds them.
  const struct {
    const char* file;
    const char* reference;
    PixelLayout layout;
  } cases[] = {
      {"card-lab.tif", "ref-card-lab.png", PixelLayout::Rgb8},
      {"card-lab-16.tif", "ref-card-lab.png", PixelLayout::Rgb16},
      {"card-icclab.tif", "ref-card-lab.png", PixelLayout::Rgb8},
      {"card-cmyk.tif", "ref-card-cmyk-tif.png", PixelLayout::Rgb8},
      {"card-cmyk-16.tif", "ref-card-cmyk-tif.png", PixelLayout::Rgb16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Result<ImageHeader> header = read_image_header(fixture(c.file), FormatBy::SignatureThenExtension);
    ASSERT_TRUE(header) << header.error();
    // The header has to announce the RGB layout that the decode hands out, not the Lab or CMYK
    // channels the file stores.
    EXPECT_EQ(header->layout, c.layout);
    const SharedImage image = decode_ok(c.file);
    const SharedImage reference = decode_ok(c.reference);
    ASSERT_TRUE(image && reference);
    EXPECT_EQ(image->layout(), c.layout);
    EXPECT_TRUE(image->icc_profile().empty());
    expect_like_reference(*image, *reference, 1);
  }
}

// The web view shows a PNG's gAMA chunk of file gamma g by raising each colour sample to 1 / (2.2 g),
// except beside an sRGB chunk or when 2.2 g lies within 5 % of 1; the decode does the same, so our
// thumbnails and previews look like the single view.
TEST_F(ImageLoader, PngGammaIsAppliedAsTheWebViewShowsIt) {
  // The exponent is 1 / (2.2 g): for g = 0.6 that is 1 / 1.32, about 0.758. For g = 0.45 the
  // product is 0.99, within 5 % of 1, so the samples stay as stored and the exponent is 1.
  const struct {
    const char* file;
    double exponent;
  } cases[] = {
      {"gamma-10.png", 1 / 2.2}, {"gamma-06.png", 1 / (0.6 * 2.2)}, {"gamma-045.png", 1}, {"gamma-srgb.png", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const SharedImage image = decode_ok(c.file);
    ASSERT_TRUE(image);
    // Only the top row is compared, which is why KNOWN can be indexed by x alone.
    for (std::uint32_t x = 0; x < 3; ++x) {
      for (unsigned channel = 0; channel < 3; ++channel) {
        const double stored = KNOWN[x][channel];
        // With the exponent 1 / 2.2 a stored 20 becomes 255 × (20 / 255)^0.4545, about 80. The
        // expected value is rounded, as a decoder giving 8-bit samples must round.
        EXPECT_NEAR(testing::sample_255(*image, x, 0, channel), std::round(255 * std::pow(stored / 255, c.exponent)), 0.5)
            << x << " " << channel;
      }
    }
  }
}

// The colour step finds, without decoding, the profile the decode attaches (a CMYK JPEG's decoder
// converts through its profile itself), and what it describes.
TEST_F(ImageLoader, TheColourStepFindsTheProfileTheDecodeAttaches) {
  // The cmyk flag stands apart from the space: known-cmyk.jpg is CMYK and yet has no profile, so
  // it gives None and true.
  const struct {
    const char* file;
    ProfiledSpace space;
    bool cmyk = false;
  } cases[] = {
      {"card-p3.png", ProfiledSpace::Rgb},         {"card-p3.jpg", ProfiledSpace::Rgb},
      {"card-p3.webp", ProfiledSpace::Rgb},        {"card-srgb.png", ProfiledSpace::None},
      {"card-srgb.webp", ProfiledSpace::None},     {"card-gray22.png", ProfiledSpace::Gray},
      {"card-gray22.jpg", ProfiledSpace::Gray},    {"card-cmyk.jpg", ProfiledSpace::Cmyk, true},
      {"card.png", ProfiledSpace::None},           {"known.webp", ProfiledSpace::None},
      {"known-cmyk.jpg", ProfiledSpace::None, true}, {"jpeg-warn-icc.jpg", ProfiledSpace::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const RasterDecoder* decoder = decoder_for_extension(*lower_extension(c.file));
    // The colour step is optional for a decoder, so it is checked before it is called.
    ASSERT_TRUE(decoder && decoder->colour);
    // Each step gets its own source, so the decode cannot profit from, or be disturbed by, what
    // the colour step has read.
    Result<ByteSource> for_colour = ByteSource::open_file(fixture(c.file));
    Result<ByteSource> for_decode = ByteSource::open_file(fixture(c.file));
    ASSERT_TRUE(for_colour && for_decode);
    const Result<EmbeddedColour> colour = decoder->colour(*for_colour);
    ASSERT_TRUE(colour) << colour.error();
    EXPECT_EQ(colour->cmyk, c.cmyk);
    EXPECT_EQ(profiled_space(colour->profile), c.space);
    const Result<DecodedImage> decoded = decoder->decode(*for_decode, FULL_SIZE);
    ASSERT_TRUE(decoded) << decoded.error();
    if (!c.cmyk) {
      // The two must agree byte for byte, since a profile found in advance is only of use if the
      // decode attaches the same one.
      EXPECT_TRUE(std::ranges::equal(colour->profile, decoded->icc_profile()));
    }
  }
}

// A JPEG's profile comes in APP2 segments numbered 1 … n of n (ICC.1:2010, B.4), in any order; one
// missing, twice there or numbered out of range leaves no profile, as libjpeg has it.
TEST_F(ImageLoader, JpegProfileSegmentsAreJoinedByTheirNumbers) {
  const std::string jpeg = testing::read_text(fixture("known.jpg"));
  const auto segment = [](int number, int count, const std::string& part) {
    // The length 12 is given because the identifier ends in a zero byte, which the constructor
    // without a length would drop. The part's number and the count follow as one byte each.
    return std::string("ICC_PROFILE\0", 12) + static_cast<char>(number) + static_cast<char>(count) + part;
  };
  // An empty profile means that none may be found. So parts 1 and 2 join to headtail in either
  // order, while a part 1 of 2 beside a part 2 of 3 gives nothing, because their counts disagree.
  const struct {
    std::vector<std::string> segments;  // in file order
    std::string profile;
  } cases[] = {
      {{segment(1, 2, "head"), segment(2, 2, "tail")}, "headtail"},
      {{segment(2, 2, "tail"), segment(1, 2, "head")}, "headtail"},
      {{segment(1, 1, "whole")}, "whole"},
      {{segment(1, 2, "head")}, ""},
      {{segment(1, 2, "head"), segment(1, 2, "again"), segment(2, 2, "tail")}, ""},
      {{segment(0, 1, "zero")}, ""},
      {{segment(1, 2, "head"), segment(2, 3, "tail")}, ""},
      {{std::string("ICC_PROFILX\0\x01\x01", 14) + "other"}, ""},
  };
  for (const auto& c : cases) {
    std::string bytes = jpeg;
    // 0xE2 is the APP2 marker. The list is walked backwards so that the file ends up with the
    // segments in the order the table gives.
    for (auto it = c.segments.rbegin(); it != c.segments.rend(); ++it) bytes = testing::with_app_segment(bytes, 0xE2, *it);
    const std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    ByteSource for_colour = ByteSource::from_memory(data);
    const Result<EmbeddedColour> colour = JPEG_DECODER.colour(for_colour);
    // Unusable profile segments are not an error: the colour step and the decode below both
    // succeed and simply report no profile.
    ASSERT_TRUE(colour) << colour.error();
    EXPECT_EQ(std::string(colour->profile.begin(), colour->profile.end()), c.profile);
    ByteSource for_decode = ByteSource::from_memory(data);
    // The decoder is called directly because decode_image would convert the pixels and leave no
    // profile to look at.
    const Result<DecodedImage> decoded = JPEG_DECODER.decode(for_decode, FULL_SIZE);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(std::string(decoded->icc_profile().begin(), decoded->icc_profile().end()), c.profile);
  }
}

// Coded in XYB, a linear float picture is asked of the decoder in sRGB, not in the linear light it
// would otherwise choose.
TEST_F(ImageLoader, LossyLinearFloatJxlComesOutInSrgb) {
  const SharedImage image = decode_ok("float-linear-lossy.jxl");
  ASSERT_TRUE(image);
  ASSERT_EQ(image->layout(), PixelLayout::RgbF32);
  for (std::uint32_t patch = 0; patch < 6; ++patch) {
    // The patches are 16 pixels wide, three to a row, and each is sampled at its middle, away from
    // the edges where lossy coding mixes neighbours. Patch 4 is read at (24, 24).
    const std::uint32_t x = 8 + 16 * (patch % 3), y = 8 + 16 * (patch / 3);
    for (unsigned c = 0; c < 3; ++c) {
      EXPECT_NEAR(testing::sample_255(*image, x, y, c), FLOAT_COLOURS[patch][c], 2) << patch << " " << c;
    }
  }
}

TEST_F(ImageLoader, CmykJpegGoesThroughItsProfile) {
  const SharedImage image = decode_ok("card-cmyk.jpg");
  const SharedImage reference = decode_ok("ref-card-cmyk-jpg.png");
  ASSERT_TRUE(image && reference);
  expect_like_reference(*image, *reference, 1);
}

// A gray picture under a gamma 2.2 profile becomes sRGB gray: v → 255 · srgb((v / 255)^2.2).
TEST_F(ImageLoader, GrayProfilesConvertToSrgbGray) {
  for (const char* name : {"card-gray22.png", "card-gray22.jpg"}) {
    SCOPED_TRACE(name);
    const SharedImage image = decode_ok(name);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->layout(), PixelLayout::Gray8);
    // Steps from the middle of one 16-pixel patch to the middle of the next.
    for (std::uint32_t x = 8; x < image->width(); x += 16) {
      // The whole-number division gives the patch's index, and the stored gray is 60 times that:
      // at x = 24 it is 60. Raised to 2.2 this is about 0.0415 of full light, which the sRGB curve
      // below turns into level 57.4.
      const double linear = std::pow(60.0 * (x / 16) / 255, 2.2);
      // The sRGB curve is a straight line near black and a power above it; the black patch takes
      // the first branch and stays 0.
      const double srgb = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
      EXPECT_NEAR(testing::sample_255(*image, x, 8, 0), 255 * srgb, 1) << x;
    }
  }
}

// The rarer kinds decode like their reference decoder: warnings about a JPEG stream's form and
// sampling factors TurboJPEG does not list like djpeg, float JPEG XL like djxl's decode in sRGB.
TEST_F(ImageLoader, RarerKindsDecodeLikeTheirReferenceDecoder) {
  const struct {
    const char* file;
    const char* reference;
  } cases[] = {
      {"jpeg-warn-sos.jpg", "ref-jpeg-warn-sos.png"},
      {"jpeg-warn-jfif.jpg", "ref-jpeg-warn-jfif.png"},
      {"jpeg-warn-extraneous.jpg", "ref-jpeg-warn-extraneous.png"},
      {"jpeg-warn-icc.jpg", "ref-jpeg-warn-icc.png"},
      {"jpeg-warn-adobe.jpg", "ref-jpeg-warn-adobe.png"},
      {"jpeg-sampling-410.jpg", "ref-jpeg-sampling-410.png"},
      {"jpeg-sampling-1x4.jpg", "ref-jpeg-sampling-1x4.png"},
      {"jpeg-sampling-2x4.jpg", "ref-jpeg-sampling-2x4.png"},
      {"jpeg-sampling-mixed.jpg", "ref-jpeg-sampling-mixed.png"},
      {"float-linear.jxl", "ref-float-linear-jxl.png"},
      {"float-linear-lossy.jxl", "ref-float-linear-lossy-jxl.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const SharedImage image = decode_ok(c.file);
    const SharedImage reference = decode_ok(c.reference);
    // decode_ok has reported any failure already; the check only avoids following a null pointer.
    if (image && reference) expect_like_reference(*image, *reference, 1);
  }
  // The inverse DCT reduction works for them as for any JPEG: ceil(61 / 2) × ceil(43 / 2).
  const DecodeResult reduced = decode_image(fixture("jpeg-sampling-410.jpg"), 31);
  // Of 61 pixels 1/8 leaves 8 and 1/4 leaves 16, both short of the wanted 31, so 1/2 is the first
  // step that reaches it.
  ASSERT_TRUE(reduced.ok()) << reduced.error();
  EXPECT_EQ((*reduced)->width(), 31u);
  EXPECT_EQ((*reduced)->height(), 22u);
}

TEST_F(ImageLoader, CmykJpegDecodesNormallyThroughDecodeImage) {
  const SharedImage image = decode_ok("known-cmyk.jpg");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->layout(), PixelLayout::Rgb8);
}

// libtiff reports through handlers; each decode must see only its own file's messages.
TEST_F(ImageLoader, TwoThreadsDecodingBadFilesGetTheirOwnTexts) {
  TempDir temp;
  // One loses its directory, the other points it past the end.
  testing::write_text(temp / "cut.tif", testing::read_text(fixture("known.tif")).substr(0, 100));
  // The constructors take explicit lengths because the header contains zero bytes. The file is 72
  // bytes long, and its first directory is said to begin at 65520.
  testing::write_text(temp / "lost.tif", std::string("II*\0", 4) + std::string("\xF0\xFF\x00\x00", 4) + std::string(64, '\0'));
  // Both texts are taken one after the other first, as the expectation for the threads.
  const std::string cut = decode_image(temp / "cut.tif").error();
  const std::string lost = decode_image(temp / "lost.tif").error();
  // If the two texts were equal, a message landing in the wrong thread could not be noticed, and
  // the test would prove nothing.
  ASSERT_NE(cut, lost);
  const auto run = [&](const fs::path& file, const std::string& expected, int* mismatches) {
    // A comparison adds 0 or 1, so this counts the wrong answers. Repeating it 200 times gives the
    // two threads many chances to overlap.
    for (int i = 0; i < 200; ++i) *mismatches += decode_image(file).error() != expected;
  };
  // Each thread has its own counter, read only after both joins, so no lock is needed.
  int cut_mismatches = 0, lost_mismatches = 0;
  std::thread a(run, temp / "cut.tif", cut, &cut_mismatches);
  std::thread b(run, temp / "lost.tif", lost, &lost_mismatches);
  a.join();
  b.join();
  EXPECT_EQ(cut_mismatches, 0);
  EXPECT_EQ(lost_mismatches, 0);
}

// Decoders keep no state between calls: many threads decoding at once see what one thread sees.
TEST_F(ImageLoader, ConcurrentDecodesAgreeWithSerialOnes) {
  // The last two files fail on purpose, so error texts are compared between threads as well as
  // pixels.
  const std::vector<std::string> files = {"known.jpg", "odd.jpg", "known-16.png", "gradient-tiled.tif", "known.webp",
                                          "animated.gif", "bmp-rle4.bmp", "icon-dib-best.ico", "known.jxl",
                                          "text.svg", "known.svgz", "truncated.jpg", "utf16.svg"};
  // Folds both outcomes into one string, the error text or the pixel bytes, so that a single
  // comparison covers success and failure alike.
  const auto outcome = [](const std::string& name) {
    const DecodeResult result = decode_image(fixture(name));
    if (!result.ok()) return result.error();
    const auto bytes = (*result)->pixels();
    return std::string(bytes.begin(), bytes.end());
  };
  std::vector<std::string> serial;
  // Filled before the first thread starts; afterwards the threads only read it.
  for (const auto& name : files) serial.push_back(outcome(name));
  // One entry for each thread, so no two threads write to the same integer.
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run; the rest
    // is shared by reference and outlives them.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        // Each thread begins t places further on, so different decoders run side by side: at the
        // start thread 0 has known.jpg while thread 3 has gradient-tiled.tif. The remainder wraps
        // the index round, and each round still covers the 13 files.
        for (std::size_t i = 0; i < files.size(); ++i) mismatches[t] += outcome(files[(i + t) % files.size()]) != serial[(i + t) % files.size()];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace tovrel
