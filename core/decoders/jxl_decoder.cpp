// JPEG XL (ISO/IEC 18181) through libjxl: the first (coalesced) frame in the layout the codestream
// declares, turned upright by the decoder itself from the codestream's own orientation field. A
// picture coded in XYB is asked for in sRGB; one kept in its original colour space (lossless,
// linear float …) comes with the ICC profile of its pixels for the colour conversion.
#include <fmt/format.h>
#include <jxl/decode.h>
#include <jxl/decode_cxx.h>
#include <jxl/resizable_parallel_runner.h>
#include <jxl/resizable_parallel_runner_cxx.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "core/decoders/decoders.h"

namespace tovrel {
namespace {

constexpr std::array<std::string_view, 1> EXTENSIONS = {"jxl"};

bool sniff(std::span<const std::uint8_t> head) {
  const JxlSignature signature = JxlSignatureCheck(head.data(), head.size());
  return signature == JXL_SIG_CODESTREAM || signature == JXL_SIG_CONTAINER;
}

struct Output {
  PixelLayout layout;
  JxlPixelFormat format;
  std::uint32_t width;
  std::uint32_t height;
};

Result<Output> output_for(const JxlBasicInfo& info) {
  const bool alpha = info.alpha_bits > 0;
  const bool gray = info.num_color_channels == 1;
  const bool is_float = info.exponent_bits_per_sample > 0 || info.bits_per_sample > 16;
  PixelLayout layout;
  JxlDataType type;
  if (is_float) {
    // There is no float gray layout: gray float pictures come out as RGB.
    layout = alpha ? PixelLayout::RgbaF32 : PixelLayout::RgbF32;
    type = JXL_TYPE_FLOAT;
  } else if (info.bits_per_sample <= 8) {
    layout = gray ? (alpha ? PixelLayout::GrayA8 : PixelLayout::Gray8) : (alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8);
    type = JXL_TYPE_UINT8;
  } else {
    layout = gray ? (alpha ? PixelLayout::GrayA16 : PixelLayout::Gray16) : (alpha ? PixelLayout::Rgba16 : PixelLayout::Rgb16);
    type = JXL_TYPE_UINT16;
  }
  // Orientations 5 to 8 swap the sides; the decoder hands out the upright picture.
  const bool swapped = info.orientation >= JXL_ORIENT_TRANSPOSE;
  Output output{layout, {channel_count(layout), type, JXL_NATIVE_ENDIAN, 0}, swapped ? info.ysize : info.xsize,
                swapped ? info.xsize : info.ysize};
  return output;
}

// Reads a growing prefix until the basic info parses: it sits near the start, after any boxes before
// the codestream.
Result<HeaderInfo> header(ByteSource& source) {
  for (std::uint64_t want = 4096;; want *= 8) {
    const std::uint64_t size = std::min(want, source.size());
    std::vector<std::uint8_t> prefix(static_cast<std::size_t>(size));
    TOVREL_CHECK(source.read_exact(0, prefix));
    const JxlDecoderPtr decoder = JxlDecoderMake(nullptr);
    if (!decoder || JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_BASIC_INFO) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(decoder.get(), prefix.data(), prefix.size()) != JXL_DEC_SUCCESS) {
      return fail("cannot start the JPEG XL decoder");
    }
    const bool whole = size == source.size();
    if (whole) JxlDecoderCloseInput(decoder.get());
    const JxlDecoderStatus status = JxlDecoderProcessInput(decoder.get());
    if (status == JXL_DEC_NEED_MORE_INPUT && !whole) continue;
    if (status == JXL_DEC_NEED_MORE_INPUT) return fail("JPEG XL data is truncated");
    if (status != JXL_DEC_BASIC_INFO) return fail("invalid JPEG XL header");
    JxlBasicInfo info{};
    if (JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS) return fail("invalid JPEG XL header");
    TOVREL_TRY(const Output output, output_for(info));
    return HeaderInfo{output.width, output.height, output.layout};
  }
}

JxlColorEncoding srgb_encoding(bool gray) {
  JxlColorEncoding srgb{};
  srgb.color_space = gray ? JXL_COLOR_SPACE_GRAY : JXL_COLOR_SPACE_RGB;
  srgb.white_point = JXL_WHITE_POINT_D65;
  srgb.primaries = JXL_PRIMARIES_SRGB;
  srgb.transfer_function = JXL_TRANSFER_FUNCTION_SRGB;
  srgb.rendering_intent = JXL_RENDERING_INTENT_PERCEPTUAL;
  return srgb;
}

// Gamma 1/2.2 with sRGB's primaries and white is how PNG's gAMA chunk names sRGB, and how a JPEG XL
// made from such a PNG names it too. The PNG decoder takes that PNG as sRGB, so its JPEG XL copy
// must come out the same.
bool is_legacy_srgb(const JxlColorEncoding& encoding) {
  const bool gray = encoding.color_space == JXL_COLOR_SPACE_GRAY;
  return (gray || (encoding.color_space == JXL_COLOR_SPACE_RGB && encoding.primaries == JXL_PRIMARIES_SRGB)) &&
         encoding.white_point == JXL_WHITE_POINT_D65 && encoding.transfer_function == JXL_TRANSFER_FUNCTION_GAMMA &&
         std::fabs(encoding.gamma - 1 / 2.2) < 0.0005;
}

// The profile of the pixels the decoder will hand out, after asking for sRGB where it has the choice.
std::vector<std::uint8_t> pixel_profile(JxlDecoder* decoder, const JxlBasicInfo& info) {
  JxlColorEncoding original{};
  if (JxlDecoderGetColorAsEncodedProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL, &original) ==
          JXL_DEC_SUCCESS &&
      is_legacy_srgb(original)) {
    if (!info.uses_original_profile) JxlDecoderSetPreferredColorProfile(decoder, &original);
    return {};
  }
  if (!info.uses_original_profile) {
    const JxlColorEncoding srgb = srgb_encoding(info.num_color_channels == 1);
    JxlDecoderSetPreferredColorProfile(decoder, &srgb);
  }
  std::size_t size = 0;
  if (JxlDecoderGetICCProfileSize(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) != JXL_DEC_SUCCESS ||
      size == 0) {
    return {};
  }
  std::vector<std::uint8_t> profile(size);
  if (JxlDecoderGetColorAsICCProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, profile.data(), size) !=
      JXL_DEC_SUCCESS) {
    return {};
  }
  return profile;
}

