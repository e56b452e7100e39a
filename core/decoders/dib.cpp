/*
 * Turns a device-independent bitmap, from a BMP file or an icon, into 8-bit RGB or RGBA rows.
 * parse_dib reads the header and settles size, masks, palette place and layout; decode_dib relies
 * on those values and must get the same bytes. It loads the palette, creates a zeroed image and
 * hands the pixel data to either the run-length or the plain row decoder, which both write through
 * Writer so that row order and alpha are handled in one place. For icons the AND mask comes last,
 * because it overwrites the alpha the colour rows left.
 */
#include "core/decoders/dib.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace tovrel {
namespace {

constexpr std::uint32_t BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_ALPHABITFIELDS = 6;

// Neither reader checks bounds: callers make sure that the two or four bytes at `at` exist.
std::uint16_t u16_at(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

// One channel of a bit-field pixel, scaled to 8 bits.
struct Field {
  std::uint32_t mask = 0;
  unsigned shift = 0;
  std::uint32_t max = 0;

  // The shift is the number of zero bits below the mask, and the width runs from its lowest to its
  // highest set bit. For 0x03E0 that is shift 5, 5 bits and max 31.
  explicit Field(std::uint32_t m) : mask(m) {
    if (mask == 0) return;
    shift = static_cast<unsigned>(std::countr_zero(mask));
    const unsigned bits = 32 - static_cast<unsigned>(std::countl_zero(mask)) - shift;
    // Shifting a 32-bit one by 32 is undefined, so a mask that covers the whole pixel gets its
    // maximum directly.
    max = bits >= 32 ? UINT32_MAX : (std::uint32_t{1} << bits) - 1;
  }
  std::uint8_t operator()(std::uint32_t pixel) const {
    // An absent channel reads as 0; returning here also avoids dividing by a max of 0.
    if (mask == 0) return 0;
    const std::uint64_t value = (pixel & mask) >> shift;
    // Adding half of max rounds to nearest: 16 of 31 gives (4080 + 15) / 31 = 132, and 31 gives
    // 255. The 64-bit value keeps the product from overflowing for wide masks.
    return static_cast<std::uint8_t>((value * 255 + max / 2) / max);
  }
};

// Rows are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits, which take 4 words or
// 16 bytes.
std::uint64_t row_stride(std::uint32_t width, std::uint16_t bits) { return (std::uint64_t{width} * bits + 31) / 32 * 4; }

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
};

// Holds references to the image and its info, so both must outlive it. put() returns the address
// of the next pixel, 3 or 4 bytes on depending on the layout.
class Writer {
 public:
  Writer(DecodedImage& image, const DibInfo& info) : image_(image), info_(info), alpha_(has_alpha(image.layout())) {}

  // Row n in file order (bottom-up unless the header says top-down).
  std::uint8_t* row(std::uint32_t n) { return image_.row(info_.top_down ? n : info_.height - 1 - n); }

  std::uint8_t* put(std::uint8_t* px, Rgb c, std::uint8_t a = 255) const {
    *px++ = c.r;
    *px++ = c.g;
    *px++ = c.b;
    if (alpha_) *px++ = a;
    return px;
  }

