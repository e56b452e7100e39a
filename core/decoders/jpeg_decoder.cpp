// JPEG through TurboJPEG. The frame header is found by our own marker walk (ITU-T T.81, Annex B), so
// a header read touches only the segment headers; pixels are decoded straight into the final buffer.
#include <fmt/format.h>
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "core/decoders/decoders.h"
#include "core/pixels/turbojpeg_handle.h"

namespace tovrel {
namespace {

constexpr std::array<std::string_view, 3> EXTENSIONS = {"jpg", "jpeg", "jpe"};

// The marker codes of T.81, Table B.1.
constexpr std::uint8_t SOI = 0xD8, EOI = 0xD9, SOS = 0xDA, APP14 = 0xEE, TEM = 0x01;

bool is_restart(std::uint8_t m) { return m >= 0xD0 && m <= 0xD7; }

// C0-CF are frame headers except DHT (C4), JPG (C8) and DAC (CC).
bool is_frame_header(std::uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

// Baseline, extended and progressive, Huffman or arithmetic coded: what libjpeg-turbo decodes.
bool is_decodable_process(std::uint8_t m) { return m == 0xC0 || m == 0xC1 || m == 0xC2 || m == 0xC9 || m == 0xCA; }

struct FrameInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  unsigned components = 0;
  // A progressive decode keeps every coefficient of the picture at once, whatever the output size.
  std::uint64_t progressive_coefficient_bytes = 0;
  bool adobe = false;  // an APP14 "Adobe" segment: CMYK stored inverted, as Photoshop writes it
};

// A small read window over the source, so walking byte by byte over fill bytes stays cheap.
class Window {
 public:
  explicit Window(ByteSource& source) : source_(source) {}

  Result<std::optional<std::uint8_t>> byte_at(std::uint64_t pos) {
    if (pos < start_ || pos >= start_ + length_) {
      TOVREL_TRY(length_, source_.read_at(pos, buffer_));
      start_ = pos;
      if (length_ == 0) return std::optional<std::uint8_t>{};
    }
    return std::optional<std::uint8_t>{buffer_[pos - start_]};
  }

  Result<std::uint8_t> require(std::uint64_t pos) {
    TOVREL_TRY(const std::optional<std::uint8_t> b, byte_at(pos));
    if (!b) return fail("unexpected end of JPEG data");
    return *b;
  }

  Result<std::uint16_t> u16(std::uint64_t pos) {
    TOVREL_TRY(const std::uint8_t high, require(pos));
    TOVREL_TRY(const std::uint8_t low, require(pos + 1));
    return static_cast<std::uint16_t>(high << 8 | low);
  }

