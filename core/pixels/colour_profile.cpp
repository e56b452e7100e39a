/*
 * Converts pixels to sRGB with Little CMS, from an embedded ICC profile or from Lab. The entry
 * points parse the profile, compare its colour space with the pixels and, for RGB and gray, pass
 * over profiles that already match sRGB. make_transform is where the target profile and the
 * rendering intent are set for all of them. A profile is needed just while its transform is built;
 * the transform then does the work row by row. Failures in Little CMS arrive as null and leave the
 * pixels unconverted.
 */
#include "core/pixels/colour_profile.h"

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/base/owned.h"

namespace tovrel {
namespace {

using Profile = Owned<void, cmsCloseProfile>;
using Transform = Owned<void, cmsDeleteTransform>;
using ToneCurve = Owned<cmsToneCurve, cmsFreeToneCurve>;

// The sRGB transfer function (IEC 61966-2-1) as ICC parametric curve type 4.
ToneCurve srgb_curve() {
  // The order is g, a, b, c, d: Y = (aX + b)^g from d upwards and cX below it. An input of 0.5
  // gives about 0.526^2.4, or 0.214.
  const cmsFloat64Number params[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
  return ToneCurve(cmsBuildParametricToneCurve(nullptr, 4, params));
}

Profile srgb_profile(bool gray) {
  if (!gray) return Profile(cmsCreate_sRGBProfile());
  const ToneCurve curve = srgb_curve();
  // D50 is the white of the ICC connection space. A failed curve gives a null profile, which
  // make_transform passes on.
  return Profile(curve ? cmsCreateGrayProfile(cmsD50_xyY(), curve.get()) : nullptr);
}

// Compares the curves at 33 even steps from 0 to 1 and allows half an 8-bit level, about 0.00196.
// A missing curve tag arrives as null and counts as no match.
bool near_curve(const cmsToneCurve* curve, const cmsToneCurve* reference) {
  if (curve == nullptr) return false;
  for (int i = 0; i <= 32; ++i) {
    const float v = static_cast<float>(i) / 32;
    if (std::fabs(cmsEvalToneCurveFloat(curve, v) - cmsEvalToneCurveFloat(reference, v)) > 0.5f / 255) return false;
  }
  return true;
}

bool near_colorant(const cmsHPROFILE profile, cmsTagSignature tag, const cmsCIEXYZ& reference) {
  // The tag still belongs to the profile and must not be freed here. It is null when the profile
  // lacks it.
  const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, tag));
  return xyz && std::fabs(xyz->X - reference.X) < 0.002 && std::fabs(xyz->Y - reference.Y) < 0.002 &&
         std::fabs(xyz->Z - reference.Z) < 0.002;
}

// Many files embed an sRGB profile. Converting through it would cost time on every decode and move
// values by a level here and there, so a matrix-and-curves profile that matches sRGB's colorants and
// curve is taken for what it is.
bool is_srgb(const cmsHPROFILE profile) {
  // This also accepts a gray profile with a tone curve, which is how the gray branch below is
  // reached.
  if (!cmsIsMatrixShaper(profile)) return false;
  const ToneCurve reference_curve = srgb_curve();
  // Answering no is the careful choice here: the picture is then converted instead of being taken
  // as sRGB.
  if (!reference_curve) return false;
  const cmsColorSpaceSignature space = cmsGetColorSpace(profile);
  if (space == cmsSigGrayData) {
    return near_curve(static_cast<const cmsToneCurve*>(cmsReadTag(profile, cmsSigGrayTRCTag)), reference_curve.get());
  }
  // Read once from Little CMS's own sRGB profile and kept for later calls. A colorant that cannot
  // be read stays zero, so an sRGB profile then fails the match and is converted.
  static const std::array<cmsCIEXYZ, 3> colorants = [] {
    std::array<cmsCIEXYZ, 3> xyz{};
    const Profile srgb = srgb_profile(false);
    const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    for (int i = 0; i < 3; ++i) {
      if (const auto* c = static_cast<const cmsCIEXYZ*>(cmsReadTag(srgb.get(), tags[i]))) xyz[i] = *c;
    }
    return xyz;
  }();
  return near_colorant(profile, cmsSigRedColorantTag, colorants[0]) &&
         near_colorant(profile, cmsSigGreenColorantTag, colorants[1]) &&
         near_colorant(profile, cmsSigBlueColorantTag, colorants[2]) &&
         near_curve(static_cast<const cmsToneCurve*>(cmsReadTag(profile, cmsSigRedTRCTag)), reference_curve.get()) &&
         near_curve(static_cast<const cmsToneCurve*>(cmsReadTag(profile, cmsSigGreenTRCTag)), reference_curve.get()) &&
         near_curve(static_cast<const cmsToneCurve*>(cmsReadTag(profile, cmsSigBlueTRCTag)), reference_curve.get());
}

// In the layouts with alpha, Little CMS treats alpha as an extra channel outside the colour
// calculation.
cmsUInt32Number lcms_format(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::Gray8: return TYPE_GRAY_8;
    case PixelLayout::GrayA8: return TYPE_GRAYA_8;
    case PixelLayout::Rgb8: return TYPE_RGB_8;
    case PixelLayout::Rgba8: return TYPE_RGBA_8;
    case PixelLayout::Gray16: return TYPE_GRAY_16;
    case PixelLayout::GrayA16: return TYPE_GRAYA_16;
    case PixelLayout::Rgb16: return TYPE_RGB_16;
    case PixelLayout::Rgba16: return TYPE_RGBA_16;
    case PixelLayout::RgbF32: return TYPE_RGB_FLT;
    case PixelLayout::RgbaF32: return TYPE_RGBA_FLT;
  }
  // Reached just for a value outside the enum, since the switch covers the layouts without a
  // default.
  return TYPE_RGB_8;
}

