// HEIC, HEIF and AVIF pictures through the FFmpeg plug-in, which converts them into a BMP that is
// read back, at full size or, for quick displays and thumbnails, reduced while converting.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/cache/picture.h"
#include "core/pixels/decoded_image.h"
#include "core/plugins/plugin_state.h"

namespace tovrel {

enum class Quick : bool { No, Yes };

inline constexpr std::uint64_t FFMPEG_DECODE_TIMEOUT_SECONDS = 90;
inline constexpr std::string_view FFMPEG_DECODER_MISSING_TEXT =
    "未找到 HEIC/AVIF 解码插件（plugin/ffmpeg/ffmpeg），请重新安装程序";

// Full size (answered from the decode memo when the file is unchanged), or quick with the width
// limited to `width_limit` (never enlarged, the height following, even).
DecodeResult decode_with_ffmpeg(const PluginContext& context, const Picture& picture, Quick quick,
                                std::uint32_t width_limit);

// "-loglevel error -i INPUT [-vf scale='min(N,iw)':-2] OUTPUT".
std::vector<std::string> ffmpeg_decode_arguments(const std::string& input, Quick quick, std::uint32_t width_limit,
                                                 const std::string& output);

// The "（… 格式）" label of the error text, by the file's extension.
std::string_view ffmpeg_format_label(const std::filesystem::path& file);

}  // namespace tovrel
