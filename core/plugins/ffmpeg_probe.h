// A HEIC, HEIF or AVIF picture's size from FFmpeg's description of the file, without decoding it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/plugins/plugin_host.h"

namespace tovrel {

inline constexpr std::uint64_t FFMPEG_PROBE_TIMEOUT_SECONDS = 30;

struct ProbedSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const ProbedSize&, const ProbedSize&) = default;
};

// The size as shown (a quarter turn swaps the sides); none when FFmpeg is missing, fails to run or
// names no size. Takes no convert slot.
std::optional<ProbedSize> ffmpeg_probe(PluginHost& host, const std::filesystem::path& file);

// The size in FFmpeg's standard error: the first "WxH" of two decimal numbers of at least 16 each,
// sides swapped when a "rotation of" line names an angle within a degree of 90 or 270.
std::optional<ProbedSize> parse_ffmpeg_probe(std::string_view stderr_text);

}  // namespace tovrel
