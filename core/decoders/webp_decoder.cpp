// WebP through libwebp: a still picture straight into our buffer, an animation through the demuxer's
// frame composer, of which only the first composed frame is kept.
#include <fmt/format.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "core/base/owned.h"
#include "core/decoders/decoders.h"

namespace tovrel {
namespace {

constexpr std::array<std::string_view, 1> EXTENSIONS = {"webp"};

std::string_view status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OK: return "ok";
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "WebP bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported WebP feature";
    case VP8_STATUS_SUSPENDED: return "WebP decoding suspended";
    case VP8_STATUS_USER_ABORT: return "WebP decoding aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "WebP data is truncated";
  }
  return "WebP decoding failed";
}

// RIFF container with form type WEBP (RFC 9649, section 2.5).
bool sniff(std::span<const std::uint8_t> head) {
  return head.size() >= 12 && std::memcmp(head.data(), "RIFF", 4) == 0 && std::memcmp(head.data() + 8, "WEBP", 4) == 0;
}

PixelLayout layout_for(const WebPBitstreamFeatures& features) {
  return features.has_alpha || features.has_animation ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
}

Result<HeaderInfo> header(ByteSource& source) {
  // The features sit in the first chunks, but an ICC or EXIF chunk may come first: read on until they parse.
  std::vector<std::uint8_t> head;
  for (std::uint64_t want = 64;; want *= 4) {
    const std::uint64_t size = std::min(want, source.size());
    head.resize(static_cast<std::size_t>(size));
    TOVREL_CHECK(source.read_exact(0, head));
    WebPBitstreamFeatures features{};
    const VP8StatusCode status = WebPGetFeatures(head.data(), head.size(), &features);
    if (status == VP8_STATUS_NOT_ENOUGH_DATA && size < source.size()) continue;
    if (status != VP8_STATUS_OK) return fail(std::string(status_text(status)));
    const PixelLayout layout = layout_for(features);
    const auto width = static_cast<std::uint32_t>(features.width), height = static_cast<std::uint32_t>(features.height);
    return HeaderInfo{width, height, layout};
  }
}


Result<DecodedImage> first_frame(std::span<const std::uint8_t> data, std::uint32_t width, std::uint32_t height) {
  // The composer keeps two canvases of its own; ours is checked against the limit before it starts.
  TOVREL_TRY(DecodedImage image, DecodedImage::create(width, height, PixelLayout::Rgba8));
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return fail("WebP library version mismatch");
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  const WebPData webp{data.data(), data.size()};
  const Owned<WebPAnimDecoder, WebPAnimDecoderDelete> decoder(WebPAnimDecoderNew(&webp, &options));
  if (!decoder) return fail("invalid WebP animation");
  WebPAnimInfo info{};
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info)) return fail("invalid WebP animation");
  if (info.canvas_width != width || info.canvas_height != height) return fail("WebP animation canvas size mismatch");
  std::uint8_t* frame = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(decoder.get(), &frame, &timestamp)) return fail("cannot decode the first WebP frame");
  std::memcpy(image.pixels().data(), frame, image.size_bytes());
  return image;
}

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// The ICCP chunk of the extended format (RFC 9649, sections 2.7 and 2.7.1.2): announced by a flag of
// the VP8X chunk that opens the file, and stored among the chunks before the image data.
Result<std::vector<std::uint8_t>> icc_profile_of(ByteSource& source) {
  constexpr std::uint8_t ICC_FLAG = 0x20;
  std::array<std::uint8_t, 30> head{};  // RIFF header, then the VP8X chunk with its 10 bytes
  if (source.size() < head.size()) return std::vector<std::uint8_t>{};
  TOVREL_CHECK(source.read_exact(0, head));
  if (std::memcmp(head.data() + 12, "VP8X", 4) != 0 || (head[20] & ICC_FLAG) == 0) return std::vector<std::uint8_t>{};
  const std::uint64_t end = std::min<std::uint64_t>(source.size(), std::uint64_t{le32(head.data() + 4)} + 8);
  std::uint64_t at = 20 + std::uint64_t{le32(head.data() + 16)};
  std::array<std::uint8_t, 8> chunk{};
  while (at + chunk.size() <= end) {
    TOVREL_CHECK(source.read_exact(at, chunk));
    const std::uint64_t size = le32(chunk.data() + 4);
    if (std::memcmp(chunk.data(), "ICCP", 4) == 0) {
      if (at + chunk.size() + size > end) return fail("WebP ICCP chunk runs past the end of the file");
      std::vector<std::uint8_t> profile(static_cast<std::size_t>(size));
      TOVREL_CHECK(source.read_exact(at + chunk.size(), profile));
      return profile;
    }
    // Image data: a profile after it would not be the picture's.
    for (const char* image : {"VP8 ", "VP8L", "ALPH", "ANIM"}) {
      if (std::memcmp(chunk.data(), image, 4) == 0) return std::vector<std::uint8_t>{};
    }
    at += chunk.size() + size + (size & 1);  // chunks are padded to an even size
  }
  return std::vector<std::uint8_t>{};
}

Result<EmbeddedColour> colour(ByteSource& source) {
  TOVREL_TRY(std::vector<std::uint8_t> profile, icc_profile_of(source));
  return EmbeddedColour{std::move(profile), false};
}

Result<DecodedImage> decode_pixels(std::span<const std::uint8_t> data) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return fail("WebP library version mismatch");
  if (const VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &config.input); status != VP8_STATUS_OK) {
    return fail(std::string(status_text(status)));
  }
  const auto width = static_cast<std::uint32_t>(config.input.width);
  const auto height = static_cast<std::uint32_t>(config.input.height);
  if (config.input.has_animation) return first_frame(data, width, height);
  const PixelLayout layout = layout_for(config.input);
  TOVREL_TRY(DecodedImage image, DecodedImage::create(width, height, layout));
  config.output.colorspace = layout == PixelLayout::Rgba8 ? MODE_RGBA : MODE_RGB;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = image.pixels().data();
  config.output.u.RGBA.stride = static_cast<int>(image.row_bytes());
  config.output.u.RGBA.size = image.size_bytes();
  const VP8StatusCode status = WebPDecode(data.data(), data.size(), &config);
  WebPFreeDecBuffer(&config.output);  // releases nothing of ours: the memory is external
  if (status != VP8_STATUS_OK) return fail(std::string(status_text(status)));
  return image;
}

Result<DecodedImage> decode(ByteSource& source, std::uint32_t /*wanted_long_side*/) {
  TOVREL_TRY(const std::span<const std::uint8_t> data, source.contents());
  TOVREL_TRY(DecodedImage image, decode_pixels(data));
  // A damaged profile leaves a whole picture, taken as sRGB.
  if (Result<std::vector<std::uint8_t>> profile = icc_profile_of(source)) image.set_icc_profile(std::move(*profile));
  return image;
}

}  // namespace

const RasterDecoder WEBP_DECODER{ImageFormat::WebP, "WebP", EXTENSIONS, sniff, header, decode, colour};

}  // namespace tovrel