 private:
  DecodedImage& image_;
  const DibInfo& info_;
  bool alpha_;
};

Result<std::vector<Rgb>> read_palette(std::span<const std::uint8_t> dib, const DibInfo& info) {
  std::vector<Rgb> palette(info.palette_entries);
  const std::uint64_t end = info.palette_offset + std::uint64_t{info.palette_entries} * info.palette_entry_size;
  // The end is computed in 64 bits and checked once, so the loop can read entries unchecked.
  if (end > dib.size()) return fail("BMP colour table is truncated");
  for (std::uint32_t i = 0; i < info.palette_entries; ++i) {
    const std::uint8_t* e = dib.data() + info.palette_offset + std::size_t{i} * info.palette_entry_size;
    // Entries are stored blue, green, red; a byte after the third is skipped.
    palette[i] = {e[2], e[1], e[0]};
  }
  return palette;
}

Status decode_rows(std::span<const std::uint8_t> data, const DibInfo& info, const std::vector<Rgb>& palette,
                   DecodedImage& image) {
  const std::uint64_t stride = row_stride(info.width, info.bit_count);
  // This one check covers every row read below, padding included.
  if (stride * info.height > data.size()) return fail("BMP pixel data is truncated");
  Writer writer(image, info);
  const Field red(info.masks[0]), green(info.masks[1]), blue(info.masks[2]), alpha(info.masks[3]);
  // Without an alpha mask the field would read 0 and make every pixel transparent, so such pixels
  // get 255 instead.
  const bool use_alpha = info.masks[3] != 0 && has_alpha(image.layout());
  for (std::uint32_t n = 0; n < info.height; ++n) {
    const std::uint8_t* src = data.data() + stride * n;
    std::uint8_t* dst = writer.row(n);
    for (std::uint32_t x = 0; x < info.width; ++x) {
      switch (info.bit_count) {
        case 1:
        case 2:
        case 4:
        case 8: {
          const unsigned bits = info.bit_count, per_byte = 8 / bits;
          // The leftmost pixel sits in the highest bits: at 4 bits a pixel, x = 0 shifts by 4 and
          // x = 1 by 0.
          const unsigned shift = 8 - bits * (x % per_byte + 1);
          const unsigned index = (src[x / per_byte] >> shift) & ((1u << bits) - 1);
          // An index past a short palette gives black instead of an error.
          dst = writer.put(dst, index < palette.size() ? palette[index] : Rgb{});
          break;
        }
        case 24: dst = writer.put(dst, {src[3 * x + 2], src[3 * x + 1], src[3 * x]}); break;
        case 16:
        case 32: {
          const std::uint32_t p = info.bit_count == 16 ? u16_at({src, 2 * std::size_t{info.width}}, 2 * std::size_t{x})
                                                       : u32_at({src, 4 * std::size_t{info.width}}, 4 * std::size_t{x});
          dst = writer.put(dst, {red(p), green(p), blue(p)}, use_alpha ? alpha(p) : 255);
          break;
        }
        default: return fail(fmt::format("unsupported BMP bit count {}", info.bit_count));
      }
    }
  }
  return {};
}

// Run-length data (RLE8 and RLE4 of the BMP format): runs, line ends, deltas and absolute runs.
// Pixels a delta or line end skips stay black.
Status decode_rle(std::span<const std::uint8_t> data, const DibInfo& info, const std::vector<Rgb>& palette,
                  DecodedImage& image) {
  const bool four = info.compression == BI_RLE4;
  Writer writer(image, info);
  const unsigned pixel_bytes = bytes_per_pixel(image.layout());
  std::uint32_t x = 0, y = 0;
  std::size_t at = 0;
  const auto plot = [&](unsigned index) {
    // x moves on even outside the image, so a run that is too long is cut at the right edge and
    // does not wrap into the next row.
    if (x < info.width && y < info.height) {
      writer.put(writer.row(y) + std::size_t{x} * pixel_bytes, index < palette.size() ? palette[index] : Rgb{});
    }
    ++x;
  };
  // Filling the last row ends the loop only once a line end or delta moves y past it; otherwise
  // the end-of-bitmap code does.
  while (y < info.height) {
    if (at + 2 > data.size()) return fail("BMP run-length data is truncated");
    const std::uint8_t count = data[at], value = data[at + 1];
    at += 2;
    if (count > 0) {
      // In 4-bit data a run alternates the two halves of the byte: count 5 with 0x1A plots 1, A,
      // 1, A, 1.
      for (unsigned i = 0; i < count; ++i) plot(four ? (i % 2 == 0 ? value >> 4 : value & 0x0F) : value);
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      ++y;
    } else if (value == 1) {  // end of bitmap
      return {};
    } else if (value == 2) {  // delta
      if (at + 2 > data.size()) return fail("BMP run-length data is truncated");
      // Both steps are unsigned, so a delta only moves forward in file order.
      x += data[at];
      y += data[at + 1];
      at += 2;
    } else {  // absolute run of `value` pixels, padded to a 16-bit boundary
      const std::size_t bytes = four ? (value + 1u) / 2 : value;
      if (at + bytes > data.size()) return fail("BMP run-length data is truncated");
      for (unsigned i = 0; i < value; ++i) plot(four ? (i % 2 == 0 ? data[at + i / 2] >> 4 : data[at + i / 2] & 0x0F) : data[at + i]);
      // Five 4-bit pixels take 3 bytes and one of padding, so the position advances by 4.
      at += bytes + (bytes % 2);
    }
  }
  return {};
}

// The 1-bit AND mask after an icon's colour rows: a set bit makes the pixel transparent. When the colour
// rows carry any alpha of their own (32-bit entries) the mask is ignored, as Windows does.
void apply_and_mask(std::span<const std::uint8_t> data, const DibInfo& info, DecodedImage& image) {
  const std::uint64_t stride = row_stride(info.width, 1);
  if (info.bit_count == 32) {
    for (std::uint32_t y = 0; y < info.height; ++y) {
      for (std::uint32_t x = 0; x < info.width; ++x) {
        // One pixel with alpha is enough to keep the decoded alpha of the whole icon.
        if (image.row(y)[4 * std::size_t{x} + 3] != 0) return;
      }
    }
  }
  const bool has_mask = stride * info.height <= data.size();
  Writer writer(image, info);
  for (std::uint32_t n = 0; n < info.height; ++n) {
    std::uint8_t* dst = writer.row(n);
    for (std::uint32_t x = 0; x < info.width; ++x) {
      // An icon whose mask is cut off is shown opaque rather than refused.
      const bool clear = has_mask && (data[stride * n + x / 8] >> (7 - x % 8) & 1);
      // Byte 3 is the alpha: parse_dib gives every icon the Rgba8 layout.
      dst[4 * std::size_t{x} + 3] = clear ? 0 : 255;
    }
  }
}

}  // namespace

