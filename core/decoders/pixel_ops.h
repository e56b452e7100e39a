// Small pixel conversions shared by several decoders.
#pragma once

#include "core/pixels/decoded_image.h"

namespace tovrel {

// Premultiplied to straight alpha, in place, for every layout with alpha: each colour sample becomes
// sample × max / alpha rounded to nearest and capped at max; a fully transparent pixel becomes all zero.
// Layouts without alpha are left as they are.
void unpremultiply(DecodedImage& image);

}  // namespace tovrel
