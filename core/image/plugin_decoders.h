// The two decoders that hand a picture to an external plug-in: the RAW decoder and FFmpeg.
//
// Every caller goes through these two functions; how the plug-ins are found and run lives behind
// them. Until the plug-in runner is built, both answer as on a machine without the plug-in: the
// file's metadata is read, then the missing-plug-in text is the answer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/pixels/decoded_image.h"

namespace tovrel {

enum class HalfSize : bool { No, Yes };
enum class Quick : bool { No, Yes };

// RAW files (is_raw): a full or half-size rendering.
DecodeResult decode_raw_with_plugin(const std::filesystem::path& file, HalfSize half_size);

// HEIC, HEIF and AVIF files: full size, or quick with the width limited to long_side_limit.
DecodeResult decode_with_ffmpeg(const std::filesystem::path& file, Quick quick, std::uint32_t long_side_limit);

// Brings a RAW file's embedded preview (core/embedded_preview.h) to the brightness of the plug-in's
// rendering in the current mode. The exponents come from plug-in decodes; until those run it leaves
// the preview as the camera made it.
void apply_preview_gamma(const std::filesystem::path& raw, DecodedImage& preview);

inline constexpr std::string_view FFMPEG_DECODER_MISSING_TEXT =
    "未找到 HEIC/AVIF 解码插件（plugin/ffmpeg/ffmpeg），请重新安装程序";

}  // namespace tovrel
