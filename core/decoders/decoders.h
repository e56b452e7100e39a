// The decoders registered in the table of decoder.h.
#pragma once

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

}  // namespace tovrel
