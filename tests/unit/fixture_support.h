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

}  // namespace tovrel::testing

namespace tovrel::testing {

// The test card of make-colour-fixtures.sh: 4 × 3 patches of 32 × 32 pixels, row by row, in sRGB.
struct CardColour {
  int r, g, b;
};
inline constexpr CardColour CARD[12] = {{220, 30, 30},  {30, 160, 60},  {40, 70, 200},   {240, 200, 40},
                                        {200, 60, 170}, {60, 190, 200}, {128, 128, 128}, {250, 250, 250},
                                        {20, 20, 20},   {255, 140, 0},  {170, 110, 60},  {90, 40, 120}};
inline constexpr std::uint32_t CARD_WIDTH = 128, CARD_HEIGHT = 96;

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

// The largest difference, in levels, at the centre of each patch between a picture of the card (at
// any size, RGB at any depth) and the card's sRGB colours, or another picture of the card.
inline double card_delta(const DecodedImage& image, const DecodedImage* other = nullptr) {
  double worst = 0;
  for (int patch = 0; patch < 12; ++patch) {
    const auto at = [&](const DecodedImage& picture, unsigned c) {
      const auto x = static_cast<std::uint32_t>((patch % 4 + 0.5) * picture.width() / 4);
      const auto y = static_cast<std::uint32_t>((patch / 4 + 0.5) * picture.height() / 3);
      return sample_255(picture, x, y, c);
    };
    const int card[3] = {CARD[patch].r, CARD[patch].g, CARD[patch].b};
    for (unsigned c = 0; c < 3; ++c) worst = std::max(worst, std::fabs(at(image, c) - (other ? at(*other, c) : card[c])));
  }
  return worst;
}

}  // namespace tovrel::testing
