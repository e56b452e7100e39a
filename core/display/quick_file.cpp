// Quick renderings: a fast, lower-fidelity display file of a RAW, HEIC, HEIF or AVIF picture, shown
// at once while the full rendering is made. Never recorded: once the full file exists, its display
// record answers and quick answers stop.

#include <algorithm>

#include "core/base/text.h"
#include "core/cache/cache_records.h"
#include "core/cache/cache_root.h"
#include "core/cache/cache_write.h"
#include "core/cache/picture.h"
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

std::optional<DisplayImage> lookup_quick_preview(const PipelineState& state, const Picture& picture,
                                                 std::uint32_t max_long) {
  const std::optional<fs::path> quick = quick_preview_path(state.cache, state.image, picture, max_long);
  if (!quick || !is_whole_cache_picture(*quick)) return std::nullopt;
  const Result<ImageDims> dims = read_image_dims(*quick);
  if (!dims) return std::nullopt;
  touch_file(*quick);
  return DisplayImage{path_text(*quick), dims->width, dims->height, true, true};
}

namespace {

// `image` fitted into max_long × max_long by area averaging, sized as `shown` would fit (the picture
// it stands for may be larger than `image` when the decoder reduced it); none when it fits as it is.
// Every source pixel lends to the result, and no wider filter is paid for.
Result<std::optional<DecodedImage>> fit_for_quick(const DecodedImage& image, PixelSize shown, std::uint32_t max_long) {
  if (std::max(shown.width, shown.height) <= max_long) return std::optional<DecodedImage>{};
  const PixelSize fitted = fit_within(shown.width, shown.height, max_long, max_long);
  if (fitted == PixelSize{image.width(), image.height()}) return std::optional<DecodedImage>{};
  TOVREL_TRY(DecodedImage scaled, resample(image, fitted.width, fitted.height, ResampleFilter::Area));
  return std::optional<DecodedImage>{std::move(scaled)};
}

// Encodes the fitted picture into the quick file, answering the size of the picture it stands for.
std::optional<DisplayImage> store_quick_file(const PipelineState& state, const Picture& picture,
                                             std::uint32_t max_long, const DecodedImage& fitted, PixelSize shown) {
  const std::optional<fs::path> quick = quick_preview_path(state.cache, state.image, picture, max_long);
  if (!quick) return std::nullopt;
  const Result<JpegBytes> jpeg = encode_jpeg(fitted, QUICK_JPEG_QUALITY);
  if (!jpeg) return std::nullopt;
  if (!write_cache_file(*quick, temporary_beside(*quick), *jpeg)) return std::nullopt;
  return DisplayImage{path_text(*quick), shown.width, shown.height, true, true};
}

}  // namespace

std::optional<DisplayImage> write_quick_preview(const PipelineState& state, const Picture& picture,
                                                std::uint32_t max_long, const DecodedImage& image) {
  if (image.width() == 0 || image.height() == 0) return std::nullopt;
  const PixelSize shown{image.width(), image.height()};
  Result<std::optional<DecodedImage>> reduced = fit_for_quick(image, shown, max_long);
  if (!reduced) return std::nullopt;
  return store_quick_file(state, picture, max_long, *reduced ? **reduced : image, shown);
}

std::optional<DisplayImage> display_from_embedded_preview(PipelineState& state, Picture& raw, std::uint32_t max_long) {
  if (auto hit = lookup_quick_preview(state, raw, max_long)) return hit;
  const Result<ByteSource*> source = raw.source();
  if (!source) return std::nullopt;
  // Decoded no larger than the display needs (a camera's preview is often as large as the picture),
  // and darkened only once reduced, so the gamma touches the display's pixels alone. Unlike a
  // picture's preview file, never reduced below the display size: the quick file is not enlarged.
  std::optional<ReducedPreview> preview =
      extract_reduced_preview(**source, EMBEDDED_QUICK_MIN_LONG_SIDE, SmallerAllowed::No, max_long);
  if (!preview) return std::nullopt;
  raw.release_bytes();
  Result<std::optional<DecodedImage>> reduced = fit_for_quick(preview->pixels, preview->size, max_long);
  if (!reduced) return std::nullopt;
  DecodedImage& fitted = *reduced ? **reduced : preview->pixels;
  apply_preview_gamma(state.plugin_context(), raw, fitted);
  return store_quick_file(state, raw, max_long, fitted, preview->size);
}

}  // namespace tovrel
