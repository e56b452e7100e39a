// JPEG through libjpeg(-turbo). The frame header and the ICC profile are found by our own marker walk (ITU-T T.81,
// Annex B), so a header read touches only the segment headers; pixels are decoded straight into the
// final buffer, reduced in the inverse DCT when the caller wants fewer.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "core/base/call_off.h"
#include "core/decoders/decoders.h"
#include "core/pixels/colour_profile.h"
// libjpeg_errors.h brings jpeglib.h, whose configuration decides which messages jerror.h numbers.
#include "core/pixels/libjpeg_errors.h"
#include <jerror.h>

namespace tovrel {
namespace {

constexpr std::array<std::string_view, 3> EXTENSIONS = {"jpg", "jpeg", "jpe"};

// The marker codes of T.81, Table B.1.
constexpr std::uint8_t SOI = 0xD8, EOI = 0xD9, SOS = 0xDA, TEM = 0x01;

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

// The ICC profile's segments (ICC.1:2010, B.4): APP2 segments that open with "ICC_PROFILE\0", the
// sequence number (1 … n) and n, in any order before the first scan.
constexpr std::uint8_t APP2 = 0xE2;
constexpr std::string_view ICC_SIGNATURE{"ICC_PROFILE\0", 12};

class IccSegments {
 public:
  Status add(ByteSource& source, std::uint64_t payload, std::uint16_t length) {
    if (length < 2 + ICC_SIGNATURE.size() + 2) return {};
    std::array<std::uint8_t, ICC_SIGNATURE.size() + 2> head{};
    TOVREL_CHECK(source.read_exact(payload, head));
    if (std::memcmp(head.data(), ICC_SIGNATURE.data(), ICC_SIGNATURE.size()) != 0) return {};
    const std::uint8_t number = head[ICC_SIGNATURE.size()], count = head[ICC_SIGNATURE.size() + 1];
    if (count_ == 0) count_ = count;
    if (number == 0 || count == 0 || count != count_ || number > count || seen_[number]) {
      broken_ = true;
      return {};
    }
    seen_[number] = true;
    parts_[number].resize(length - 2 - head.size());
    return source.read_exact(payload + head.size(), parts_[number]);
  }

  // Empty when a part is missing, twice there or numbered out of range: libjpeg, too, then takes the
  // picture as sRGB.
  std::vector<std::uint8_t> profile() const {
    std::vector<std::uint8_t> whole;
    if (broken_ || count_ == 0) return whole;
    for (unsigned n = 1; n <= count_; ++n) {
      if (!seen_[n]) return {};
      whole.insert(whole.end(), parts_[n].begin(), parts_[n].end());
    }
    return whole;
  }

 private:
  std::array<std::vector<std::uint8_t>, 256> parts_{};
  std::array<bool, 256> seen_{};
  unsigned count_ = 0;
  bool broken_ = false;
};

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

// Up to the frame header; with `icc`, on up to the first scan, collecting the profile's segments.
Result<FrameInfo> walk_markers(ByteSource& source, IccSegments* icc = nullptr) {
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
    if (is_frame_header(marker) && info.components == 0) {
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
      if (icc == nullptr) return info;
    } else if (marker == APP2 && icc != nullptr) {
      TOVREL_CHECK(icc->add(source, pos + 2, length));
    }
    pos += length;
  }
}

bool sniff(std::span<const std::uint8_t> head) {
  return head.size() >= 3 && head[0] == 0xFF && head[1] == SOI && head[2] == 0xFF;
}

PixelLayout layout_for(unsigned components) { return components == 1 ? PixelLayout::Gray8 : PixelLayout::Rgb8; }

Result<HeaderInfo> header(ByteSource& source) {
  TOVREL_TRY(const FrameInfo frame, walk_markers(source));
  return HeaderInfo{frame.width, frame.height, layout_for(frame.components)};
}

Result<EmbeddedColour> colour(ByteSource& source) {
  IccSegments icc;
  TOVREL_TRY(const FrameInfo frame, walk_markers(source, &icc));
  return EmbeddedColour{icc.profile(), frame.components == 4};
}

constexpr std::uint32_t eighths_of(std::uint32_t size, std::uint32_t eighths) {
  return static_cast<std::uint32_t>((std::uint64_t{size} * eighths + 7) / 8);
}

// The inverse DCT can stop at 1/8, 2/8 or 4/8 of each side (rounded up): the first of these whose
// width or height reaches the wanted long side, else 8/8.
std::uint32_t reduction_eighths(std::uint32_t width, std::uint32_t height, std::uint32_t wanted_long_side) {
  if (wanted_long_side == FULL_SIZE || std::max(width, height) <= wanted_long_side) return 8;
  for (const std::uint32_t eighths : {1u, 2u, 4u}) {
    if (eighths_of(width, eighths) >= wanted_long_side || eighths_of(height, eighths) >= wanted_long_side) {
      return eighths;
    }
  }
  return 8;
}

// A progressive stream may hold any number of scans, each of which the decoder reads whole.
constexpr int MAX_SCANS = 500;

// How often the decode asks whether it is still wanted: some 125 times for a 24 MP picture at half
// size, each a load of one flag.
constexpr JDIMENSION CALL_OFF_CHECK_ROWS = 16;

// libjpeg reports through these: a fatal error or a warning that means lost data jumps back to the
// decode with its text; warnings about the stream's form are passed over.
struct Messages {
  LibjpegErrors errors;  // first, so libjpeg's pointer to it is a pointer to the whole
  jpeg_progress_mgr progress;
};

// Warnings that leave every pixel in place: stray bytes between segments, scan parameters that a
// sequential decoder ignores, an unknown JFIF revision or Adobe transform code. Every other warning
// means damaged or missing data.
bool is_harmless(int code) {
  switch (code) {
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_JFIF_MAJOR:
    case JWRN_ADOBE_XFORM: return true;
    default: return false;
  }
}

void emit_message(j_common_ptr cinfo, int level) {
  if (level < 0 && !is_harmless(cinfo->err->msg_code)) libjpeg_error_exit(cinfo);
}

void limit_scans(j_common_ptr cinfo) {
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > MAX_SCANS) {
    std::snprintf(libjpeg_errors_of(cinfo).text, JMSG_LENGTH_MAX, "progressive JPEG has more than %d scans", MAX_SCANS);
    libjpeg_jump_back(cinfo);
  }
}

