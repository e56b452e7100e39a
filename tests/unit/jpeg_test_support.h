// JPEG streams made in memory for tests that need pictures of a given size, colour or orientation.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/pixels/decoded_image.h"
#include "core/pixels/jpeg_encoder.h"

namespace tovrel::testing {

struct Rgb {
  std::uint8_t r, g, b;
};

// A JPEG whose left half has colour `left` and right half colour `right`.
inline std::string halves_jpeg(std::uint32_t width, std::uint32_t height, Rgb left, Rgb right) {
  Result<DecodedImage> image = DecodedImage::create(width, height, PixelLayout::Rgb8);
  EXPECT_TRUE(image);
  if (!image) return {};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const Rgb& c = x < width / 2 ? left : right;
      std::uint8_t* p = image->row(y) + 3 * std::size_t{x};
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
    }
  }
  Result<JpegBytes> jpeg = encode_jpeg(*image, 90);
  EXPECT_TRUE(jpeg);
  return jpeg ? std::string(jpeg->begin(), jpeg->end()) : std::string();
}

inline std::string flat_jpeg(std::uint32_t width, std::uint32_t height, Rgb colour) {
  return halves_jpeg(width, height, colour, colour);
}

// A little-endian TIFF header whose IFD0 holds only Orientation (tag 274, SHORT) = `orientation`
// (TIFF 6.0 section 2; EXIF 2.32 section 4.6.4).
inline std::string tiff_with_orientation(std::uint16_t orientation) {
  return std::string("II*\0\x08\0\0\0", 8) + std::string("\x01\0", 2) + std::string("\x12\x01\x03\0\x01\0\0\0", 8) +
         std::string(1, static_cast<char>(orientation)) + std::string(3, '\0') + std::string(4, '\0');
}

// The JPEG with one APPn segment (marker 0xE0 + n) inserted right after its start-of-image marker
// (ITU-T T.81, B.2.4.6).
inline std::string with_app_segment(const std::string& jpeg, std::uint8_t marker, const std::string& payload) {
  const std::size_t length = payload.size() + 2;
  std::string bytes = jpeg.substr(0, 2);
  bytes += '\xFF';
  bytes += static_cast<char>(marker);
  bytes += static_cast<char>(length >> 8);
  bytes += static_cast<char>(length & 0xFF);
  bytes += payload;
  bytes += jpeg.substr(2);
  return bytes;
}

inline std::string with_app1(const std::string& jpeg, const std::string& payload) {
  return with_app_segment(jpeg, 0xE1, payload);
}

// The JPEG carrying an EXIF block (EXIF 2.32 section 4.5.4) with the given orientation.
inline std::string with_exif_orientation(const std::string& jpeg, std::uint16_t orientation) {
  return with_app1(jpeg, std::string("Exif\0\0", 6) + tiff_with_orientation(orientation));
}

}  // namespace tovrel::testing
