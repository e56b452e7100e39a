/*
 * Converts pictures between sample depths and raises their colour samples to a power. Depth
 * conversion writes a new picture: the target depth picks the output type, the source's bytes per
 * channel the input type, and one template then runs over all samples. Raising works in place
 * through a table with one entry for each possible sample value, so pow runs once per value, not
 * once per sample. The 8-bit table lives in an object that can serve row after row.
 */
#include "core/pixels/pixel_convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>
#include <type_traits>

namespace tovrel {
namespace {

// Every sample as a fraction of its maximum, then to the target's range: one routine for the
// nine depth pairs, which only run on small pictures (display files, thumbnails) after scaling.
template <typename From, typename To>
void convert_samples(const DecodedImage& source, DecodedImage& target) {
  const std::size_t count = std::size_t{source.width()} * source.height() * channel_count(source.layout());
  const auto* in = reinterpret_cast<const From*>(source.pixels().data());
  auto* out = reinterpret_cast<To*>(target.pixels().data());
  constexpr double TO_MAX = sizeof(To) == 1 ? 255.0 : 65535.0;
  for (std::size_t i = 0; i < count; ++i) {
    double fraction;
    if constexpr (std::is_floating_point_v<From>) {
      const double v = in[i];
      fraction = v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0;  // NaN lands on 0
    } else {
      fraction = in[i] / (sizeof(From) == 1 ? 255.0 : 65535.0);
    }
    // The cast truncates, so + 0.5 rounds to nearest: 16-bit 32768 becomes 127.502 on the 8-bit
    // scale, then 128.002, stored as 128.
    out[i] = static_cast<To>(fraction * TO_MAX + 0.5);
  }
}

template <typename To>
void convert_from(const DecodedImage& source, DecodedImage& target) {
  switch (bytes_per_channel(source.layout())) {
    case 1: return convert_samples<std::uint8_t, To>(source, target);
    case 2: return convert_samples<std::uint16_t, To>(source, target);
    default: return convert_samples<float, To>(source, target);
  }
}

// With an exponent of 0 or more the power stays within 0 … 1, so the result fits Sample: 8-bit 128
// at exponent 2 gives 255 × 0.252 = 64.25, stored as 64.
template <typename Sample, std::uint32_t Max>
Sample raised(std::uint32_t v, double exponent) {
  return static_cast<Sample>(std::lround(Max * std::pow(static_cast<double>(v) / Max, exponent)));
}

// `count` pixels of `layout` from `bytes` on, each colour sample through `table`.
template <typename Sample>
void raise_through(const Sample* table, std::uint8_t* bytes, std::size_t count, PixelLayout layout) {
  const unsigned channels = channel_count(layout);
  // Alpha is the last channel, so stopping one short leaves it as it was.
  const unsigned colours = has_alpha(layout) ? channels - 1 : channels;
  for (std::size_t i = 0; i < count; ++i) {
    for (unsigned c = 0; c < colours; ++c) {
      Sample sample;
      std::uint8_t* at = bytes + (i * channels + c) * sizeof(Sample);
      // Copied by memcpy because a byte pointer need not be aligned for a 16-bit Sample.
      std::memcpy(&sample, at, sizeof sample);
      // Needs no bounds check as long as the table covers the whole range of Sample.
      sample = table[sample];
      std::memcpy(at, &sample, sizeof sample);
    }
  }
}

void raise_sixteen_bit_samples(DecodedImage& image, double exponent) {
  std::vector<std::uint16_t> table(65536);
  // The counter is wider than a sample: a 16-bit one would wrap at 65535 and never end the loop.
  for (std::uint32_t v = 0; v <= 65535; ++v) table[v] = raised<std::uint16_t, 65535>(v, exponent);
  raise_through(table.data(), image.pixels().data(), std::size_t{image.width()} * image.height(), image.layout());
}

}  // namespace

PixelLayout layout_with_depth(PixelLayout layout, SampleDepth depth) {
  const bool eight = depth == SampleDepth::Eight;
  switch (channel_count(layout)) {
    case 1: return eight ? PixelLayout::Gray8 : PixelLayout::Gray16;
    case 2: return eight ? PixelLayout::GrayA8 : PixelLayout::GrayA16;
    case 3: return eight ? PixelLayout::Rgb8 : PixelLayout::Rgb16;
    default: return eight ? PixelLayout::Rgba8 : PixelLayout::Rgba16;
  }
}

Result<DecodedImage> convert_depth(const DecodedImage& image, SampleDepth depth) {
  const PixelLayout layout = layout_with_depth(image.layout(), depth);
  TOVREL_TRY(DecodedImage converted, DecodedImage::create(image.width(), image.height(), layout));
  if (layout == image.layout()) {
    std::memcpy(converted.pixels().data(), image.pixels().data(), image.size_bytes());
  } else if (depth == SampleDepth::Eight) {
    convert_from<std::uint8_t>(image, converted);
  } else {
    convert_from<std::uint16_t>(image, converted);
  }
  return converted;
}

bool raise_samples(DecodedImage& image, double exponent) {
  switch (bytes_per_channel(image.layout())) {
    case 1: {
      const EightBitRaise raise(exponent);
      for (std::uint32_t y = 0; y < image.height(); ++y) raise.raise_row(image.row(y), image.width(), image.layout());
      return true;
    }
    case 2: raise_sixteen_bit_samples(image, exponent); return true;
    // Float samples cannot index a table.
    default: return false;
  }
}

EightBitRaise::EightBitRaise(double exponent) : table_{} {
  for (std::uint32_t v = 0; v <= 255; ++v) table_[v] = raised<std::uint8_t, 255>(v, exponent);
}

// Samples are read as single bytes whatever the layout says; it supplies only the channel count
// and whether there is alpha.
void EightBitRaise::raise_row(std::uint8_t* row, std::uint32_t width, PixelLayout layout) const {
  raise_through(table_.data(), row, width, layout);
}

}  // namespace tovrel
