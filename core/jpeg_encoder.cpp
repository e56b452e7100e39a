/*
 * Compresses an 8-bit picture into a JPEG in memory with TurboJPEG. encode_jpeg checks quality and
 * size, maps the pixel layout to a TurboJPEG format, making a gray copy where the layout pairs
 * gray with alpha, and compresses with a handle that belongs to the calling thread. Calls on
 * different threads therefore share no encoder state. Failures come back as an error text in the
 * Result.
 */
#include "core/jpeg_encoder.h"

#include <fmt/format.h>
#include <turbojpeg.h>

#include <limits>
#include <memory>
#include <optional>

namespace tovrel {
namespace {

struct HandleCloser {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

struct BufferFree {
  void operator()(unsigned char* bytes) const { tjFree(bytes); }
};
using TurboBuffer = std::unique_ptr<unsigned char, BufferFree>;

// One compressor per thread: thumbnails are encoded by the hundred, and a handle carries the
// encoder's tables and work buffers from one picture to the next.
Result<void*> thread_handle() {
  thread_local Handle handle;
  // A failed start leaves the handle null, so the next call on this thread tries again.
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
  // Source pixels are two bytes, gray first, so pixel 3 is read from byte 6. Both pictures are
  // walked as one run, which relies on rows without padding.
  for (std::size_t i = 0; i < pixels; ++i) dst[i] = src[2 * i];
  return gray;
}

}  // namespace

Result<JpegBytes> encode_jpeg(const DecodedImage& image, int quality, ChromaSubsampling subsampling) {
  if (quality < 1 || quality > 100) return fail(fmt::format("JPEG quality {} is outside 1 … 100", quality));
  // TurboJPEG takes sizes and the row pitch as int.
  constexpr auto INT_MAX_VALUE = static_cast<std::size_t>(std::numeric_limits<int>::max());
  // The row pitch can pass the int limit while the width still fits: 600,000,000 RGBA pixels make
  // 2,400,000,000 bytes a row, above 2,147,483,647.
  if (image.width() > INT_MAX_VALUE || image.height() > INT_MAX_VALUE || image.row_bytes() > INT_MAX_VALUE) {
    return fail(fmt::format("{} × {} is too large for the JPEG encoder", image.width(), image.height()));
  }
  if (image.width() > 65535 || image.height() > 65535) {
    // T.81 B.2.2: the frame header stores each dimension in 16 bits.
    return fail(fmt::format("{} × {} exceeds the JPEG limit of 65535 pixels a side", image.width(), image.height()));
  }
  const DecodedImage* source = &image;
  // Declared outside the switch because source may point into it until the compress call returns.
  std::optional<DecodedImage> converted;
  int pixel_format = TJPF_RGB;
  switch (image.layout()) {
    case PixelLayout::Gray8: pixel_format = TJPF_GRAY; break;
    case PixelLayout::Rgb8: pixel_format = TJPF_RGB; break;
    // RGBX tells TurboJPEG to skip the fourth byte, so alpha is dropped without a copy.
    case PixelLayout::Rgba8: pixel_format = TJPF_RGBX; break;
    case PixelLayout::GrayA8: {
      TOVREL_TRY(DecodedImage gray, drop_gray_alpha(image));
      converted.emplace(std::move(gray));
      source = &*converted;
      pixel_format = TJPF_GRAY;
      break;
    }
    default:
      return fail(fmt::format("the JPEG encoder takes 8-bit pictures, not {}", layout_name(image.layout())));
  }
  const int sampling = pixel_format == TJPF_GRAY               ? TJSAMP_GRAY
                       : subsampling == ChromaSubsampling::S444 ? TJSAMP_444
                                                                : TJSAMP_420;
  TOVREL_TRY(void* const handle, thread_handle());
  // A null pointer makes TurboJPEG allocate the output itself, and that memory has to go back
  // through tjFree.
  unsigned char* raw = nullptr;
  unsigned long size = 0;
  const int result = tjCompress2(handle, source->pixels().data(), static_cast<int>(source->width()),
                                 static_cast<int>(source->row_bytes()), static_cast<int>(source->height()),
                                 pixel_format, &raw, &size, sampling, quality, 0);
  // Taken over before the result is checked, so the buffer is freed on failure too.
  const TurboBuffer owned(raw);
  if (result != 0) return fail(tjGetErrorStr2(handle));
  return JpegBytes(raw, raw + size);
}

}  // namespace tovrel
