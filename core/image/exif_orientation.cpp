#include "core/image/exif_orientation.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <vector>

#include "core/image/exiv2_session.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t ORIENTATION_TAG = 274;
constexpr std::size_t SCAN_BYTES = 65536;

std::optional<std::uint16_t> orientation_from_exif_reader(std::span<const std::uint8_t> bytes) {
  std::optional<std::uint16_t> found;
  const Status read = read_exif_data(bytes, [&](const Exiv2::ExifData& exif) {
    const auto datum = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (datum == exif.end() || datum->count() == 0) return;
    const Exiv2::TypeId type = datum->typeId();
    if (type != Exiv2::unsignedByte && type != Exiv2::unsignedShort && type != Exiv2::unsignedLong) return;
    const long value = datum->toLong(0);
    // A LONG beyond 16 bits is no orientation; saturating keeps it out of 1 … 8 instead of letting
    // 65542 wrap around to 6.
    found = static_cast<std::uint16_t>(std::clamp<long>(value, 0, std::numeric_limits<std::uint16_t>::max()));
  });
  if (!read) return std::nullopt;
  return found;
}

// The scan looks at the first SCAN_BYTES only, however long the file.
std::optional<std::uint16_t> scan_head(ByteSource& source, const Result<std::span<const std::uint8_t>>& whole) {
  if (whole) return scan_exif_orientation(whole->first(std::min<std::size_t>(whole->size(), SCAN_BYTES)));
  std::vector<std::uint8_t> head(SCAN_BYTES);
  const Result<std::size_t> got = source.read_at(0, head);
  head.resize(got ? *got : 0);
  return scan_exif_orientation(head);
}

struct TiffReader {
  std::span<const std::uint8_t> bytes;
  bool big_endian;

  std::uint16_t u16(std::size_t at) const {
    return big_endian ? static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1])
                      : static_cast<std::uint16_t>(bytes[at + 1] << 8 | bytes[at]);
  }
  std::uint32_t u32(std::size_t at) const {
    const std::uint32_t high = u16(at), low = u16(at + 2);
    return big_endian ? (high << 16 | low) : (low << 16 | high);
  }
};

// TIFF 6.0 section 2: "II" 2A 00 or "MM" 00 2A.
std::optional<bool> tiff_byte_order_at(std::span<const std::uint8_t> bytes, std::size_t at) {
  static constexpr std::array<std::uint8_t, 4> LITTLE = {'I', 'I', 0x2A, 0x00};
  static constexpr std::array<std::uint8_t, 4> BIG = {'M', 'M', 0x00, 0x2A};
  if (std::equal(LITTLE.begin(), LITTLE.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at))) return false;
  if (std::equal(BIG.begin(), BIG.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at))) return true;
  return std::nullopt;
}

// A TIFF header counts at the file's start, or right behind the "Exif\0\0" of a JPEG APP1 segment
// (EXIF 2.32 section 4.5.4); anywhere else the four bytes are just data.
bool is_accepted_position(std::span<const std::uint8_t> bytes, std::size_t at) {
  static constexpr std::array<std::uint8_t, 6> EXIF = {'E', 'x', 'i', 'f', 0, 0};
  return at == 0 ||
         (at >= 6 && std::equal(EXIF.begin(), EXIF.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at - 6)));
}

// Where the picture's pixel (u, v) comes from in the source, as a start and two steps in pixels.
struct Walk {
  std::int64_t x0, y0;
  std::int64_t ux, uy;  // one step right in the result
  std::int64_t vx, vy;  // one step down in the result
};

Walk walk_for(std::uint16_t orientation, std::int64_t w, std::int64_t h) {
  switch (orientation) {
    case 2: return {w - 1, 0, -1, 0, 0, 1};
    case 3: return {w - 1, h - 1, -1, 0, 0, -1};
    case 4: return {0, h - 1, 1, 0, 0, -1};
    case 5: return {0, 0, 0, 1, 1, 0};
    case 6: return {0, h - 1, 0, -1, 1, 0};
    case 7: return {w - 1, h - 1, 0, -1, -1, 0};
    case 8: return {w - 1, 0, 0, 1, -1, 0};
    default: return {0, 0, 1, 0, 0, 1};
  }
}

