// PNG (ISO/IEC 15948, W3C PNG second edition) through libspng: the encoder of display and view
// files of pictures with an alpha channel.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/result.h"
#include "core/pixels/decoded_image.h"

namespace tovrel {

using PngBytes = std::vector<std::uint8_t>;

// Encodes the picture in its own layout: gray, gray with alpha, RGB or RGBA at 8 or 16 bits.
// Float pictures, which PNG cannot hold, become 16-bit. The error is the encoder's detail.
Result<PngBytes> encode_png(const DecodedImage& image);

}  // namespace tovrel
