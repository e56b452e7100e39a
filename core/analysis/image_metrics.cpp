/*
 * Turns RGB pixels into five screening figures. One pass over the interleaved bytes builds a luma
 * plane, sums it and counts clipped pixels; the difference hash and the Laplacian variance then
 * read that plane. The size check ahead of the pass is what lets both helpers index and divide
 * without checks of their own. The entry point taking a path only fetches display pixels and hands
 * them on, so the figures describe the scaled picture.
 */
#include "core/analysis/image_metrics.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace tovrel {
namespace {

constexpr std::uint8_t CLIP_HIGH = 250;
constexpr std::uint8_t CLIP_LOW = 9;

// The Laplacian's variance over the interior pixels; flat areas give 0, sharp edges large values.
double laplacian_variance(const std::vector<double>& luma, std::size_t width, std::size_t height) {
  double s1 = 0, s2 = 0;
  for (std::size_t y = 1; y + 1 < height; ++y) {
    const double* above = &luma[(y - 1) * width];
    const double* row = &luma[y * width];
    const double* below = &luma[(y + 1) * width];
    for (std::size_t x = 1; x + 1 < width; ++x) {
      // A lone pixel of 10 on a 0 background gives 40 here and -10 at each of its four direct
      // neighbours.
      const double l = 4 * row[x] - row[x - 1] - row[x + 1] - above[x] - below[x];
      s1 += l;
      s2 += l * l;
    }
  }
  // The subtractions are unsigned and would wrap for a side below 2; metrics_of rejects such sizes
  // first.
  const double n = static_cast<double>(std::max<std::size_t>((width - 2) * (height - 2), 1));
  const double mean = s1 / n;
  // Rounding can push the difference slightly below zero when the variance is near 0.
  return std::max(s2 / n - mean * mean, 0.0);
}

// A difference hash: an 8 × 9 grid of block means, one bit per horizontal neighbour pair telling
// whether the left block is the brighter. Pictures that differ little differ in few bits.
std::uint64_t difference_hash(const std::vector<double>& luma, std::size_t width, std::size_t height) {
  const auto span_of = [](std::size_t length, std::size_t parts, std::size_t i) {
    const std::size_t from = length * i / parts;
    // Each span holds at least one pixel, so short sides share some: with length 5 and 9 parts,
    // spans 0 and 1 are both [0, 1).
    return std::pair{from, std::min(length, std::max(length * (i + 1) / parts, from + 1))};
  };
  double means[8][9] = {};
  for (std::size_t r = 0; r < 8; ++r) {
    const auto [top, bottom] = span_of(height, 8, r);
    for (std::size_t c = 0; c < 9; ++c) {
      const auto [left, right] = span_of(width, 9, c);
      double sum = 0;
      std::size_t count = 0;
      for (std::size_t y = top; y < bottom; ++y) {
        for (std::size_t x = left; x < right; ++x, ++count) sum += luma[y * width + x];
      }
      means[r][c] = count ? sum / static_cast<double>(count) : 0;
    }
  }
  std::uint64_t hash = 0;
  for (std::size_t r = 0; r < 8; ++r) {
    for (std::size_t c = 0; c < 8; ++c) {
      // Equal means leave the bit clear, so a flat picture hashes to 0. Row 2, column 3 sets bit
      // 19.
      if (means[r][c] > means[r][c + 1]) hash |= std::uint64_t{1} << (r * 8 + c);
    }
  }
  return hash;
}

}  // namespace

Result<AnalyzeStats> metrics_of(const RgbPixels& pixels) {
  const std::size_t width = pixels.width, height = pixels.height;
  if (width <= 2 || height <= 2) return fail("图片太小");
  const std::size_t count = width * height;
  std::vector<double> luma(count);
  double sum = 0;
  std::size_t high = 0, low = 0;
  const std::uint8_t* p = pixels.rgb.data();
  for (std::size_t i = 0; i < count; ++i, p += 3) {
    const double y = (0.299 * p[0] + 0.587 * p[1]) + 0.114 * p[2];
    luma[i] = y;
    sum += y;
    // One channel suffices here while the shadow test needs all three, so pure red (255, 0, 0)
    // counts as high only.
    if (p[0] >= CLIP_HIGH || p[1] >= CLIP_HIGH || p[2] >= CLIP_HIGH) ++high;
    if (p[0] < CLIP_LOW && p[1] < CLIP_LOW && p[2] < CLIP_LOW) ++low;
  }
  const double n = static_cast<double>(count);
  return AnalyzeStats{.clip_hi = static_cast<double>(high) / n,
                      .clip_lo = static_cast<double>(low) / n,
                      .hash = difference_hash(luma, width, height),
                      .luma = sum / n,
                      .sharpness = laplacian_variance(luma, width, height)};
}

Result<AnalyzeStats> image_metrics(const std::shared_ptr<PipelineState>& state, const std::filesystem::path& picture) {
  TOVREL_TRY(const RgbPixels pixels, display_rgb8(state, picture,
                          {.display_long = METRICS_BOX, .box = METRICS_BOX, .filter = ResampleFilter::Triangle}));
  return metrics_of(pixels);
}

json stats_json(const AnalyzeStats& stats) {
  // The hash goes out as text because readers holding JSON numbers as doubles lose exactness above
  // 2^53.
  return {{"clipHi", stats.clip_hi},
          {"clipLo", stats.clip_lo},
          {"hash", fmt::format("{:016x}", stats.hash)},
          {"luma", stats.luma},
          {"sharpness", stats.sharpness}};
}

}  // namespace tovrel
