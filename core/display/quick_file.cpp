// Quick renderings: a fast, lower-fidelity display file of a RAW, HEIC, HEIF or AVIF picture, shown
// at once while the full rendering is made. Never recorded: once the full file exists, its display
// record answers and quick answers stop.

#include <algorithm>

#include "core/base/text.h"
#include "core/cache/cache_records.h"
#include "core/cache/cache_root.h"
#include "core/cache/cache_write.h"
#include "core/display/display.h"
#include "core/display/display_files.h"
#include "core/display/pipeline_state.h"
#include "core/image/embedded_preview.h"
#include "core/pixels/jpeg_encoder.h"
#include "core/pixels/resample.h"
#include "core/plugins/raw_brightness.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;

// A quick RAW display comes only from an embedded JPEG at least this long: a smaller one would look
// worse than waiting for the rendering.
constexpr std::uint32_t EMBEDDED_QUICK_MIN_LONG_SIDE = 1024;

}  // namespace

std::optional<DisplayImage> lookup_quick_preview(const PipelineState& state, const fs::path& picture,
                                                 std::uint32_t max_long) {
  const std::optional<fs::path> quick = quick_preview_path(state.cache, state.image, picture, max_long);
  if (!quick || !is_whole_cache_picture(*quick)) return std::nullopt;
  const Result<ImageDims> dims = read_image_dims(*quick);
  if (!dims) return std::nullopt;
  touch_file(*quick);
  return DisplayImage{path_text(*quick), dims->width, dims->height, true, true};
}

std::optional<DisplayImage> write_quick_preview(const PipelineState& state, const fs::path& picture,
                                                std::uint32_t max_long, const DecodedImage& image) {
  if (image.width() == 0 || image.height() == 0) return std::nullopt;
  const std::optional<fs::path> quick = quick_preview_path(state.cache, state.image, picture, max_long);
  if (!quick) return std::nullopt;
  std::optional<DecodedImage> reduced;
  if (std::max(image.width(), image.height()) > max_long) {
    // Area averaging: every source pixel lends to the result, and no wider filter is paid for.
    const PixelSize fitted = fit_within(image.width(), image.height(), max_long, max_long);
    auto scaled = resample(image, fitted.width, fitted.height, ResampleFilter::Area);
    if (!scaled) return std::nullopt;
    reduced.emplace(std::move(scaled).value());
  }
  const Result<JpegBytes> jpeg = encode_jpeg(reduced ? *reduced : image, QUICK_JPEG_QUALITY);
  if (!jpeg) return std::nullopt;
  if (!write_cache_file(*quick, temporary_beside(*quick), *jpeg)) return std::nullopt;
  return DisplayImage{path_text(*quick), image.width(), image.height(), true, true};
}

std::optional<DisplayImage> display_from_embedded_preview(PipelineState& state, const fs::path& raw,
                                                          std::uint32_t max_long) {
  if (auto hit = lookup_quick_preview(state, raw, max_long)) return hit;
  std::optional<DecodedImage> preview =
      extract_embedded_preview(raw, EMBEDDED_QUICK_MIN_LONG_SIDE, SmallerAllowed::No);
  if (!preview) return std::nullopt;
  apply_preview_gamma(state.plugin_context(), raw, *preview);
  return write_quick_preview(state, raw, max_long, *preview);
}

}  // namespace tovrel