Profile open_profile(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return nullptr;
  return Profile(cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
}

// Relative colorimetric: colours inside sRGB keep their values, the white point maps to sRGB's white,
// and colours outside sRGB are clipped to its edge.
Transform make_transform(const cmsHPROFILE from, cmsUInt32Number in_format, bool gray_out,
                         cmsUInt32Number out_format, cmsUInt32Number flags) {
  const Profile to = srgb_profile(gray_out);
  if (!to) return nullptr;
  return Transform(cmsCreateTransform(from, in_format, to.get(), out_format, INTENT_RELATIVE_COLORIMETRIC, flags));
}

}  // namespace

std::optional<SrgbConversion> SrgbConversion::create(std::span<const std::uint8_t> bytes, PixelLayout layout) {
  const Profile profile = open_profile(bytes);
  if (!profile) return std::nullopt;
  const bool gray = is_gray(layout);
  // Gray pixels need a gray profile and colour pixels an RGB one. The sRGB comparison comes last
  // because it reads tags and samples curves.
  if (cmsGetColorSpace(profile.get()) != (gray ? cmsSigGrayData : cmsSigRgbData) || is_srgb(profile.get())) {
    return std::nullopt;
  }
  const cmsUInt32Number format = lcms_format(layout);
  // Little CMS folds a 16-bit transform into a sampled table, which misses colours near black of a
  // wide-gamut profile by several levels; 8-bit matrix-and-curves transforms and float ones stay exact.
  const cmsUInt32Number flags = (has_alpha(layout) ? cmsFLAGS_COPY_ALPHA : 0) |
                                (bytes_per_channel(layout) == 2 ? cmsFLAGS_NOOPTIMIZE : 0);
  // The same format goes in and out, so the layout is kept. Without cmsFLAGS_COPY_ALPHA Little CMS
  // would leave alpha unwritten in the spare row, and convert_rows would copy those stale bytes
  // over the picture's alpha.
  Transform transform = make_transform(profile.get(), format, gray, format, flags);
  if (!transform) return std::nullopt;
  // Ownership moves from the local wrapper to the object's handle, which deletes the transform in
  // the end.
  return SrgbConversion(Handle(transform.release(), cmsDeleteTransform));
}

