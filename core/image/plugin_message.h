// The text shown in place of a picture whose decoder plug-in is not installed.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/pixels/image_formats.h"

namespace tovrel {

// Whether each decoder plug-in can be found right now. The plug-in lookup hands its probes to the
// image state at start-up (ImageState::plugin_probes); a probe left empty counts that plug-in as
// missing, so a RAW or HEIC file shows the install hint instead of failing somewhere deeper.
struct PluginProbes {
  std::function<bool()> raw_decoder_present;
  std::function<bool()> ffmpeg_present;
};

// The hint for a RAW file without the RAW plug-in, or a HEIC/HEIF/AVIF file without FFmpeg; none
// for every other file. RAW extensions that FFmpeg could also read count as RAW only.
std::optional<std::string> plugin_missing_message(const std::filesystem::path& file, const PluginProbes& probes);
std::optional<std::string> plugin_missing_message(PictureKind kind, const PluginProbes& probes);

// Each hint names the plug-in folder that is missing, as the HEIC one does.
inline constexpr std::string_view RAW_PLUGIN_MISSING_TEXT =
    "未安装 RAW 解码插件（plugin/raw_plugin）。\n\n请打开「设置 → 插件 → RAW 解码插件」，\n把插件放入插件目录后重试。";
inline constexpr std::string_view FFMPEG_PLUGIN_MISSING_TEXT =
    "HEIC/AVIF 解码插件缺失（plugin/ffmpeg）。\n\n请重新安装程序恢复。";

}  // namespace tovrel
