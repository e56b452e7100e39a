// The decoders registered in the table of decoder.h, and the few extra entry points some of them offer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/decoders/decoder.h"

namespace tovrel {

extern const RasterDecoder JPEG_DECODER;
extern const RasterDecoder PNG_DECODER;
extern const RasterDecoder GIF_DECODER;
extern const RasterDecoder WEBP_DECODER;
extern const RasterDecoder TIFF_DECODER;
extern const RasterDecoder BMP_DECODER;
extern const RasterDecoder ICO_DECODER;
extern const RasterDecoder JXL_DECODER;

// A JPEG reduced inside the decoder's inverse DCT to the first of 1/8, 2/8, 4/8 whose width or height
// reaches `wanted`. Nothing when the stream is not 8-bit gray or colour, when no reduction applies, or
// on any failure: the caller then decodes at full size.
std::optional<DecodedImage> jpeg_decode_scaled(std::span<const std::uint8_t> data, std::uint32_t wanted);

}  // namespace tovrel
