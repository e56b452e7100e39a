#include "core/pixels/jpeg_encoder.h"

#include <fmt/format.h>
#include <turbojpeg.h>

#include <memory>
#include <optional>

#include "core/base/owned.h"
#include "core/pixels/pixel_convert.h"
#include "core/pixels/turbojpeg_handle.h"

namespace tovrel {
namespace {

using TurboBuffer = Owned<unsigned char, tjFree>;

// One compressor per thread: thumbnails are encoded by the hundred, and a handle carries the
// encoder's tables and work buffers from one picture to the next.
Result<void*> thread_handle() {
  thread_local TurboJpegHandle handle;
  if (!handle) handle.reset(tjInitCompress());
  if (!handle) return fail(fmt::format("cannot start the JPEG encoder: {}", tjGetErrorStr2(nullptr)));
  return handle.get();
}

// GrayA8 keeps its gray channel only; TurboJPEG has no pixel format with a second gray byte.
Result<DecodedImage> drop_gray_alpha(const DecodedImage& image) {
  TOVREL_TRY(DecodedImage gray, DecodedImage::create(image.width(), image.height(), PixelLayout::Gray8));
  const std::uint8_t* src = image.pixels().data();
  std::uint8_t* dst = gray.pixels().data();
  const std::size_t pixels = std::size_t{image.width()} * image.height();
  for (std::size_t i = 0; i < pixels; ++i) dst[i] = src[2 * i];
  return gray;
}

}  // namespace

Result<JpegBytes> encode_jpeg(const DecodedImage& image, int quality, ChromaSubsampling subsampling) {
  if (quality < 1 || quality > 100) return fail(fmt::format("JPEG quality {} is outside 1 … 100", quality));
  if (image.width() > JPEG_MAX_SIDE || image.height() > JPEG_MAX_SIDE) {
    return fail(fmt::format("{} × {} exceeds the JPEG encoder's limit of {} pixels a side", image.width(),
                            image.height(), JPEG_MAX_SIDE));
  }
  const DecodedImage* source = &image;
  std::optional<DecodedImage> converted;
  if (bytes_per_channel(image.layout()) != 1) {
    TOVREL_TRY(DecodedImage eight, convert_depth(image, SampleDepth::Eight));
    converted.emplace(std::move(eight));
    source = &*converted;
  }
  if (source->layout() == PixelLayout::GrayA8) {
    TOVREL_TRY(DecodedImage gray, drop_gray_alpha(*source));
    converted.emplace(std::move(gray));
    source = &*converted;
  }
  int pixel_format = TJPF_RGB;
  switch (source->layout()) {
    case PixelLayout::Gray8: pixel_format = TJPF_GRAY; break;
    case PixelLayout::Rgba8: pixel_format = TJPF_RGBX; break;
    default: pixel_format = TJPF_RGB; break;
  }
  const int sampling = pixel_format == TJPF_GRAY               ? TJSAMP_GRAY
                       : subsampling == ChromaSubsampling::S444 ? TJSAMP_444
                                                                : TJSAMP_420;
  TOVREL_TRY(void* const handle, thread_handle());
  unsigned char* raw = nullptr;
  unsigned long size = 0;
  const int result = tjCompress2(handle, source->pixels().data(), static_cast<int>(source->width()),
                                 static_cast<int>(source->row_bytes()), static_cast<int>(source->height()),
                                 pixel_format, &raw, &size, sampling, quality, 0);
  const TurboBuffer owned(raw);
  if (result != 0) return fail(tjGetErrorStr2(handle));
  return JpegBytes(raw, raw + size);
}

}  // namespace tovrel