Result<DecodedImage> decode(ByteSource& source, std::uint32_t /*wanted_long_side*/) {
  TOVREL_TRY(const std::span<const std::uint8_t> data, source.contents());
  const JxlDecoderPtr decoder = JxlDecoderMake(nullptr);
  const JxlResizableParallelRunnerPtr runner = JxlResizableParallelRunnerMake(nullptr);
  if (!decoder || !runner ||
      JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE) !=
          JXL_DEC_SUCCESS ||
      JxlDecoderSetParallelRunner(decoder.get(), JxlResizableParallelRunner, runner.get()) != JXL_DEC_SUCCESS ||
      JxlDecoderSetInput(decoder.get(), data.data(), data.size()) != JXL_DEC_SUCCESS) {
    return fail("cannot start the JPEG XL decoder");
  }
  JxlDecoderCloseInput(decoder.get());
  JxlBasicInfo info{};
  std::optional<Output> output;
  std::optional<DecodedImage> image;
  for (;;) {
    switch (JxlDecoderProcessInput(decoder.get())) {
      case JXL_DEC_ERROR: return fail("invalid or unsupported JPEG XL data");
      case JXL_DEC_NEED_MORE_INPUT: return fail("JPEG XL data is truncated");
      case JXL_DEC_BASIC_INFO: {
        if (JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS) return fail("invalid JPEG XL header");
        TOVREL_TRY(Output chosen, output_for(info));
        TOVREL_TRY(DecodedImage created, DecodedImage::create(chosen.width, chosen.height, chosen.layout));
        output = chosen;
        image.emplace(std::move(created));
        JxlResizableParallelRunnerSetThreads(runner.get(),
                                             JxlResizableParallelRunnerSuggestThreads(info.xsize, info.ysize));
        break;
      }
      case JXL_DEC_COLOR_ENCODING:
        if (!image) return fail("invalid JPEG XL data");
        image->set_icc_profile(pixel_profile(decoder.get(), info));
        break;
      case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
        if (!image) return fail("invalid JPEG XL data");
        std::size_t size = 0;
        if (JxlDecoderImageOutBufferSize(decoder.get(), &output->format, &size) != JXL_DEC_SUCCESS ||
            size != image->size_bytes()) {
          return fail("JPEG XL decoder disagrees on the image size");
        }
        if (JxlDecoderSetImageOutBuffer(decoder.get(), &output->format, image->pixels().data(), size) != JXL_DEC_SUCCESS) {
          return fail("JPEG XL decoder refused the output buffer");
        }
        break;
      }
      case JXL_DEC_FULL_IMAGE:
        // The first frame is the picture; the rest of an animation is never decoded.
        return std::move(*image);
      case JXL_DEC_SUCCESS: return fail("JPEG XL data holds no image");
      default: break;
    }
  }
}

}  // namespace

const RasterDecoder JXL_DECODER{ImageFormat::Jxl, "JPEG XL", EXTENSIONS, sniff, header, decode};

}  // namespace tovrel
