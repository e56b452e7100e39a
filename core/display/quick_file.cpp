// Quick renderings: a fast, lower-fidelity display file of a RAW, HEIC, HEIF or AVIF picture, shown
// at once while the full rendering is made. Never recorded: once the full file exists, its display
// record answers and quick answers stop.

#include <algorithm>

#include "core/base/text.h"
#include "core/cache/cache_records.h"
#include "core/cache/cache_root.h"
#include "core/cache/cache_write.h"
#include "core/cache/picture.h"
#include "core/decoders/decoder.h"
#include "core/display/display.h"
#include "core/display/display_files.h"
#include "core/display/pipeline_state.h"
#include "core/display/preview_behind_decode.h"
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

// The size of the quick file of a `decoded` picture that stands for `shown` (larger when the decoder
// reduced it): `shown` fitted into max_long × max_long, or the decoded size when `shown` fits.
PixelSize quick_size(PixelSize decoded, PixelSize shown, std::uint32_t max_long) {
  if (std::max(shown.width, shown.height) <= max_long) return decoded;
  return fit_within(shown.width, shown.height, max_long, max_long);
}

// `image` brought to its quick size by area averaging; none when it has that size already. Every
// source pixel lends to the result, and no wider filter is paid for.
Result<std::optional<DecodedImage>> fit_for_quick(const DecodedImage& image, PixelSize shown, std::uint32_t max_long) {
  const PixelSize fitted = quick_size(PixelSize{image.width(), image.height()}, shown, max_long);
  if (fitted == PixelSize{image.width(), image.height()}) return std::optional<DecodedImage>{};
  TOVREL_TRY(DecodedImage scaled, resample(image, fitted.width, fitted.height, ResampleFilter::Area));
  return std::optional<DecodedImage>{std::move(scaled)};
}

// Writes the encoded quick file at `quick`, answering the size of the picture it stands for.
std::optional<DisplayImage> store_quick_bytes(const fs::path& quick, const JpegBytes& jpeg, PixelSize shown) {
  if (!write_cache_file(quick, temporary_beside(quick), jpeg)) return std::nullopt;
  return DisplayImage{path_text(quick), shown.width, shown.height, true, true};
}

// Encodes the fitted picture into the quick file at `quick`.
std::optional<DisplayImage> store_quick_file(const fs::path& quick, const DecodedImage& fitted, PixelSize shown) {
  const Result<JpegBytes> jpeg = encode_jpeg(fitted, QUICK_JPEG_QUALITY);
  if (!jpeg) return std::nullopt;
  return store_quick_bytes(quick, *jpeg, shown);
}

// What the quick road makes of one embedded preview: the file's answer, or none when no file could
// be made of a preview that decoded.
using QuickAnswer = std::optional<DisplayImage>;

// The whole-picture road to the quick file at `quick`: the preview decoded and turned upright, then
// fitted, darkened and encoded.
// None when the stream does not decode.
std::optional<QuickAnswer> quick_from_whole_preview(const fs::path& quick, std::uint32_t max_long,
                                                    const PreviewStream& stream, std::optional<double> darken) {
  std::optional<ReducedPreview> preview = decode_preview_stream(stream, max_long);
  if (!preview) return std::nullopt;
  Result<std::optional<DecodedImage>> reduced = fit_for_quick(preview->pixels, preview->size, max_long);
  if (!reduced) return QuickAnswer{};
  DecodedImage& fitted = *reduced ? **reduced : preview->pixels;
  if (darken) (void)apply_gamma(fitted, *darken);
  return store_quick_file(quick, fitted, preview->size);
}