Result<DibInfo> parse_dib(std::span<const std::uint8_t> head, DibKind kind) {
  if (head.size() < 4) return fail("BMP header is truncated");
  DibInfo info;
  info.header_size = u32_at(head, 0);
  std::int64_t height = 0;
  if (info.header_size == 12) {  // OS/2 core header
    if (head.size() < 12) return fail("BMP header is truncated");
    info.width = u16_at(head, 4);
    height = u16_at(head, 6);
    info.bit_count = u16_at(head, 10);
    info.palette_entry_size = 3;
  } else if (info.header_size >= 16 && info.header_size <= 124) {
    // A header longer than 40 bytes needs only its first 40 here; the masks beyond them are
    // checked separately.
    if (head.size() < std::min<std::size_t>(info.header_size, 40)) return fail("BMP header is truncated");
    // Fields past the declared header size read as 0, so a 16-byte header means no compression and
    // a full palette.
    const auto field = [&](std::size_t at) { return at + 4 <= info.header_size ? u32_at(head, at) : 0; };
    const auto width = static_cast<std::int32_t>(u32_at(head, 4));
    if (width <= 0) return fail(fmt::format("BMP width {} is invalid", width));
    info.width = static_cast<std::uint32_t>(width);
    height = static_cast<std::int32_t>(u32_at(head, 8));
    info.bit_count = u16_at(head, 14);
    info.compression = field(16);
    info.palette_entries = field(32);
    if (info.compression == BI_BITFIELDS || info.compression == BI_ALPHABITFIELDS) {
      // A 40-byte header is followed by the masks; later headers hold them inside.
      const std::size_t masks_at = 40;
      const std::size_t count = info.compression == BI_ALPHABITFIELDS || info.header_size >= 56 ? 4 : 3;
      const std::size_t masks_end = masks_at + 4 * count;
      if (head.size() < std::max<std::size_t>(masks_end, info.header_size)) return fail("BMP bit-field masks are truncated");
      for (std::size_t i = 0; i < count; ++i) info.masks[i] = u32_at(head, masks_at + 4 * i);
      // After a 40-byte header the palette starts behind the masks, at 52 for three or 56 for
      // four; otherwise the header size already covers them.
      info.palette_offset = std::max<std::size_t>(info.header_size, info.header_size == 40 ? masks_end : 0);
    }
  } else {
    return fail(fmt::format("unsupported BMP header size {}", info.header_size));
  }
  if (info.palette_offset == 0) info.palette_offset = info.header_size;

  if (height < 0) {
    if (kind == DibKind::Icon || height == INT32_MIN) return fail("BMP height is invalid");
    info.top_down = true;
    height = -height;
  }
  // An icon's height counts the colour rows and the AND mask rows together: 64 means a picture 32
  // high. A height of 1 becomes 0 and is refused next.
  if (kind == DibKind::Icon) height /= 2;
  if (height == 0) return fail("BMP height is zero");
  info.height = static_cast<std::uint32_t>(height);

  switch (info.compression) {
    case BI_RGB:
      if (info.bit_count == 16) info.masks = {0x7C00, 0x03E0, 0x001F, 0};
      // The top byte counts as alpha only in icons; in a plain bitmap it is ignored and the layout
      // stays RGB.
      if (info.bit_count == 32) info.masks = {0xFF0000, 0xFF00, 0xFF, kind == DibKind::Icon ? 0xFF000000u : 0};
      if (info.bit_count != 1 && info.bit_count != 2 && info.bit_count != 4 && info.bit_count != 8 &&
          info.bit_count != 16 && info.bit_count != 24 && info.bit_count != 32) {
        return fail(fmt::format("unsupported BMP bit count {}", info.bit_count));
      }
      break;
    case BI_RLE8:
    case BI_RLE4:
      if (info.bit_count != (info.compression == BI_RLE8 ? 8 : 4)) return fail("BMP run-length bit count is invalid");
      if (info.top_down) return fail("a top-down BMP cannot be run-length coded");
      break;
    case BI_BITFIELDS:
    case BI_ALPHABITFIELDS:
      if (info.bit_count != 16 && info.bit_count != 32) return fail("BMP bit fields need 16 or 32 bits a pixel");
      break;
    default: return fail(fmt::format("unsupported BMP compression {}", info.compression));
  }
  if (info.bit_count <= 8) {
    const std::uint32_t full = 1u << info.bit_count;
    // Zero stands for the full palette, 256 entries at 8 bits, and a larger count is cut to that.
    info.palette_entries = info.palette_entries == 0 ? full : std::min(info.palette_entries, full);
  } else {
    info.palette_entries = 0;
  }
  // A 12-byte header with 4-bit pixels has 16 entries of 3 bytes, so its pixels start at 12 + 48 =
  // 60.
  info.pixels_offset = info.palette_offset + std::uint64_t{info.palette_entries} * info.palette_entry_size;
  info.layout = kind == DibKind::Icon || info.masks[3] != 0 ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
  return info;
}

