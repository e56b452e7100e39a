// The pictures tests/fixtures/make-fixtures.sh makes; CTest runs it once before the tests that use them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/pixels/decoded_image.h"

#ifndef TOVREL_FIXTURE_DIR
#error "TOVREL_FIXTURE_DIR names the folder make-fixtures.sh fills"
#endif

namespace tovrel::testing {

inline std::filesystem::path fixture_path(const std::string& name) {
  return std::filesystem::path(TOVREL_FIXTURE_DIR) / name;
}

// A 35-byte GIF (GIF89a section 18) whose logical screen is width × height, with one 1 × 1 image.
inline std::string gif_with_screen(std::uint16_t width, std::uint16_t height) {
  std::string bytes = "GIF89a";
  for (const std::uint16_t side : {width, height}) {
    bytes += static_cast<char>(side & 0xFF);
    bytes += static_cast<char>(side >> 8);
  }
  bytes += std::string("\x80\x00\x00\x00\x00\x00\xFF\xFF\xFF", 9);        // two colours
  bytes += std::string("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);  // one 1 × 1 image
  bytes += std::string("\x02\x02\x44\x01\x00\x3B", 6);                      // its pixel, the end
  return bytes;
}

}  // namespace tovrel::testing

namespace tovrel::testing {

// The test card of make-colour-fixtures.sh: 4 × 3 patches of 128 × 128 pixels, row by row, in sRGB.
struct CardColour {
  int r, g, b;
};
inline constexpr CardColour CARD[12] = {{220, 30, 30},  {30, 160, 60},  {40, 70, 200},   {240, 200, 40},
                                        {200, 60, 170}, {60, 190, 200}, {128, 128, 128}, {250, 250, 250},
                                        {20, 20, 20},   {255, 140, 0},  {170, 110, 60},  {90, 40, 120}};

// A sample on the 0 … 255 scale whatever the layout's depth.
inline double sample_255(const DecodedImage& image, std::uint32_t x, std::uint32_t y, unsigned channel) {
  const std::uint8_t* p = image.row(y) + std::size_t{x} * bytes_per_pixel(image.layout());
  switch (bytes_per_channel(image.layout())) {
    case 1: return p[channel];
    case 2: {
      std::uint16_t v;
      std::memcpy(&v, p + 2 * channel, 2);
      return v / 257.0;
    }
    default: {
      float v;
      std::memcpy(&v, p + 4 * channel, 4);
      return v * 255.0;
    }
  }
}

// The mean of one channel over the interior of a patch of a picture of the card at any size: its
// central half, a quarter of a patch clear of each edge, where a scaled-down copy's resampling
// filter, JPEG blocks and halved chroma mix in the neighbouring patches.
inline double card_patch_mean(const DecodedImage& image, int patch, unsigned channel) {
  const double width = image.width() / 4.0, height = image.height() / 3.0;
  const double left = (patch % 4 + 0.25) * width, top = (patch / 4 + 0.25) * height;
  const auto x0 = static_cast<std::uint32_t>(std::ceil(left)), x1 = static_cast<std::uint32_t>(left + width / 2);
  const auto y0 = static_cast<std::uint32_t>(std::ceil(top)), y1 = static_cast<std::uint32_t>(top + height / 2);
  double sum = 0;
  for (std::uint32_t y = y0; y < y1; ++y) {
    for (std::uint32_t x = x0; x < x1; ++x) sum += sample_255(image, x, y, channel);
  }
  return sum / (static_cast<double>(x1 - x0) * (y1 - y0));
}

// The largest difference, in levels, between the patch interiors of a picture of the card (RGB at any
// depth) and the card's sRGB colours, or another picture of the card. `half_turned`: the picture is
// the card turned by 180°, as orientation 3 shows it.
inline double card_delta(const DecodedImage& image, const DecodedImage* other = nullptr, bool half_turned = false) {
  double worst = 0;
  for (int patch = 0; patch < 12; ++patch) {
    const int card[3] = {CARD[patch].r, CARD[patch].g, CARD[patch].b};
    for (unsigned c = 0; c < 3; ++c) {
      const double expected = other ? card_patch_mean(*other, patch, c) : card[c];
      worst = std::max(worst, std::fabs(card_patch_mean(image, half_turned ? 11 - patch : patch, c) - expected));
    }
  }
  return worst;
}

}  // namespace tovrel::testing
