// Turning any supported picture file into pixels, the plug-in roads included: RAW files through the
// RAW plug-in, HEIC/HEIF/AVIF through FFmpeg, everything else in process (core/image/image_loader.h).
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/cache/picture.h"
#include "core/decoders/decoder.h"
#include "core/pixels/decoded_image.h"
#include "core/plugins/plugin_state.h"

namespace tovrel {

// The whole picture, upright. `wanted_long_side` lets an in-process decoder that reduces while
// decoding stop early; the plug-ins always render at full size here.
// The picture's own source is decoded in process.
DecodeResult decode_image_with_plugins(const PluginContext& context, Picture& picture,
                                       std::uint32_t wanted_long_side = FULL_SIZE);

}  // namespace tovrel
