// The brightness calibration of RAW renderings. The RAW plug-in renders without automatic
// brightening, so its pictures often look darker than the JPEG the camera embedded. After every
// plug-in decode the two brightnesses are compared: in the aligned mode the rendering is brightened
// towards the preview; in the native mode the rendering stays and the exponent that darkens the
// embedded preview to it is recorded (bright.json), so thumbnails and quick displays match it.
#pragma once

#include <filesystem>
#include <optional>

#include "core/cache/picture.h"
#include "core/pixels/decoded_image.h"
#include "core/pixels/pixel_convert.h"
#include "core/plugins/plugin_state.h"

namespace tovrel {

// The calibration acts only when the preview is at least this much brighter than the rendering.
inline constexpr double CALIBRATION_MIN_RATIO = 1.35;

// The two exponents of one comparison: `brighten` (0.55 … 1) lifts the rendering towards the
// preview, `darken` (1 … 20/11) lowers the preview to the rendering.
struct BrightnessExponents {
  double brighten = 1.0;
  double darken = 1.0;
};

// From the mean lumas of the rendering and of the embedded preview; none when they are close
// enough to leave alone.
std::optional<BrightnessExponents> brightness_exponents(double rendering_luma, double preview_luma);

// Mean luma (0 … 255, BT.601 weights on 8-bit values) over every seventh pixel in storage order.
double mean_luma(const DecodedImage& picture);

// Maps every colour sample through (i / 255)^exponent; alpha stays. False, and nothing changed,
// for layouts other than 8-bit gray, RGB and RGBA.
bool apply_gamma(DecodedImage& picture, double exponent);

// apply_gamma for rows made one at a time (a resize behind a decode): the same values.
class RowGamma {
 public:
  explicit RowGamma(double exponent) : raise_(exponent) {}
  // Nothing changed where apply_gamma would leave the layout alone.
  void apply(std::uint8_t* row, std::uint32_t width, PixelLayout layout) const;

 private:
  EightBitRaise raise_;
};

// After a plug-in decode of `raw`: brightens `rendering` (aligned mode) or records the exponent for
// its embedded preview (native mode). Nothing happens without an embedded preview.
// The embedded preview is read from the picture's own source.
void calibrate_raw_brightness(const PluginContext& context, Picture& raw, DecodedImage& rendering);

// Darkens an embedded preview of `raw` to the plug-in's rendering in the native mode; nothing in
// the aligned mode or when no exponent was recorded.
void apply_preview_gamma(const PluginContext& context, const Picture& raw, DecodedImage& preview);

// The exponent apply_preview_gamma darkens a preview of `raw` by; none where it leaves it alone.
std::optional<double> preview_darkening(const PluginContext& context, const Picture& raw);

}  // namespace tovrel
