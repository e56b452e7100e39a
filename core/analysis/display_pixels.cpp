#include "core/analysis/display_pixels.h"

#include <fmt/format.h>

#include "core/cache/picture.h"
#include "core/display/display.h"
#include "core/image/image_loader.h"
#include "core/pixels/pixel_convert.h"

namespace tovrel {

Result<RgbPixels> rgb8_of(const DecodedImage& image) {
  std::optional<DecodedImage> converted;
  if (bytes_per_channel(image.layout()) != 1) {
    TOVREL_TRY(DecodedImage eight, convert_depth(image, SampleDepth::Eight));
    converted.emplace(std::move(eight));
  }
  const DecodedImage& source = converted ? *converted : image;
  const unsigned channels = channel_count(source.layout());
  RgbPixels out{source.width(), source.height(), {}};
  out.rgb.resize(std::size_t{out.width} * out.height * 3);
  std::uint8_t* to = out.rgb.data();
  for (std::uint32_t y = 0; y < source.height(); ++y) {
    const std::uint8_t* from = source.row(y);
    for (std::uint32_t x = 0; x < source.width(); ++x, from += channels, to += 3) {
      if (channels <= 2) {
        to[0] = to[1] = to[2] = from[0];
      } else {
        to[0] = from[0];
        to[1] = from[1];
        to[2] = from[2];
      }
    }
  }
  return out;
}

Result<RgbPixels> fitted_rgb8(const DecodedImage& image, std::uint32_t box, ResampleFilter filter) {
  if (image.width() <= box && image.height() <= box) return rgb8_of(image);
  const PixelSize fitted = fit_within(image.width(), image.height(), box, box);
  TOVREL_TRY(const DecodedImage smaller, resample(image, fitted.width, fitted.height, filter));
  return rgb8_of(smaller);
}

namespace {

// The display file's pixels; a picture shown as it is is decoded from the opening display preparation
// made of it.
DecodeResult decode_shown(Picture& picture, const DisplayImage& shown, std::uint32_t box) {
  if (shown.file != picture.path().native()) return decode_image(shown.file, box);
  const Result<ByteSource*> source = picture.source();
  if (!source) return fail("打开图片失败: " + source.error());
  return decode_image(**source, picture.path(), box);
}

}  // namespace

Result<RgbPixels> display_rgb8(const std::shared_ptr<PipelineState>& state, const std::filesystem::path& path,
                               const DisplayPixelsRequest& request) {
  Picture picture = Picture::at(path);
  TOVREL_TRY(const DisplayImage shown,
             prepare_display(*state, picture, request.display_long,
                             {.allow_background_full = false, .quick = true, .refine_in_background = false}));
  // A decoder that reduces while decoding (JPEG) stops at the smallest step that still covers the box.
  // The file is turned upright by its EXIF orientation: a preview is written upright, so a picture
  // shown as it is must be too, or its small and large copies would differ in their figures.
  const DecodeResult decoded = decode_shown(picture, shown, request.box);
  if (!decoded) return fail(fmt::format("无法解码图片: {}", decoded.error()));
  return fitted_rgb8(**decoded, request.box, request.filter);
}

}  // namespace tovrel
