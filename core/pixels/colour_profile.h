// Colour management: pixels that carry an embedded ICC profile (ICC.1:2010) become sRGB through
// Little CMS before they go into any file of ours. The web view colour-manages the files it shows
// itself, so a picture must look the same in our previews, thumbnails and view files as it does there.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/pixels/decoded_image.h"

namespace tovrel {

// Converts the picture from the profile it carries (icc_profile()) to sRGB in place, keeping its
// layout, and drops the profile. A picture without a profile, with a profile that does not parse,
// that describes another colour space than its pixels (a CMYK profile on RGB pixels) or that is sRGB
// already, is left as it is: it is taken as sRGB.
void convert_to_srgb(DecodedImage& image);

// That conversion made once for a profile and a layout and applied to runs of rows in place, for
// rows that come in as a decode goes; convert_to_srgb is this over every row.
class SrgbConversion {
 public:
  // None where convert_to_srgb would leave the pixels as they are.
  static std::optional<SrgbConversion> create(std::span<const std::uint8_t> profile, PixelLayout layout);
  // Rows [first, end) of `rows`, whose layout is the one given to create.
  void convert_rows(const ImageRows& rows, std::uint32_t first, std::uint32_t end);

 private:
  using Handle = std::unique_ptr<void, void (*)(void*)>;
  explicit SrgbConversion(Handle transform) : transform_(std::move(transform)) {}
  Handle transform_;
  std::vector<std::uint8_t> spare_row_;
};

// The colour space of pixels that an embedded profile changes on their way to sRGB: None for no
// profile, one that does not parse or describes another space, and one that is sRGB already.
enum class ProfiledSpace : std::uint8_t { None, Rgb, Gray, Cmyk };
ProfiledSpace profiled_space(std::span<const std::uint8_t> profile);

enum class CmykInk : std::uint8_t {
  Stored,    // 0 is no ink
  Inverted,  // 255 is no ink, as Adobe's JPEG writer stores CMYK
};

// Four samples a pixel (C, M, Y, K) through a CMYK profile into `rgb` of the same size: 8-bit
// samples into Rgb8, 16-bit ones (host order) into Rgb16. False, with `rgb` untouched, when the
// profile is no usable CMYK profile.
bool convert_cmyk_to_srgb(std::span<const std::uint8_t> cmyk, CmykInk ink, std::span<const std::uint8_t> profile,
                          DecodedImage& rgb);

// CIE L*a*b* under D50 (the ICC connection space) to sRGB, a row at a time: three floats a pixel
// (L 0 … 100, a and b about −128 … 127) in, three 8- or 16-bit samples a pixel out.
class LabToSrgb {
 public:
  enum class Depth : std::uint8_t { Eight, Sixteen };
  // Nothing when Little CMS cannot build the transform.
  static std::optional<LabToSrgb> create(Depth depth);
  void convert(const float* lab, void* rgb, std::uint32_t pixels) const;

 private:
  using Handle = std::unique_ptr<void, void (*)(void*)>;
  explicit LabToSrgb(Handle transform) : transform_(std::move(transform)) {}
  Handle transform_;
};

}  // namespace tovrel
