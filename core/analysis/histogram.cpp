#include "core/analysis/histogram.h"

namespace tovrel {

RgbHistogram count_histogram(const RgbPixels& pixels) {
  RgbHistogram counts{};
  for (std::size_t i = 0; i + 2 < pixels.rgb.size(); i += 3) {
    ++counts[0][pixels.rgb[i]];
    ++counts[1][pixels.rgb[i + 1]];
    ++counts[2][pixels.rgb[i + 2]];
  }
  return counts;
}

Result<RgbHistogram> compute_histogram(const std::shared_ptr<PipelineState>& state, const std::filesystem::path& picture) {
  // The single view's own file: a RAW or HEIC picture needs no decode of its own, the counts follow
  // the rendering on screen, and a picture shown as it is (a PNG that fits) is counted without a
  // JPEG copy's blur. Nearest neighbour: a reduction invents no in-between tones.
  TOVREL_TRY(const RgbPixels pixels,
             display_rgb8(state, picture,
                          {.display_long = HISTOGRAM_DISPLAY_LONG, .box = HISTOGRAM_BOX, .filter = ResampleFilter::Nearest}));
  return count_histogram(pixels);
}

}  // namespace tovrel