 private:
  ByteSource& source_;
  std::array<std::uint8_t, 4096> buffer_{};
  std::uint64_t start_ = 0;
  std::size_t length_ = 0;
};

// Bytes between segments are tolerated the way libjpeg tolerates them: skipped up to the next marker.
constexpr std::uint64_t MAX_GARBAGE = 1 << 20;

// How far to walk: a header read stops at the frame header; a decode goes on to the first scan, since
// the Adobe segment may follow the frame header.
enum class WalkTo { Frame, Scan };

// The coefficient buffer of a multi-scan decode: every component in whole MCUs of 8 × 8 blocks of
// 64 two-byte coefficients (ITU-T T.81, A.1.1 and B.2.2), as libjpeg keeps it.
Result<std::uint64_t> coefficient_bytes(Window& window, std::uint64_t frame, std::uint16_t length,
                                        std::uint32_t width, std::uint32_t height, unsigned components) {
  if (length < 8 + 3 * components) return fail("JPEG frame header too short");
  std::array<std::uint8_t, 4> horizontal{}, vertical{};
  std::uint32_t max_h = 1, max_v = 1;
  for (unsigned c = 0; c < components; ++c) {
    TOVREL_TRY(const std::uint8_t factors, window.require(frame + 9 + 3 * c));
    horizontal[c] = std::max<std::uint8_t>(factors >> 4, 1);
    vertical[c] = std::max<std::uint8_t>(factors & 0x0F, 1);
    max_h = std::max<std::uint32_t>(max_h, horizontal[c]);
    max_v = std::max<std::uint32_t>(max_v, vertical[c]);
  }
  const std::uint64_t mcus_across = (std::uint64_t{width} + 8 * max_h - 1) / (8 * max_h);
  const std::uint64_t mcus_down = (std::uint64_t{height} + 8 * max_v - 1) / (8 * max_v);
  std::uint64_t bytes = 0;
  for (unsigned c = 0; c < components; ++c) bytes += mcus_across * horizontal[c] * mcus_down * vertical[c] * 128;
  return bytes;
}

Result<FrameInfo> walk_markers(ByteSource& source, WalkTo until) {
  Window window(source);
  TOVREL_TRY(const std::uint16_t soi, window.u16(0));
  if (soi != (0xFF00 | SOI)) return fail("not a JPEG file: starts with no SOI marker");
  FrameInfo info;
  std::uint64_t pos = 2;
  for (;;) {
    const std::uint64_t garbage_end = pos + MAX_GARBAGE;
    for (;;) {
      TOVREL_TRY(const std::uint8_t b, window.require(pos));
      if (b == 0xFF) break;
      if (++pos > garbage_end) return fail("no JPEG marker found");
    }
    std::uint8_t marker = 0xFF;
    while (marker == 0xFF) {  // fill bytes, T.81 B.1.1.2
      TOVREL_TRY(marker, window.require(++pos));
    }
    ++pos;
    if (marker == 0x00) continue;  // a stuffed byte outside a scan: garbage
    if (marker == SOI || marker == TEM || is_restart(marker)) continue;
    if (marker == EOI || marker == SOS) {
      if (info.components == 0) return fail("JPEG data has no frame header before its first scan");
      return info;
    }
    TOVREL_TRY(const std::uint16_t length, window.u16(pos));
    if (length < 2) return fail(fmt::format("JPEG segment 0x{:02X} has a bad length", marker));
    if (is_frame_header(marker)) {
      if (!is_decodable_process(marker)) return fail(fmt::format("unsupported JPEG process (SOF{})", marker - 0xC0));
      if (length < 8) return fail("JPEG frame header too short");
      TOVREL_TRY(const std::uint8_t precision, window.require(pos + 2));
      TOVREL_TRY(const std::uint16_t height, window.u16(pos + 3));
      TOVREL_TRY(const std::uint16_t width, window.u16(pos + 5));
      TOVREL_TRY(const std::uint8_t components, window.require(pos + 7));
      if (precision != 8) return fail(fmt::format("unsupported JPEG precision of {} bits", precision));
      if (width == 0 || height == 0) return fail("JPEG frame header gives no size");
      if (components != 1 && components != 3 && components != 4) {
        return fail(fmt::format("unsupported JPEG with {} components", components));
      }
      info.width = width;
      info.height = height;
      info.components = components;
      if (marker == 0xC2 || marker == 0xCA) {
        TOVREL_TRY(info.progressive_coefficient_bytes, coefficient_bytes(window, pos, length, width, height, components));
      }
      if (until == WalkTo::Frame) return info;
    }
    if (marker == APP14 && length >= 14) {
      std::array<std::uint8_t, 5> id{};
      for (std::size_t i = 0; i < id.size(); ++i) {
        TOVREL_TRY(id[i], window.require(pos + 2 + i));
      }
      if (std::memcmp(id.data(), "Adobe", 5) == 0) info.adobe = true;
    }
    pos += length;
  }
}

bool sniff(std::span<const std::uint8_t> head) {
  return head.size() >= 3 && head[0] == 0xFF && head[1] == SOI && head[2] == 0xFF;
}

PixelLayout layout_for(unsigned components) { return components == 1 ? PixelLayout::Gray8 : PixelLayout::Rgb8; }

Result<HeaderInfo> header(ByteSource& source) {
  TOVREL_TRY(const FrameInfo frame, walk_markers(source, WalkTo::Frame));
  return HeaderInfo{frame.width, frame.height, layout_for(frame.components)};
}

Result<TurboJpegHandle> new_handle() {
  TurboJpegHandle handle(tjInitDecompress());
  if (!handle) return fail(fmt::format("cannot start the JPEG decoder: {}", tjGetErrorStr2(nullptr)));
  return handle;
}

// TurboJPEG reports warnings as failures after it has decoded what it could. A truncated or corrupt
// stream must not pass as a picture with a grey band, but stray bytes between segments are harmless.
Status check_decompress(void* handle, int result) {
  if (result == 0) return {};
  const std::string text = tjGetErrorStr2(handle);
  if (tjGetErrorCode(handle) == TJERR_WARNING && text.find("extraneous bytes before marker") != std::string::npos) {
    return {};
  }
  return fail(text);
}

// Only the multiplicative model is possible without a CMYK profile: R = (1 - C)(1 - K).
void cmyk_to_rgb(std::span<const std::uint8_t> cmyk, DecodedImage& out, bool inverted) {
  std::uint8_t* dst = out.pixels().data();
  const std::size_t pixels = std::size_t{out.width()} * out.height();
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* p = cmyk.data() + 4 * i;
    const unsigned k = inverted ? p[3] : 255u - p[3];
    for (int c = 0; c < 3; ++c) {
      const unsigned ink = inverted ? p[c] : 255u - p[c];
      dst[3 * i + c] = static_cast<std::uint8_t>((ink * k + 127) / 255);
    }
  }
}

constexpr int DECODE_FLAGS = TJFLAG_LIMITSCANS;

std::uint32_t scaled(std::uint32_t size, std::uint32_t eighths) {
  return static_cast<std::uint32_t>((std::uint64_t{size} * eighths + 7) / 8);
}

struct Size {
  std::uint32_t width;
  std::uint32_t height;
};

// The inverse DCT can stop at 1/8, 2/8 or 4/8 of each side (rounded up); the first of these whose
// width or height reaches the wanted long side, else the full size.
Size reduced_size(std::uint32_t width, std::uint32_t height, std::uint32_t wanted_long_side) {
  if (wanted_long_side == FULL_SIZE || std::max(width, height) <= wanted_long_side) return {width, height};
  for (const std::uint32_t eighths : {1u, 2u, 4u}) {
    if (scaled(width, eighths) >= wanted_long_side || scaled(height, eighths) >= wanted_long_side) {
      return {scaled(width, eighths), scaled(height, eighths)};
    }
  }
  return {width, height};
}

Result<DecodedImage> decode(ByteSource& source, std::uint32_t wanted_long_side) {
  TOVREL_TRY(const std::span<const std::uint8_t> data, source.contents());
  TOVREL_TRY(const FrameInfo frame, walk_markers(source, WalkTo::Scan));
  if (frame.progressive_coefficient_bytes > MAX_PIXEL_BYTES) {
    return fail(fmt::format("image too large: a progressive JPEG of {} x {} needs {} bytes of coefficients, more "
                            "than the limit of {}", frame.width, frame.height, frame.progressive_coefficient_bytes,
                            MAX_PIXEL_BYTES));
  }
  TOVREL_TRY(TurboJpegHandle handle, new_handle());
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(handle.get(), data.data(), data.size(), &width, &height, &subsampling, &colorspace) != 0) {
    return fail(tjGetErrorStr2(handle.get()));
  }
  const auto w = static_cast<std::uint32_t>(width), h = static_cast<std::uint32_t>(height);
  if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK) {
    // Four bytes a pixel, C M Y K in place of R G B A; always at full size, as the conversion is ours.
    TOVREL_TRY(DecodedImage cmyk, DecodedImage::create(w, h, PixelLayout::Rgba8));
    TOVREL_CHECK(check_decompress(handle.get(), tjDecompress2(handle.get(), data.data(), data.size(),
                                                              cmyk.pixels().data(), width, 0, height, TJPF_CMYK,
                                                              DECODE_FLAGS)));
    TOVREL_TRY(DecodedImage rgb, DecodedImage::create(w, h, PixelLayout::Rgb8));
    cmyk_to_rgb(cmyk.pixels(), rgb, frame.adobe);
    return rgb;
  }
  const bool gray = colorspace == TJCS_GRAY;
  const Size size = reduced_size(w, h, wanted_long_side);
  const PixelLayout layout = gray ? PixelLayout::Gray8 : PixelLayout::Rgb8;
  TOVREL_TRY(DecodedImage image, DecodedImage::create(size.width, size.height, layout));
  // TurboJPEG takes the largest of its factors whose result fits the size asked for; k/8 fits exactly.
  TOVREL_CHECK(check_decompress(
      handle.get(), tjDecompress2(handle.get(), data.data(), data.size(), image.pixels().data(),
                                  static_cast<int>(size.width), static_cast<int>(image.row_bytes()),
                                  static_cast<int>(size.height), gray ? TJPF_GRAY : TJPF_RGB, DECODE_FLAGS)));
  return image;
}

}  // namespace

const RasterDecoder JPEG_DECODER{ImageFormat::Jpeg, "JPEG", EXTENSIONS, sniff, header, decode};

}  // namespace tovrel
