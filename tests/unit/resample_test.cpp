/*
 * Checks that resizing gives the asked size and layout and that the triangle, area and nearest
 * filters produce the right values. Sources are synthetic: picture() fills an image from a
 * function in units of full scale, put() stores each channel in the layout's own type, and get()
 * reads it back as a double, so one test body serves 8-bit, 16-bit and float pixels. Expected
 * values follow from geometry, such as ramps, seams and blocks, and not from stored images. A last
 * test covers the separate calculation of a size that fits a box.
 */
#include "core/pixels/resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <set>

namespace tovrel {
namespace {

const PixelLayout LAYOUTS[] = {PixelLayout::Gray8,  PixelLayout::GrayA8,  PixelLayout::Rgb8,   PixelLayout::Rgba8,
                               PixelLayout::Gray16, PixelLayout::GrayA16, PixelLayout::Rgb16,  PixelLayout::Rgba16,
                               PixelLayout::RgbF32, PixelLayout::RgbaF32};
// The tests that loop over this list state what holds for all three filters; averaging and edge
// behaviour are tested with the filters named there.
const ResampleFilter FILTERS[] = {ResampleFilter::Triangle, ResampleFilter::Area, ResampleFilter::Nearest};

const char* filter_name(ResampleFilter filter) {
  switch (filter) {
    case ResampleFilter::Triangle: return "triangle";
    case ResampleFilter::Area: return "area";
    case ResampleFilter::Nearest: return "nearest";
  }
  // Reached only by a value outside the three enumerators; the name is used in failure messages.
  return "?";
}

// Channel values as numbers in the layout's own scale (0 … 255, 0 … 65535, or float).
double get(const DecodedImage& image, std::uint32_t x, std::uint32_t y, unsigned c) {
  const PixelLayout layout = image.layout();
  // x is widened before the multiplication, so the offset is computed in size_t and not in 32
  // bits. The samples are read with memcpy below because a byte pointer promises neither the
  // alignment nor the type of a 16-bit or float value.
  const std::uint8_t* at = image.row(y) + (std::size_t{x} * channel_count(layout) + c) * bytes_per_channel(layout);
  switch (bytes_per_channel(layout)) {
    case 1: return *at;
    case 2: {
      std::uint16_t v;
      std::memcpy(&v, at, 2);
      return v;
    }
    default: {
      float v;
      std::memcpy(&v, at, 4);
      return v;
    }
  }
}

// The counterpart of get(). The casts drop the fraction: 1/199 of full scale in 8 bits is 1.28 and
// is stored as 1. The value has to lie in the range of the layout, since casting a number that
// does not fit is undefined.
void put(DecodedImage& image, std::uint32_t x, std::uint32_t y, unsigned c, double value) {
  const PixelLayout layout = image.layout();
  std::uint8_t* at = image.row(y) + (std::size_t{x} * channel_count(layout) + c) * bytes_per_channel(layout);
  switch (bytes_per_channel(layout)) {
    case 1: *at = static_cast<std::uint8_t>(value); break;
    case 2: {
      const auto v = static_cast<std::uint16_t>(value);
      std::memcpy(at, &v, 2);
      break;
    }
    default: {
      const auto v = static_cast<float>(value);
      std::memcpy(at, &v, 4);
    }
  }
}

// Float layouts run from 0 to 1, so there the unit values of picture() are stored without scaling.
double full_scale(PixelLayout layout) {
  switch (bytes_per_channel(layout)) {
    case 1: return 255;
    case 2: return 65535;
    default: return 1;
  }
}

// A picture whose channel c at (x, y) is value(x, y, c) in units of the layout's full scale.
DecodedImage picture(std::uint32_t w, std::uint32_t h, PixelLayout layout,
                     const std::function<double(std::uint32_t, std::uint32_t, unsigned)>& value) {
  // The loops write every channel of every pixel, so no test depends on what create leaves in the
  // buffer.
  DecodedImage image = std::move(DecodedImage::create(w, h, layout)).value();
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      for (unsigned c = 0; c < channel_count(layout); ++c) put(image, x, y, c, value(x, y, c) * full_scale(layout));
    }
  }
  return image;
}

