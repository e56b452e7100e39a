// HEIC, HEIF and AVIF pictures: through the FFmpeg plug-in where it gives the picture as the file
// describes it, else through libheif in the limited child. Debian 12's FFmpeg 5.1 opens no HEVC-coded
// HEIF file at all, and of an AVIF it shows only the first coded picture as stored: a rotation, a
// mirror, a grid, alpha or an ICC profile is left out. Without the FFmpeg plug-in the plug-in hint
// stays, as for every HEIF file.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/pixels/decoded_image.h"
#include "core/plugins/ffmpeg_decoder.h"
#include "core/plugins/plugin_state.h"

namespace tovrel {

// libheif has no reduced decode: a quick request gets the whole picture, which the decode memo then
// keeps for the full rendering that follows.
DecodeResult decode_heif_family(const PluginContext& context, Picture& picture, Quick quick,
                                std::uint32_t width_limit);

// Whether FFmpeg decodes the file, so that its probe tells the size as shown; the boxes are read from
// the picture's own opening.
bool heif_goes_to_ffmpeg(const PluginHost& host, Picture& picture);

}  // namespace tovrel