// The same file made behind the decode of a preview whose orientation turns nothing, through a
// decoder that tells its rows (JPEG, whose gray and RGB the row encoder takes): rows fitted as
// fit_for_quick fits them (copied where it leaves the picture as it is), darkened once fitted.
std::optional<QuickAnswer> quick_behind_decode(PipelineState& state, const Picture& raw, const fs::path& quick,
                                               std::uint32_t max_long, const PreviewStream& stream,
                                               std::optional<double> darken, const RasterDecoder& decoder) {
  const PixelSize shown = stream.size;
  // Served while it is written, until it is in the cache.
  const std::unique_ptr<DisplayStreams::Writing> writing =
      state.display_streams.open(raw.path().native(), path_text(quick));
  const BehindDecodePlan plan{
      .fitted = [shown, max_long](PixelSize decoded) { return quick_size(decoded, shown, max_long); },
      .filter = ResampleFilter::Area,
      .quality = QUICK_JPEG_QUALITY,
      .row_change = darken ? RowChange([gamma = RowGamma(*darken)](std::uint8_t* row, std::uint32_t width,
                                                                    PixelLayout layout) { gamma.apply(row, width, layout); })
                           : RowChange{},
      .published = &writing->bytes(),
  };
  const BehindDecodeOutcome outcome = encode_behind_decode(
      [&](DecodeProgress& progress) {
        ByteSource source = ByteSource::from_memory(stream.bytes);
        return decoder.decode_with_progress(source, max_long, progress);
      },
      plan);
  if (!outcome.decoded) return std::nullopt;
  if (!outcome.encoded) return QuickAnswer{};
  writing->complete();
  return store_quick_bytes(quick, *outcome.encoded, shown);
}

std::optional<QuickAnswer> quick_from_preview(PipelineState& state, const Picture& raw, std::uint32_t max_long,
                                              const PreviewStream& stream, std::optional<double> darken) {
  // A picture with no quick file's place gets none, whatever its preview.
  const std::optional<fs::path> quick = quick_preview_path(state.cache, state.image, raw, max_long);
  if (!quick) return QuickAnswer{};
  const RasterDecoder* decoder = preview_decoder(stream.bytes);
  const bool turns = stream.orientation >= 2 && stream.orientation <= 8;
  if (turns || decoder == nullptr || decoder->decode_with_progress == nullptr) {
    return quick_from_whole_preview(*quick, max_long, stream, darken);
  }
  return quick_behind_decode(state, raw, *quick, max_long, stream, darken, *decoder);
}

}  // namespace

std::optional<DisplayImage> write_quick_preview(const PipelineState& state, const Picture& picture,
                                                std::uint32_t max_long, const DecodedImage& image) {
  if (image.width() == 0 || image.height() == 0) return std::nullopt;
  const std::optional<fs::path> quick = quick_preview_path(state.cache, state.image, picture, max_long);
  if (!quick) return std::nullopt;
  const PixelSize shown{image.width(), image.height()};
  Result<std::optional<DecodedImage>> reduced = fit_for_quick(image, shown, max_long);
  if (!reduced) return std::nullopt;
  return store_quick_file(*quick, *reduced ? **reduced : image, shown);
}

std::optional<DisplayImage> display_from_embedded_preview(PipelineState& state, Picture& raw, std::uint32_t max_long) {
  if (auto hit = lookup_quick_preview(state, raw, max_long)) return hit;
  const Result<ByteSource*> source = raw.source();
  if (!source) return std::nullopt;
  const std::optional<double> darken = preview_darkening(state.plugin_context(), raw);
  // Decoded no larger than the display needs (a camera's preview is often as large as the picture),
  // and darkened only once reduced, so the gamma touches the display's pixels alone. Unlike a
  // picture's preview file, never reduced below the display size: the quick file is not enlarged.
  // A preview that need not be turned is fitted, darkened and encoded behind its decode.
  QuickAnswer answer;
  read_preview_streams(**source, EMBEDDED_QUICK_MIN_LONG_SIDE, SmallerAllowed::No, [&](const PreviewStream& stream) {
    std::optional<QuickAnswer> made = quick_from_preview(state, raw, max_long, stream, darken);
    if (!made) return false;
    answer = std::move(*made);
    return true;
  });
  raw.release_bytes();
  return answer;
}

}  // namespace tovrel