TEST(Resample, GivesExactlyTheAskedSizeInTheSameLayout) {
  // The list includes a reduction to a single pixel, an enlargement from a single pixel, and 400 ×
  // 3 to 17 × 40, which shrinks one axis while it stretches the other.
  const struct {
    std::uint32_t w, h, to_w, to_h;
  } sizes[] = {{3000, 2000, 2048, 1365}, {750, 500, 400, 267}, {7, 5, 1, 1}, {1, 1, 13, 9}, {400, 3, 17, 40}};
  for (const auto& size : sizes) {
    for (const PixelLayout layout : {PixelLayout::Rgb8, PixelLayout::Rgba16, PixelLayout::GrayA8}) {
      for (const ResampleFilter filter : FILTERS) {
        const DecodedImage source = std::move(DecodedImage::create_zeroed(size.w, size.h, layout)).value();
        const auto result = resample(source, size.to_w, size.to_h, filter);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->width(), size.to_w);
        EXPECT_EQ(result->height(), size.to_h);
        EXPECT_EQ(result->layout(), layout);
      }
    }
  }
  const DecodedImage source = std::move(DecodedImage::create_zeroed(4, 4, PixelLayout::Rgb8)).value();
  // A side of zero is reported as an error and does not give an empty image.
  EXPECT_FALSE(resample(source, 0, 4, ResampleFilter::Triangle));
}

// Weights are renormalised where the picture's edge cuts them off, so a flat picture stays flat
// into the corners, reduced or enlarged, in every layout and filter.
TEST(Resample, AConstantPictureStaysConstant) {
  const double level[] = {0.2, 0.6, 0.9, 1.0};
  // 97 and 61 are prime, so no target divides the source evenly and the weights differ from pixel
  // to pixel. The targets reduce, enlarge, and do one of each.
  const std::pair<std::uint32_t, std::uint32_t> targets[] = {{23, 11}, {200, 150}, {5, 90}};
  for (const PixelLayout layout : LAYOUTS) {
    // In the two-channel layouts channel 1 is alpha, here 0.6, so colour has to survive being
    // weighted by a partial alpha and divided by it again.
    const DecodedImage source = picture(97, 61, layout, [&](auto, auto, unsigned c) { return level[c]; });
    for (const ResampleFilter filter : FILTERS) {
      for (const auto& [w, h] : targets) {
        const DecodedImage result = std::move(resample(source, w, h, filter)).value();
        double worst = 0;
        for (std::uint32_t y = 0; y < h; ++y) {
          for (std::uint32_t x = 0; x < w; ++x) {
            for (unsigned c = 0; c < channel_count(layout); ++c) {
              // Compared with the stored source value and not with level, which keeps the
              // truncation in put() out of the result. Integer layouts must match exactly; float
              // ones may differ by 1e-5.
              worst = std::max(worst, std::fabs(get(result, x, y, c) - get(source, 0, 0, c)));
            }
          }
        }
        const double allowed = bytes_per_channel(layout) == 4 ? 1e-5 : 0;
        EXPECT_LE(worst, allowed) << layout_name(layout) << " " << filter_name(filter) << " to " << w << "x" << h;
      }
    }
  }
}

TEST(Resample, AStrongReductionAveragesACheckerboardToGrey) {
  for (const PixelLayout layout : {PixelLayout::Gray8, PixelLayout::Rgb8, PixelLayout::Rgba8, PixelLayout::Rgb16}) {
    // Alpha stays at full scale, so only the colour alternates and no pixel is left out for being
    // transparent.
    const DecodedImage board = picture(480, 320, layout, [](std::uint32_t x, std::uint32_t y, unsigned c) {
      return c == 3 ? 1.0 : static_cast<double>((x + y) % 2);
    });
    // Nearest is not in this list because it picks single pixels and would return black or white,
    // never grey. Vertically 320 / 11 is about 29.1, so the case with a fraction is covered as
    // well.
    for (const ResampleFilter filter : {ResampleFilter::Triangle, ResampleFilter::Area}) {
      // 480 / 16 = 30: far beyond what a plain bilinear kernel (two taps) could average.
      const DecodedImage result = std::move(resample(board, 16, 11, filter)).value();
      const double grey = full_scale(layout) / 2;
      for (std::uint32_t y = 0; y < result.height(); ++y) {
        for (std::uint32_t x = 0; x < result.width(); ++x) {
          ASSERT_NEAR(get(result, x, y, 0), grey, full_scale(layout) * 0.03)
              << layout_name(layout) << " " << filter_name(filter) << " at " << x << "," << y;
        }
      }
    }
  }
}

