/*
 * Compares the mean luma of a RAW rendering with that of the preview embedded in the same file and
 * turns the gap into two gamma exponents. calibrate_raw_brightness measures both, records the
 * darkening exponent under the file's key, then brightens the rendering unless the native mode is
 * on. In that mode preview_darkening later looks the exponent up and apply_preview_gamma applies
 * it. A file without a recorded exponent keeps its preview as it is.
 */
#include "core/plugins/raw_brightness.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "core/base/text.h"
#include "core/cache/cache_keys.h"
#include "core/cache/cache_state.h"
#include "core/image/embedded_preview.h"
#include "core/image/image_state.h"
#include "core/pixels/pixel_convert.h"
#include "core/platform/logger.h"
#include "core/platform/path_names.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;

// The preview compared is the smallest of at least this long side, not a full-size one.
constexpr std::uint32_t CALIBRATION_PREVIEW_SIDE = 512;
constexpr std::size_t LUMA_STRIDE = 7;
// The preview's brightness is followed only up to this multiple of the rendering's.
constexpr double MAX_BRIGHTENING = 2.2;
// The reciprocal of the darkening limit below, 11/20 against 20/11, so both directions stop at the
// same strength.
constexpr double MIN_BRIGHTEN_EXPONENT = 0.55;
constexpr double MAX_DARKEN_EXPONENT = 20.0 / 11.0;
// Closer to 1 than this the brightening would not show.
constexpr double NEGLIGIBLE_EXPONENT = 0.995;

fs::path bright_file(const CacheState& cache) { return join_path(cache.root.path(), "bright.json"); }

double luma_of_8bit(const DecodedImage& picture) {
  const unsigned channels = channel_count(picture.layout());
  const bool colour = channels >= 3;
  double sum = 0;
  std::size_t visited = 0;
  const std::uint64_t count = std::uint64_t{picture.width()} * picture.height();
  // The index counts through the whole picture, so the sampled columns shift between rows: at
  // width 10 the first row gives columns 0 and 7, the second column 4. An empty picture skips the
  // loop, and with it the division by the width.
  for (std::uint64_t index = 0; index < count; index += LUMA_STRIDE) {
    const std::uint8_t* pixel =
        picture.row(static_cast<std::uint32_t>(index / picture.width())) + (index % picture.width()) * channels;
    sum += colour ? 0.299 * pixel[0] + 0.587 * pixel[1] + 0.114 * pixel[2] : pixel[0];
    ++visited;
  }
  return visited == 0 ? 0.0 : sum / static_cast<double>(visited);
}

bool has_gamma_layout(PixelLayout layout) {
  return layout == PixelLayout::Gray8 || layout == PixelLayout::Rgb8 || layout == PixelLayout::Rgba8;
}

}  // namespace

std::optional<BrightnessExponents> brightness_exponents(double rendering_luma, double preview_luma) {
  const double b = rendering_luma, e = preview_luma;
  // The ratio test also bounds b: with means of at most 255, b stays below 189, so its logarithm
  // is never zero. The negated form turns away NaN too.
  if (!(b > 1 && e > 0 && e / b >= CALIBRATION_MIN_RATIO)) return std::nullopt;
  const double target = std::min(e, MAX_BRIGHTENING * b);
  // Solves (b / 255)^x = target / 255 for x. With b = 100 and e = 150 the target stays 150, as the
  // cap is 220, and x is about 0.567; darken comes out near 1.764.
  const double brighten = std::clamp(std::log(target / 255) / std::log(b / 255), MIN_BRIGHTEN_EXPONENT, 1.0);
  if (brighten >= NEGLIGIBLE_EXPONENT) return std::nullopt;
  const double darken = std::clamp(std::log(b / 255) / std::log(e / 255), 1.0, MAX_DARKEN_EXPONENT);
  return BrightnessExponents{brighten, darken};
}

double mean_luma(const DecodedImage& picture) {
  if (bytes_per_channel(picture.layout()) == 1) return luma_of_8bit(picture);
  // A failed conversion gives 0, which brightness_exponents rejects on either side, so the
  // calibration then changes nothing.
  const Result<DecodedImage> eight = convert_depth(picture, SampleDepth::Eight);
  return eight ? luma_of_8bit(*eight) : 0.0;
}

bool apply_gamma(DecodedImage& picture, double exponent) {
  if (!has_gamma_layout(picture.layout())) return false;
  return raise_samples(picture, exponent);
}

void RowGamma::apply(std::uint8_t* row, std::uint32_t width, PixelLayout layout) const {
  if (has_gamma_layout(layout)) raise_.raise_row(row, width, layout);
}

void calibrate_raw_brightness(const PluginContext& context, Picture& raw, DecodedImage& rendering) {
  const double b = mean_luma(rendering);
  const Result<ByteSource*> source = raw.source();
  if (!source) return;
  const std::optional<DecodedImage> preview =
      extract_embedded_preview(**source, CALIBRATION_PREVIEW_SIDE, SmallerAllowed::Yes);
  if (!preview) return;
  const double e = mean_luma(*preview);
  const std::optional<BrightnessExponents> exponents = brightness_exponents(b, e);
  if (!exponents) return;
  // Recorded before the mode is looked at, so a decode in the aligned mode also provides the
  // exponent for a later switch to the native one. Without a key only the record is skipped.
  if (const std::optional<std::string>& key = raw.file_key()) {
    context.plugins.bright.record(bright_file(context.cache), *key, exponents->darken);
  }
  if (context.image.BRIGHT_NATIVE.load()) {
    write_log("INFO", "raw",
              fmt::format("亮度口径（原貌）：解码 {:.1f} 不动；预览压暗 gamma {:.3f} 已记录 {}", b, exponents->darken,
                          path_text(raw.path())));
    return;
  }
  if (!apply_gamma(rendering, exponents->brighten)) return;
  write_log("INFO", "raw",
            fmt::format("亮度和预览对齐：解码 {:.1f} → 预览 {:.1f}/255（gamma {:.3f}） {}", b, e, exponents->brighten,
                        path_text(raw.path())));
}

std::optional<double> preview_darkening(const PluginContext& context, const Picture& raw) {
  if (!context.image.BRIGHT_NATIVE.load()) return std::nullopt;
  const std::optional<std::string>& key = raw.file_key();
  if (!key) return std::nullopt;
  const std::optional<double> darken = context.plugins.bright.exponent_for(bright_file(context.cache), *key);
  // An exponent of 1 would change nothing, and the negated test drops NaN as well.
  if (!darken || !(*darken > 1)) return std::nullopt;
  return darken;
}

void apply_preview_gamma(const PluginContext& context, const Picture& raw, DecodedImage& preview) {
  if (const std::optional<double> darken = preview_darkening(context, raw)) (void)apply_gamma(preview, *darken);
}

}  // namespace tovrel