Result<DecodedImage> decode_dib(std::span<const std::uint8_t> dib, const DibInfo& info, DibKind kind,
                                std::optional<std::uint64_t> pixels_offset) {
  // Both offsets count from the start of `dib`, not of the file around it.
  const std::uint64_t offset = pixels_offset.value_or(info.pixels_offset);
  if (offset > dib.size()) return fail("BMP pixel data is missing");
  TOVREL_TRY(const std::vector<Rgb> palette, read_palette(dib, info));
  // Zeroed memory is what makes the pixels skipped by run-length data black.
  TOVREL_TRY(DecodedImage image, DecodedImage::create_zeroed(info.width, info.height, info.layout));
  const std::span<const std::uint8_t> data = dib.subspan(static_cast<std::size_t>(offset));
  if (info.compression == BI_RLE8 || info.compression == BI_RLE4) {
    TOVREL_CHECK(decode_rle(data, info, palette, image));
  } else {
    TOVREL_CHECK(decode_rows(data, info, palette, image));
  }
  if (kind == DibKind::Icon) {
    const std::uint64_t colour_bytes = row_stride(info.width, info.bit_count) * info.height;
    // The mask follows the uncompressed size of the colour rows. Clamping keeps the subspan valid
    // when the data is shorter, and the empty rest then counts as no mask.
    apply_and_mask(data.subspan(std::min<std::size_t>(data.size(), colour_bytes)), info, image);
  }
  return image;
}

}  // namespace tovrel