// The spare row is a member, reused between calls, so one object must not convert on two threads
// at once. The range is not checked against the picture's height.
void SrgbConversion::convert_rows(const ImageRows& rows, std::uint32_t first, std::uint32_t end) {
  // Through one spare row: in and out never share a buffer.
  spare_row_.resize(rows.row_bytes());
  for (std::uint32_t y = first; y < end; ++y) {
    cmsDoTransform(transform_.get(), rows.row(y), spare_row_.data(), rows.width());
    std::memcpy(rows.row(y), spare_row_.data(), spare_row_.size());
  }
}

void convert_to_srgb(DecodedImage& image) {
  // Built before the profile is cleared, because create reads the bytes the picture still holds.
  std::optional<SrgbConversion> conversion = SrgbConversion::create(image.icc_profile(), image.layout());
  // Dropped even when nothing is converted, since the pixels count as sRGB from here on.
  image.set_icc_profile({});
  if (conversion) conversion->convert_rows(image.rows(), 0, image.height());
}

// Uses the same sRGB test as SrgbConversion::create, so the two agree on which profiles change
// pixels. CMYK is reported without that test.
ProfiledSpace profiled_space(std::span<const std::uint8_t> bytes) {
  const Profile profile = open_profile(bytes);
  if (!profile) return ProfiledSpace::None;
  switch (cmsGetColorSpace(profile.get())) {
    case cmsSigRgbData: return is_srgb(profile.get()) ? ProfiledSpace::None : ProfiledSpace::Rgb;
    case cmsSigGrayData: return is_srgb(profile.get()) ? ProfiledSpace::None : ProfiledSpace::Gray;
    case cmsSigCmykData: return ProfiledSpace::Cmyk;
    default: return ProfiledSpace::None;
  }
}

bool convert_cmyk_to_srgb(std::span<const std::uint8_t> cmyk, CmykInk ink, std::span<const std::uint8_t> profile,
                          DecodedImage& rgb) {
  const Profile from = open_profile(profile);
  const bool wide = rgb.layout() == PixelLayout::Rgb16;
  // These checks, the size check and the transform all come before the first write, so a false
  // result leaves rgb untouched.
  if (!from || cmsGetColorSpace(from.get()) != cmsSigCmykData || (rgb.layout() != PixelLayout::Rgb8 && !wide)) {
    return false;
  }
  // Four samples a pixel, doubled for 16 bits: a row 100 pixels wide takes 400 bytes, or 800 when
  // wide.
  const std::size_t cmyk_row = std::size_t{rgb.width()} * 4 * (wide ? 2 : 1);
  if (cmyk.size() < cmyk_row * rgb.height()) return false;
  // The _REV formats have Little CMS flip the samples as it reads them, so inverted ink needs no
  // pass of its own.
  const cmsUInt32Number in_format = wide ? (ink == CmykInk::Inverted ? TYPE_CMYK_16_REV : TYPE_CMYK_16)
                                         : (ink == CmykInk::Inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8);
  // No ink is paper, whose colour the profile tells; it is shown as that colour, not forced to white.
  const Transform transform = make_transform(from.get(), in_format, false, wide ? TYPE_RGB_16 : TYPE_RGB_8,
                                             cmsFLAGS_NOWHITEONWHITEFIXUP);
  if (!transform) return false;
  for (std::uint32_t y = 0; y < rgb.height(); ++y) {
    cmsDoTransform(transform.get(), cmyk.data() + y * cmyk_row, rgb.row(y), rgb.width());
  }
  return true;
}

std::optional<LabToSrgb> LabToSrgb::create(Depth depth) {
  // A null white point means D50.
  const Profile lab(cmsCreateLab4Profile(nullptr));
  if (!lab) return std::nullopt;
  Transform transform =
      make_transform(lab.get(), TYPE_Lab_FLT, false, depth == Depth::Eight ? TYPE_RGB_8 : TYPE_RGB_16, 0);
  if (!transform) return std::nullopt;
  return LabToSrgb(Handle(transform.release(), cmsDeleteTransform));
}

// The output is untyped because the depth given to create sets its size: 3 bytes a pixel for Eight
// and 6 for Sixteen.
void LabToSrgb::convert(const float* lab, void* rgb, std::uint32_t pixels) const {
  cmsDoTransform(transform_.get(), lab, rgb, pixels);
}

}  // namespace tovrel
