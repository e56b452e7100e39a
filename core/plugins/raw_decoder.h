// Camera RAW files through the RAW plug-in (dcraw_emu), which writes a TIFF that is read back.
// Every rendering is followed by the brightness calibration; full renderings are serialised per
// file, remembered in the decode memo and record the picture's size.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/cache/picture.h"
#include "core/pixels/decoded_image.h"
#include "core/plugins/plugin_state.h"

namespace tovrel {

enum class HalfSize : bool { No, Yes };

inline constexpr std::uint64_t RAW_DECODE_TIMEOUT_SECONDS = 180;
inline constexpr std::string_view RAW_PLUGIN_NAME = "RAW 解码插件";

// A full or half-size rendering. A request for the unchanged file of the memo's full decode, in
// the same brightness mode, is answered from the memo (a half-size one with the full picture).
// The picture's own source serves the baseline exposure and the calibration.
DecodeResult decode_raw_with_plugin(const PluginContext& context, Picture& picture, HalfSize half_size);

// The "-b" multiplier for a BaselineExposure in stops: 2^x with x clamped to ±6, four decimals;
// none for no value, zero or a value that is not finite.
std::optional<std::string> brightness_argument(std::optional<double> baseline_exposure);

// The plug-in's arguments: quality 3, camera white balance, no automatic brightening, sRGB, TIFF
// to `output`, then half size and brightness when asked, and last the input.
std::vector<std::string> raw_plugin_arguments(const std::string& output, HalfSize half_size,
                                              const std::optional<std::string>& brightness, const std::string& input);

}  // namespace tovrel
