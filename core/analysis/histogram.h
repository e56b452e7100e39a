// The RGB histogram of a picture, counted on the single view's display file reduced to at most 512
// pixels a side.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "core/analysis/display_pixels.h"
#include "core/base/result.h"

namespace tovrel {

struct PipelineState;

// Red, green and blue; each sums to the number of pixels counted.
using RgbHistogram = std::array<std::array<std::uint32_t, 256>, 3>;

// Counted on the single view's display file, reduced to the box.
inline constexpr std::uint32_t HISTOGRAM_DISPLAY_LONG = 2048;
inline constexpr std::uint32_t HISTOGRAM_BOX = 512;

RgbHistogram count_histogram(const RgbPixels& pixels);

// Errors: those of display preparation, or "无法解码图片: {}".
Result<RgbHistogram> compute_histogram(const std::shared_ptr<PipelineState>& state, const std::filesystem::path& picture);

}  // namespace tovrel
