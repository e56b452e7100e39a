// Changes of sample depth and tone that keep a picture's channels: for encoders that take fewer layouts
// than the decoders produce, and for gamma steps.
#pragma once

#include <array>
#include <cstdint>

#include "core/base/result.h"
#include "core/pixels/decoded_image.h"

namespace tovrel {

enum class SampleDepth : std::uint8_t { Eight, Sixteen };

// The layout with the same channels at the given depth (RgbaF32 at Sixteen is Rgba16).
PixelLayout layout_with_depth(PixelLayout layout, SampleDepth depth);

// The picture at the given depth, channels unchanged. 16-bit samples become 8-bit by rounding
// v × 255 / 65535; 8-bit become 16-bit by v × 257, so white stays white; float samples are clamped
// to 0 … 1 and scaled to the full range, rounded. Fails only when the picture cannot be allocated.
Result<DecodedImage> convert_depth(const DecodedImage& image, SampleDepth depth);

// Raises every colour sample (never alpha) to `exponent` in place, through a table:
// round(max × (sample / max)^exponent). False, and nothing changed, for float layouts.
bool raise_samples(DecodedImage& image, double exponent);

// raise_samples for 8-bit rows made one at a time (a resize behind a decode): the same values.
class EightBitRaise {
 public:
  explicit EightBitRaise(double exponent);
  // `width` pixels of an 8-bit `layout` in place.
  void raise_row(std::uint8_t* row, std::uint32_t width, PixelLayout layout) const;

 private:
  std::array<std::uint8_t, 256> table_;
};

}  // namespace tovrel