TEST(Resample, AreaAverageOfAnExactHalvingIsThePairMean) {
  // The columns hold 0, 30, 60 up to 210. Output 0 is (0 + 30) / 2 = 15 and output 3 is (180 +
  // 210) / 2 = 195, that is 60x + 15. The two rows are equal, so halving the height changes
  // nothing.
  const DecodedImage ramp = picture(8, 2, PixelLayout::Gray8, [](std::uint32_t x, auto, auto) { return x * 30 / 255.0; });
  const DecodedImage half = std::move(resample(ramp, 4, 1, ResampleFilter::Area)).value();
  for (std::uint32_t x = 0; x < 4; ++x) EXPECT_EQ(get(half, x, 0, 0), std::round((60.0 * x + 15)));
}

TEST(Resample, EdgePixelsComeFromTheEdgeAndARampStaysARamp) {
  // A ramp across 200 pixels reduced to 50: interior pixels land on the ramp at their centres;
  // the edge pixels see only the side inside the picture, so they stay near the edge values.
  const DecodedImage ramp = picture(200, 4, PixelLayout::Rgb8, [](std::uint32_t x, auto, auto) { return x / 199.0; });
  const DecodedImage result = std::move(resample(ramp, 50, 1, ResampleFilter::Triangle)).value();
  for (std::uint32_t x = 2; x < 48; ++x) {
    // Each output pixel covers four source pixels, and the halves convert between pixel centres
    // and indices. For x = 2 this is 2.5 × 4 - 0.5 = 9.5, so the expected value is 9.5 × 255 / 199
    // = 12.2. A resampler that ignored the half-pixel shift would miss by about 1.9 and fail the
    // tolerance of 1.
    const double centre = (x + 0.5) * 4 - 0.5;  // in source pixels
    EXPECT_NEAR(get(result, x, 0, 1), centre * 255 / 199, 1.0) << x;
  }
  // On the ramp the first and last pixels would be about 1.9 and 253.1; the looser limits allow
  // for the kernel being cut off at the edge.
  EXPECT_LT(get(result, 0, 0, 0), 10);
  EXPECT_GT(get(result, 49, 0, 0), 245);

  // One white column at the left edge of a black picture stays at the left edge.
  const DecodedImage line = picture(100, 10, PixelLayout::Gray8, [](std::uint32_t x, auto, auto) { return x == 0 ? 1.0 : 0.0; });
  const DecodedImage small = std::move(resample(line, 10, 1, ResampleFilter::Triangle)).value();
  EXPECT_GT(get(small, 0, 0, 0), 0);
  // With a triangle that reaches 10 source pixels to each side, output 1, centred at 15, begins at
  // 5 and no longer touches column 0. Any value other than zero means the kernel is too wide or
  // shifted.
  for (std::uint32_t x = 1; x < 10; ++x) EXPECT_EQ(get(small, x, 0, 0), 0) << x;
}

