// Our own resampler, the hot path of display files and thumbnails: separable, one row at a time,
// with buffers allocated once per call and nothing per pixel.
#pragma once

#include <cstdint>

#include "core/base/result.h"
#include "core/pixels/decoded_image.h"

namespace tovrel {

enum class ResampleFilter : std::uint8_t {
  // Bilinear whose support widens with the reduction (a reduction by k averages over k source
  // pixels to each side), so strong reductions are anti-aliased instead of skipping pixels.
  Triangle,
  // Each result pixel is the mean of the source area it covers, partial pixels weighted by their share.
  Area,
  // The source pixel under each result pixel's centre; pixel values are copied, never mixed.
  Nearest,
};

// The picture at width × height in the same layout. 8-bit pictures without alpha are filtered in
// fixed point; the others in float, with colour weighted by alpha so that transparent pixels lend
// no colour to their neighbours. Fails only for a zero size or a result beyond MAX_PIXEL_BYTES.
Result<DecodedImage> resample(const DecodedImage& source, std::uint32_t width, std::uint32_t height,
                              ResampleFilter filter);

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PixelSize&) const = default;
};

// The size that fits a picture into a box keeping its aspect: ratio = min(box_w / w, box_h / h) in
// double precision, each side rounded to the nearest integer (halves away from zero), at least 1.
// Small pictures are enlarged.
PixelSize fit_within(std::uint32_t width, std::uint32_t height, std::uint32_t box_width, std::uint32_t box_height);

}  // namespace tovrel
