// A decoded picture in memory: size, pixel layout and one tightly packed pixel buffer.
//
// Rows run top to bottom, channels are interleaved, and there is no padding between rows
// (row_bytes() == width × bytes_per_pixel). 16-bit channels are std::uint16_t and float channels
// are float, both in the host's byte order; float colour is nominally 0.0 … 1.0.
// Decoders build one, fill it, and hand it out as SharedImage: from then on it is read-only, so
// caches and callers can hold the same picture on many threads without copying it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <string>
#include <type_traits>
#include <vector>

#include "core/base/result.h"
#include "core/pixels/large_buffer.h"

namespace tovrel {

enum class PixelLayout : std::uint8_t {
  Gray8,
  GrayA8,
  Rgb8,
  Rgba8,
  Gray16,
  GrayA16,
  Rgb16,
  Rgba16,
  RgbF32,
  RgbaF32,
};

constexpr unsigned channel_count(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::Gray8:
    case PixelLayout::Gray16: return 1;
    case PixelLayout::GrayA8:
    case PixelLayout::GrayA16: return 2;
    case PixelLayout::Rgb8:
    case PixelLayout::Rgb16:
    case PixelLayout::RgbF32: return 3;
    case PixelLayout::Rgba8:
    case PixelLayout::Rgba16:
    case PixelLayout::RgbaF32: return 4;
  }
  return 0;
}

constexpr unsigned bytes_per_channel(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::Gray8:
    case PixelLayout::GrayA8:
    case PixelLayout::Rgb8:
    case PixelLayout::Rgba8: return 1;
    case PixelLayout::Gray16:
    case PixelLayout::GrayA16:
    case PixelLayout::Rgb16:
    case PixelLayout::Rgba16: return 2;
    case PixelLayout::RgbF32:
    case PixelLayout::RgbaF32: return 4;
  }
  return 0;
}

constexpr unsigned bytes_per_pixel(PixelLayout layout) { return channel_count(layout) * bytes_per_channel(layout); }

// Gray+alpha and RGBA carry their alpha as the last channel, straight (not premultiplied).
constexpr bool has_alpha(PixelLayout layout) { return channel_count(layout) == 2 || channel_count(layout) == 4; }

constexpr bool is_gray(PixelLayout layout) { return channel_count(layout) <= 2; }

// "Rgba8", for tests and log lines.
std::string_view layout_name(PixelLayout layout);

// No decoder may allocate a pixel buffer larger than this: a hostile or broken header that claims
// 100000 × 100000 pixels fails with an error instead of exhausting memory.
inline constexpr std::uint64_t MAX_PIXEL_BYTES = std::uint64_t{1} << 30;

// width × height × bytes per pixel with overflow and the limit checked; the error is a decoder detail.
Result<std::size_t> checked_pixel_bytes(std::uint32_t width, std::uint32_t height, PixelLayout layout);

// A picture's rows in place, for work on the rows at the top while the rows below are still being
// filled (a resize behind a decode): the shape of the picture and where its pixels are, held by
// whoever owns them. ImageRows may change the pixels, ConstImageRows only reads them.
template <typename Byte>
class BasicImageRows {
 public:
  BasicImageRows(Byte* data, std::uint32_t width, std::uint32_t height, PixelLayout layout)
      : data_(data), width_(width), height_(height), layout_(layout), row_bytes_(std::size_t{width} * bytes_per_pixel(layout)) {}
  template <typename Other>
    requires(std::is_const_v<Byte> && !std::is_const_v<Other>)
  BasicImageRows(const BasicImageRows<Other>& rows)  // NOLINT: a writable view reads as well
      : BasicImageRows(rows.row(0), rows.width(), rows.height(), rows.layout()) {}

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  PixelLayout layout() const { return layout_; }
  std::size_t row_bytes() const { return row_bytes_; }
  Byte* row(std::uint32_t y) const { return data_ + row_bytes_ * y; }

 private:
  Byte* data_;
  std::uint32_t width_;
  std::uint32_t height_;
  PixelLayout layout_;
  std::size_t row_bytes_;
};
using ImageRows = BasicImageRows<std::uint8_t>;
using ConstImageRows = BasicImageRows<const std::uint8_t>;

class DecodedImage {
 public:
  // A picture whose pixels are not initialised: decoders write every byte straight into it, so a
  // large JPEG is not cleared first only to be overwritten. Zero sizes and buffers over
  // MAX_PIXEL_BYTES fail.
  static Result<DecodedImage> create(std::uint32_t width, std::uint32_t height, PixelLayout layout);
  // The same, every byte zero (a transparent or black canvas).
  static Result<DecodedImage> create_zeroed(std::uint32_t width, std::uint32_t height, PixelLayout layout);
  // As create, in the pages of a picture given back a moment ago when one of about its size was
  // (LargeBuffer::Pages::Reused), its bytes as that picture left them: for a decoder that writes
  // every row before any is read, and whose picture is thrown away when it fails.
  static Result<DecodedImage> create_reusing(std::uint32_t width, std::uint32_t height, PixelLayout layout);

  DecodedImage(DecodedImage&&) noexcept = default;
  DecodedImage& operator=(DecodedImage&&) noexcept = default;
  DecodedImage(const DecodedImage&) = delete;
  DecodedImage& operator=(const DecodedImage&) = delete;

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  PixelLayout layout() const { return layout_; }
  std::size_t row_bytes() const { return row_bytes_; }
  std::size_t size_bytes() const { return row_bytes_ * height_; }

  std::span<std::uint8_t> pixels() { return {data_.data(), size_bytes()}; }
  std::span<const std::uint8_t> pixels() const { return {data_.data(), size_bytes()}; }
  std::uint8_t* row(std::uint32_t y) { return data_.data() + row_bytes_ * y; }
  const std::uint8_t* row(std::uint32_t y) const { return data_.data() + row_bytes_ * y; }
  // The rows as a view, which stays valid when the picture is moved (its pixels do not move).
  ImageRows rows() { return {data_.data(), width_, height_, layout_}; }
  ConstImageRows rows() const { return {data_.data(), width_, height_, layout_}; }

  // The ICC profile the decoder found in the file, carried until convert_to_srgb (colour_profile.h)
  // has applied it; empty for a picture taken as sRGB.
  std::span<const std::uint8_t> icc_profile() const { return icc_profile_; }
  void set_icc_profile(std::vector<std::uint8_t> profile) { icc_profile_ = std::move(profile); }

 private:
  DecodedImage(std::uint32_t width, std::uint32_t height, PixelLayout layout, LargeBuffer data);
  static Result<DecodedImage> make(std::uint32_t width, std::uint32_t height, PixelLayout layout, LargeBuffer::Fill fill,
                                   LargeBuffer::Pages pages = LargeBuffer::Pages::Fresh);

  std::uint32_t width_;
  std::uint32_t height_;
  PixelLayout layout_;
  std::size_t row_bytes_;
  LargeBuffer data_;
  std::vector<std::uint8_t> icc_profile_;
};

using SharedImage = std::shared_ptr<const DecodedImage>;

inline SharedImage share(DecodedImage image) { return std::make_shared<const DecodedImage>(std::move(image)); }

// A decode result: the shared picture or the error text the user reads.
using DecodeResult = Result<SharedImage>;

}  // namespace tovrel
