// The device-independent bitmap shared by BMP files and ICO entries (Microsoft's BITMAPINFOHEADER
// family: the OS/2 core header, the 40-byte info header and its V2 to V5 extensions).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "core/base/result.h"
#include "core/decoders/decoder.h"
#include "core/pixels/decoded_image.h"

namespace tovrel {

enum class DibKind {
  Bitmap,  // a BMP file: alpha only from an explicit alpha mask
  Icon,    // an ICO entry: the height covers colour and AND mask, the result always has alpha
};

struct DibInfo {
  std::uint32_t header_size = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;       // rows of the picture (for an icon, half the stored height)
  bool top_down = false;
  std::uint16_t bit_count = 0;
  std::uint32_t compression = 0;  // 0 none, 1 RLE8, 2 RLE4, 3 bit fields, 6 bit fields with alpha
  std::array<std::uint32_t, 4> masks{};  // red, green, blue, alpha
  std::uint32_t palette_entries = 0;
  std::uint32_t palette_entry_size = 4;  // 3 for the OS/2 core header
  std::uint64_t palette_offset = 0;      // from the start of the header
  std::uint64_t pixels_offset = 0;       // where pixel data starts when nothing says otherwise
  PixelLayout layout = PixelLayout::Rgb8;
};

// The largest header we know plus the masks that may follow a 40-byte one.
inline constexpr std::size_t DIB_HEAD_BYTES = 124 + 16;

// Reads the header at the start of `head`; pixel data need not be present.
Result<DibInfo> parse_dib(std::span<const std::uint8_t> head, DibKind kind);

// Decodes a whole DIB held in `dib` (header first); `pixels_offset`, when given, overrides where the
// pixel data starts (a BMP file header says so).
Result<DecodedImage> decode_dib(std::span<const std::uint8_t> dib, const DibInfo& info, DibKind kind,
                                std::optional<std::uint64_t> pixels_offset);

}  // namespace tovrel
