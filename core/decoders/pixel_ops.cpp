/*
 * Divides colour by alpha in place, with the layout choosing integer or float arithmetic. Nothing
 * marks the image as converted, so a second call would divide partly transparent pixels again.
 */
#include "core/decoders/pixel_ops.h"

#include <algorithm>
#include <cstring>

namespace tovrel {
namespace {

// Alpha is the last channel, so one loop serves both gray and RGB layouts; Max must be the sample
// value that means opaque.
template <typename Sample, std::uint32_t Max>
void unpremultiply_integer(DecodedImage& image) {
  const unsigned channels = channel_count(image.layout());
  const std::size_t count = std::size_t{image.width()} * image.height();
  std::uint8_t* bytes = image.pixels().data();
  for (std::size_t i = 0; i < count; ++i) {
    Sample px[4];
    std::memcpy(px, bytes + i * channels * sizeof(Sample), channels * sizeof(Sample));
    const std::uint32_t alpha = px[channels - 1];
    if (alpha == Max) continue;
    for (unsigned c = 0; c + 1 < channels; ++c) {
      // Adding half of alpha rounds to nearest: in 8 bits, 64 at alpha 128 gives 16384 / 128 =
      // 128. A sample above its alpha would overflow, so 200 at alpha 100 gives 510, capped to
      // 255.
      px[c] = alpha == 0 ? 0
                         : static_cast<Sample>(std::min<std::uint64_t>(
                               Max, (std::uint64_t{px[c]} * Max + alpha / 2) / alpha));
    }
    std::memcpy(bytes + i * channels * sizeof(Sample), px, channels * sizeof(Sample));
  }
}

void unpremultiply_float(DecodedImage& image) {
  const std::size_t count = std::size_t{image.width()} * image.height();
  std::uint8_t* bytes = image.pixels().data();
  for (std::size_t i = 0; i < count; ++i) {
    float px[4];
    std::memcpy(px, bytes + i * sizeof px, sizeof px);
    const float alpha = px[3];
    if (alpha == 1.0f) continue;
    // No cap here, so results above 1 survive. Zero, negative or NaN alpha fails the comparison
    // and clears the colour, while alpha itself is kept.
    for (int c = 0; c < 3; ++c) px[c] = alpha > 0.0f ? px[c] / alpha : 0.0f;
    std::memcpy(bytes + i * sizeof px, px, sizeof px);
  }
}

}  // namespace

void unpremultiply(DecodedImage& image) {
  switch (image.layout()) {
    case PixelLayout::GrayA8:
    case PixelLayout::Rgba8: unpremultiply_integer<std::uint8_t, 255>(image); break;
    case PixelLayout::GrayA16:
    case PixelLayout::Rgba16: unpremultiply_integer<std::uint16_t, 65535>(image); break;
    case PixelLayout::RgbaF32: unpremultiply_float(image); break;
    default: break;
  }
}

}  // namespace tovrel