struct DecompressEnd {
  void operator()(jpeg_decompress_struct* cinfo) const { jpeg_destroy_decompress(cinfo); }
};

// Only the multiplicative model is possible without a CMYK profile: R = (1 - C)(1 - K).
void naive_cmyk_to_rgb(std::span<const std::uint8_t> cmyk, DecodedImage& out, CmykInk ink) {
  std::uint8_t* dst = out.pixels().data();
  const std::size_t pixels = std::size_t{out.width()} * out.height();
  const bool inverted = ink == CmykInk::Inverted;
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* p = cmyk.data() + 4 * i;
    const unsigned k = inverted ? p[3] : 255u - p[3];
    for (int c = 0; c < 3; ++c) {
      const unsigned ink_left = inverted ? p[c] : 255u - p[c];
      dst[3 * i + c] = static_cast<std::uint8_t>((ink_left * k + 127) / 255);
    }
  }
}

// What libjpeg hands out, and where each row goes: CMYK into a four-byte carrier of our own that
// finish turns into RGB, everything else straight into the picture.
struct Target {
  std::optional<DecodedImage> image;
  std::optional<DecodedImage> cmyk;
  std::vector<std::uint8_t> profile;
  CmykInk ink = CmykInk::Stored;
  bool called_off = false;  // the decode stopped between rows; its text is made outside the setjmp frame
};

Status allocate(jpeg_decompress_struct& cinfo, Target& target) {
  const bool cmyk = cinfo.out_color_space == JCS_CMYK;
  TOVREL_TRY(DecodedImage image,
             DecodedImage::create_reusing(cinfo.output_width, cinfo.output_height,
                                          cinfo.out_color_space == JCS_GRAYSCALE ? PixelLayout::Gray8 : PixelLayout::Rgb8));
  target.image.emplace(std::move(image));
  if (cmyk) {
    TOVREL_TRY(DecodedImage carrier, DecodedImage::create(cinfo.output_width, cinfo.output_height, PixelLayout::Rgba8));
    target.cmyk.emplace(std::move(carrier));
  }
  return {};
}

