// The screening figures of one picture, computed from its display file at most 1024 pixels a side:
// mean luma, the shares of clipped highlights and shadows, the variance of the Laplacian of the
// luma (low for a blurred picture) and a 64-bit difference hash (near for near-identical pictures).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "core/analysis/display_pixels.h"
#include "core/base/json_io.h"
#include "core/base/result.h"

namespace tovrel {

struct PipelineState;

struct AnalyzeStats {
  double clip_hi = 0;   // share of pixels with a channel at 250 or more
  double clip_lo = 0;   // share of pixels with every channel at 8 or less
  std::uint64_t hash = 0;
  double luma = 0;
  double sharpness = 0;
};

inline constexpr std::uint32_t METRICS_BOX = 1024;

// "图片太小" when a side is 2 pixels or less.
Result<AnalyzeStats> metrics_of(const RgbPixels& pixels);

// Errors: those of display preparation, "无法解码图片: {}" and "图片太小".
Result<AnalyzeStats> image_metrics(const std::shared_ptr<PipelineState>& state, const std::filesystem::path& picture);

// {"clipHi", "clipLo", "hash" as 16 hex digits, "luma", "sharpness"}.
json stats_json(const AnalyzeStats& stats);

}  // namespace tovrel
