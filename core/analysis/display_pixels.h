// The pixels the histogram and the screening metrics count: the picture's prepared display file,
// decoded at about the size they need, fitted into a square box and turned into 8-bit RGB.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/base/result.h"
#include "core/pixels/decoded_image.h"
#include "core/pixels/resample.h"

namespace tovrel {

struct PipelineState;

struct RgbPixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgb;  // width × height × 3, rows top to bottom
};

// Any layout to 8-bit RGB: gray is repeated into the three channels, alpha is dropped.
Result<RgbPixels> rgb8_of(const DecodedImage& image);

// The image fitted into box × box with the filter when a side exceeds the box, else as it is, in RGB.
Result<RgbPixels> fitted_rgb8(const DecodedImage& image, std::uint32_t box, ResampleFilter filter);

// Which display file is read and how small it is counted.
struct DisplayPixelsRequest {
  std::uint32_t display_long;  // the display size whose file is read: one the page has prepared already
  std::uint32_t box;           // the counted picture fits box × box
  ResampleFilter filter;
};

// The picture's display file of the request's size (quick renderings accepted, nothing started in
// the background), decoded and fitted into the box. Errors: the preparation's own, or "无法解码图片: {}".
Result<RgbPixels> display_rgb8(const std::shared_ptr<PipelineState>& state, const std::filesystem::path& picture,
                               const DisplayPixelsRequest& request);

}  // namespace tovrel