// The libjpeg calls of one decode. libjpeg leaves by longjmp on any fault, so everything this frame
// owns lives in `target` and `cinfo`, which outlive it, and nothing here needs unwinding.
bool run_decompress(jpeg_decompress_struct& cinfo, Messages& messages, std::span<const std::uint8_t> data,
                    std::uint32_t wanted_long_side, DecodeProgress* progress, Target& target,
                    std::string& allocation_error) {
  if (setjmp(messages.errors.jump) != 0) return false;
  jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&cinfo, TRUE);
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  if (cmyk) {
    // Always at full size, as the conversion is ours.
    cinfo.out_color_space = JCS_CMYK;
  } else {
    cinfo.out_color_space = cinfo.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    cinfo.scale_num = reduction_eighths(cinfo.image_width, cinfo.image_height, wanted_long_side);
    cinfo.scale_denom = 8;
  }
  target.ink = cinfo.saw_Adobe_marker ? CmykInk::Inverted : CmykInk::Stored;
  jpeg_start_decompress(&cinfo);
  if (const Status made = allocate(cinfo, target); !made) {
    allocation_error = made.error();
    return false;
  }
  DecodedImage& rows = target.cmyk ? *target.cmyk : *target.image;
  // CMYK rows become the picture's only at the end, when they are converted.
  DecodeProgress* const listener = target.cmyk ? nullptr : progress;
  while (cinfo.output_scanline < cinfo.output_height) {
    if (cinfo.output_scanline % CALL_OFF_CHECK_ROWS == 0 && work_called_off()) {
      target.called_off = true;
      return false;
    }
    JSAMPROW row = rows.row(cinfo.output_scanline);
    jpeg_read_scanlines(&cinfo, &row, 1);
    if (listener != nullptr) listener->rows_decoded(rows.rows(), cinfo.output_scanline);
  }
  jpeg_finish_decompress(&cinfo);
  return true;
}

Result<DecodedImage> finish(Target& target) {
  if (!target.image) return fail("the JPEG decoder gave no picture");
  DecodedImage image = std::move(*target.image);
  if (!target.cmyk) {
    image.set_icc_profile(std::move(target.profile));
    return image;
  }
  if (!convert_cmyk_to_srgb(target.cmyk->pixels(), target.ink, target.profile, image)) {
    naive_cmyk_to_rgb(target.cmyk->pixels(), image, target.ink);
  }
  return image;
}

// A decode that tells its rows as they come ends its listener's use of them before it frees them, on
// every way out of the decode but success, exceptions included.
class ListenerRelease {
 public:
  explicit ListenerRelease(DecodeProgress* progress) : progress_(progress) {}
  ListenerRelease(const ListenerRelease&) = delete;
  ListenerRelease& operator=(const ListenerRelease&) = delete;
  ~ListenerRelease() {
    if (progress_ != nullptr) progress_->decode_failing();
  }
  void succeeded() { progress_ = nullptr; }

 private:
  DecodeProgress* progress_;
};

// Through libjpeg's own interface rather than TurboJPEG's, which refuses sampling factors outside its
// short list (4:1:0, 1 × 4, mixed factors) and turns every warning into a failure.
Result<DecodedImage> decode_rows(ByteSource& source, std::uint32_t wanted_long_side, DecodeProgress* progress) {
  TOVREL_TRY(const std::span<const std::uint8_t> data, source.contents());
  IccSegments icc;
  TOVREL_TRY(const FrameInfo frame, walk_markers(source, &icc));
  if (frame.progressive_coefficient_bytes > MAX_PIXEL_BYTES) {
    return fail(fmt::format("image too large: a progressive JPEG of {} x {} needs {} bytes of coefficients, more "
                            "than the limit of {}", frame.width, frame.height, frame.progressive_coefficient_bytes,
                            MAX_PIXEL_BYTES));
  }
  Messages messages{};
  jpeg_decompress_struct cinfo{};
  cinfo.err = install_libjpeg_errors(messages.errors);
  messages.errors.manager.emit_message = emit_message;
  messages.progress.progress_monitor = limit_scans;
  jpeg_create_decompress(&cinfo);
  const std::unique_ptr<jpeg_decompress_struct, DecompressEnd> end(&cinfo);
  cinfo.progress = &messages.progress;
  Target target;
  ListenerRelease release(progress);  // after `target`, so it runs before the rows are freed
  target.profile = icc.profile();
  if (progress != nullptr) progress->colour_found(EmbeddedColour{target.profile, frame.components == 4});
  std::string allocation_error;
  if (!run_decompress(cinfo, messages, data, wanted_long_side, progress, target, allocation_error)) {
    if (target.called_off) return fail(std::string(CALLED_OFF_TEXT));
    return fail(allocation_error.empty() ? std::string(messages.errors.text) : allocation_error);
  }
  TOVREL_TRY(DecodedImage image, finish(target));
  if (progress != nullptr) progress->rows_decoded(image.rows(), image.height());
  release.succeeded();
  return image;
}

Result<DecodedImage> decode(ByteSource& source, std::uint32_t wanted_long_side) {
  return decode_rows(source, wanted_long_side, nullptr);
}

Result<DecodedImage> decode_with_progress(ByteSource& source, std::uint32_t wanted_long_side,
                                          DecodeProgress& progress) {
  return decode_rows(source, wanted_long_side, &progress);
}

}  // namespace

const RasterDecoder JPEG_DECODER{ImageFormat::Jpeg, "JPEG", EXTENSIONS, sniff, header, decode, colour,
                                 decode_with_progress};

}  // namespace tovrel