// Works in square tiles, so a quarter turn reads the source a few cache lines at a time rather than
// one line per pixel.
template <std::size_t PixelBytes>
void move_pixels(const DecodedImage& source, DecodedImage& target, const Walk& walk) {
  constexpr std::uint32_t TILE = 64;
  const auto pixel_step = static_cast<std::int64_t>(PixelBytes);
  const auto row_step = static_cast<std::int64_t>(source.row_bytes());
  const std::int64_t step_u = walk.ux * pixel_step + walk.uy * row_step;
  const std::int64_t step_v = walk.vx * pixel_step + walk.vy * row_step;
  const std::int64_t origin = walk.x0 * pixel_step + walk.y0 * row_step;
  const std::uint8_t* in = source.pixels().data();
  for (std::uint32_t tile_v = 0; tile_v < target.height(); tile_v += TILE) {
    const std::uint32_t v_end = std::min(target.height(), tile_v + TILE);
    for (std::uint32_t tile_u = 0; tile_u < target.width(); tile_u += TILE) {
      const std::uint32_t u_end = std::min(target.width(), tile_u + TILE);
      for (std::uint32_t v = tile_v; v < v_end; ++v) {
        std::uint8_t* out = target.row(v) + std::size_t{tile_u} * PixelBytes;
        std::int64_t at = origin + step_v * v + step_u * tile_u;
        for (std::uint32_t u = tile_u; u < u_end; ++u, out += PixelBytes, at += step_u) {
          std::memcpy(out, in + at, PixelBytes);
        }
      }
    }
  }
}

}  // namespace

std::optional<std::uint16_t> scan_exif_orientation(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 9) return std::nullopt;
  std::optional<std::size_t> header;
  std::optional<bool> big_endian;
  for (std::size_t at = 0; at + 9 <= bytes.size(); ++at) {
    big_endian = tiff_byte_order_at(bytes, at);
    if (big_endian && is_accepted_position(bytes, at)) {
      header = at;
      break;
    }
  }
  if (!header) return std::nullopt;
  const TiffReader tiff{bytes, *big_endian};
  if (bytes.size() - *header < 8) return std::nullopt;
  const std::uint64_t ifd = std::uint64_t{*header} + tiff.u32(*header + 4);
  if (ifd + 2 > bytes.size()) return std::nullopt;
  const std::uint16_t count = tiff.u16(static_cast<std::size_t>(ifd));
  for (std::uint64_t k = 0; k < count; ++k) {
    const std::uint64_t entry = ifd + 2 + 12 * k;
    if (entry + 12 > bytes.size()) break;
    const auto at = static_cast<std::size_t>(entry);
    if (tiff.u16(at) != ORIENTATION_TAG) continue;
    const std::uint16_t value = tiff.u16(at + 8);
    if (value >= 1 && value <= 8) return value;
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::uint16_t> read_exif_orientation(ByteSource& source) {
  // The bytes a decode has loaded, else the ends of a large file read into our own memory: a RAW
  // file's metadata sits at its start, and the exiv2 reader is never given a mapping of a file that
  // someone may cut short under it.
  const Result<std::span<const std::uint8_t>> whole = source.view();
  if (whole) {
    if (const auto found = orientation_from_exif_reader(*whole)) return found;
  }
  return scan_head(source, whole);
}

std::optional<std::uint16_t> read_exif_orientation(const fs::path& file) {
  Result<ByteSource> source = ByteSource::open_file(file);
  if (!source) return std::nullopt;
  return read_exif_orientation(*source);
}

std::optional<std::uint16_t> read_exif_orientation_in(std::span<const std::uint8_t> bytes) {
  return orientation_from_exif_reader(bytes);
}

DecodedImage apply_orientation(DecodedImage image, std::uint16_t orientation) {
  if (orientation < 2 || orientation > 8) return image;
  const bool swaps = orientation >= 5;
  auto turned = DecodedImage::create(swaps ? image.height() : image.width(), swaps ? image.width() : image.height(),
                                     image.layout());
  // The same number of bytes as the picture already holds, so only an exhausted heap gets here.
  if (!turned) return image;
  const Walk walk = walk_for(orientation, image.width(), image.height());
  switch (bytes_per_pixel(image.layout())) {
    case 1: move_pixels<1>(image, *turned, walk); break;
    case 2: move_pixels<2>(image, *turned, walk); break;
    case 3: move_pixels<3>(image, *turned, walk); break;
    case 4: move_pixels<4>(image, *turned, walk); break;
    case 6: move_pixels<6>(image, *turned, walk); break;
    case 8: move_pixels<8>(image, *turned, walk); break;
    case 12: move_pixels<12>(image, *turned, walk); break;
    case 16: move_pixels<16>(image, *turned, walk); break;
    default: return image;
  }
  return std::move(turned).value();
}

}  // namespace tovrel
