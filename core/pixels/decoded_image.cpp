/*
 * Sizes, allocates and wraps the pixel memory of decoded pictures. The three public creators
 * differ only in the fill and page source they pass to make, which checks the size, takes the
 * bytes from the decode budget, allocates, and only then constructs. A failure at the size check
 * or the allocation comes back as error text, so a DecodedImage is built only around a buffer of
 * checked size.
 */
#include "core/pixels/decoded_image.h"

#include <fmt/format.h>

#include "core/pixels/decode_budget.h"

namespace tovrel {

std::string_view layout_name(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::Gray8: return "Gray8";
    case PixelLayout::GrayA8: return "GrayA8";
    case PixelLayout::Rgb8: return "Rgb8";
    case PixelLayout::Rgba8: return "Rgba8";
    case PixelLayout::Gray16: return "Gray16";
    case PixelLayout::GrayA16: return "GrayA16";
    case PixelLayout::Rgb16: return "Rgb16";
    case PixelLayout::Rgba16: return "Rgba16";
    case PixelLayout::RgbF32: return "RgbF32";
    case PixelLayout::RgbaF32: return "RgbaF32";
  }
  // Reached only by a value outside the enumerators; with no default label, compilers can warn
  // when a new layout lacks a case.
  return "?";
}

Result<std::size_t> checked_pixel_bytes(std::uint32_t width, std::uint32_t height, PixelLayout layout) {
  if (width == 0 || height == 0) return fail(fmt::format("image has no pixels ({} x {})", width, height));
  // Both factors fit in 32 bits and the pixel size is at most 16, so the product fits in 64 bits.
  const std::uint64_t bytes = std::uint64_t{width} * height * bytes_per_pixel(layout);
  // The limit itself is allowed: 16384 x 16384 Rgba8 is exactly 1 << 30 bytes and passes, one more
  // row fails.
  if (bytes > MAX_PIXEL_BYTES) {
    return fail(fmt::format("image too large: {} x {} {} needs {} bytes, more than the limit of {}", width, height,
                            layout_name(layout), bytes, MAX_PIXEL_BYTES));
  }
  return static_cast<std::size_t>(bytes);
}

// Checks nothing itself: data must already hold height rows of row_bytes_, which make ensures.
DecodedImage::DecodedImage(std::uint32_t width, std::uint32_t height, PixelLayout layout, LargeBuffer data)
    : width_(width),
      height_(height),
      layout_(layout),
      row_bytes_(std::size_t{width} * bytes_per_pixel(layout)),
      data_(std::move(data)) {}

Result<DecodedImage> DecodedImage::make(std::uint32_t width, std::uint32_t height, PixelLayout layout,
                                        LargeBuffer::Fill fill, LargeBuffer::Pages pages) {
  TOVREL_TRY(const std::size_t bytes, checked_pixel_bytes(width, height, layout));
  // Comes before the allocation, so a job waiting for room does not yet hold this buffer.
  take_decode_share(bytes);
  Result<LargeBuffer> buffer = LargeBuffer::allocate(bytes, fill, pages);
  if (!buffer) {
    return fail(fmt::format("out of memory for {} x {} {}", width, height, layout_name(layout)));
  }
  return DecodedImage(width, height, layout, std::move(*buffer));
}

Result<DecodedImage> DecodedImage::create(std::uint32_t width, std::uint32_t height, PixelLayout layout) {
  return make(width, height, layout, LargeBuffer::Fill::Any);
}

Result<DecodedImage> DecodedImage::create_zeroed(std::uint32_t width, std::uint32_t height, PixelLayout layout) {
  return make(width, height, layout, LargeBuffer::Fill::Zero);
}

// The block taken may be up to a quarter longer than asked for; size_bytes() still follows from
// the picture's shape.
Result<DecodedImage> DecodedImage::create_reusing(std::uint32_t width, std::uint32_t height, PixelLayout layout) {
  return make(width, height, layout, LargeBuffer::Fill::Any, LargeBuffer::Pages::Reused);
}

}  // namespace tovrel