TEST(Resample, TransparentPixelsLendNoColour) {
  // Opaque red beside fully transparent black: along the seam, alpha falls but the colour stays red.
  for (const PixelLayout layout : {PixelLayout::Rgba8, PixelLayout::Rgba16, PixelLayout::RgbaF32}) {
    // The seam at column 32 falls between outputs 3 and 4, which cover 24 to 32 and 32 to 40. The
    // kernel reaches beyond these spans, so both mix opaque and transparent pixels.
    const DecodedImage source = picture(64, 8, layout, [](std::uint32_t x, auto, unsigned c) {
      return x < 32 ? (c == 0 || c == 3 ? 1.0 : 0.0) : 0.0;
    });
    const DecodedImage result = std::move(resample(source, 8, 1, ResampleFilter::Triangle)).value();
    for (std::uint32_t x = 0; x < 8; ++x) {
      const double alpha = get(result, x, 0, 3);
      if (alpha > 0) {
        // Without weighting by alpha, black from the transparent side would darken the red in step
        // with alpha. Pixels with zero alpha are left out here because they have no colour to
        // recover.
        EXPECT_NEAR(get(result, x, 0, 0), full_scale(layout), full_scale(layout) * 0.01) << layout_name(layout) << " " << x;
      }
    }
    EXPECT_EQ(get(result, 7, 0, 3), 0);
    EXPECT_EQ(get(result, 7, 0, 0), 0);  // nothing to show: all zero
    EXPECT_GT(get(result, 3, 0, 3), 0);
    EXPECT_LT(get(result, 4, 0, 3), full_scale(layout));
  }
}

TEST(Resample, NearestCopiesSourcePixelsAndEnlargesIntoBlocks) {
  // The first term differs for each of the six pixels and the second for each channel, so a
  // swapped pixel or channel cannot go unnoticed.
  const DecodedImage source = picture(3, 2, PixelLayout::Rgb16, [](std::uint32_t x, std::uint32_t y, unsigned c) {
    return (y * 3 + x + 1) / 10.0 + c / 100.0;
  });
  const DecodedImage big = std::move(resample(source, 6, 4, ResampleFilter::Nearest)).value();
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 0; x < 6; ++x) {
      // Doubling both sides turns each source pixel into a 2 × 2 block, so integer division by 2
      // leads back to it.
      for (unsigned c = 0; c < 3; ++c) EXPECT_EQ(get(big, x, y, c), get(source, x / 2, y / 2, c));
    }
  }
  // When reducing, the test does not fix which pixel is picked, only that the value occurs in the
  // source and is not a blend. Exact comparison works because both sides are read from 16-bit
  // integers.
  std::set<double> values;
  for (std::uint32_t x = 0; x < 3; ++x) {
    for (std::uint32_t y = 0; y < 2; ++y) values.insert(get(source, x, y, 0));
  }
  const DecodedImage small = std::move(resample(source, 2, 1, ResampleFilter::Nearest)).value();
  for (std::uint32_t x = 0; x < 2; ++x) EXPECT_TRUE(values.count(get(small, x, 0, 0)));
}

TEST(Resample, TheSameSizeIsACopy) {
  // Alpha varies and is never full here, so weighting the colours by alpha and dividing again
  // could change bytes. The comparison of the raw bytes demands that equal sizes bring no such
  // loss.
  const DecodedImage source = picture(5, 3, PixelLayout::Rgba8, [](std::uint32_t x, std::uint32_t y, unsigned c) {
    return ((x * 7 + y * 13 + c * 29) % 256) / 255.0;
  });
  for (const ResampleFilter filter : FILTERS) {
    const DecodedImage copy = std::move(resample(source, 5, 3, filter)).value();
    EXPECT_EQ(std::memcmp(copy.pixels().data(), source.pixels().data(), source.size_bytes()), 0);
  }
}

TEST(FitWithin, KeepsTheAspectRoundsHalvesAwayAndNeverGivesZero) {
  const struct {
    std::uint32_t w, h, box;
    PixelSize expected;
  } cases[] = {
      {6000, 4000, 2048, {2048, 1365}},
      {4000, 6000, 2048, {1365, 2048}},
      {100, 50, 400, {400, 200}},  // enlarged
      {400, 400, 400, {400, 400}},
      {1, 10000, 400, {1, 400}},  // 0.04 rounds to 0: at least 1
      {10, 5, 3, {3, 2}},         // 1.5 rounds away from zero
      {6000, 4000, 160, {160, 107}},
  };
  for (const auto& c : cases) EXPECT_EQ(fit_within(c.w, c.h, c.box, c.box), c.expected) << c.w << "x" << c.h;
}

}  // namespace
}  // namespace tovrel
