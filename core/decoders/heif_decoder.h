// HEIC, HEIF and AVIF pictures through libheif (ISO/IEC 23008-12), which decodes HEVC and AV1 and
// applies what the container describes: rotation, mirror, grid tiles and alpha.
//
// These are pure functions of the file's bytes, for the limited child that decodes them: libheif and
// its codecs read untrusted, complex files, so the program does not run them in its own process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "core/base/result.h"
#include "core/pixels/decoded_image.h"

namespace tovrel {

// What the primary picture of a HEIF file is made of, read from its boxes alone (no decoding).
struct HeifTraits {
  bool hevc = false;       // coded as HEVC (HEIC), directly or in its tiles
  bool transform = false;  // a rotation (irot), a mirror (imir) or a crop (clap)
  bool grid = false;       // a grid or an overlay of other pictures
  bool alpha = false;      // an auxiliary alpha picture
  bool profile = false;    // an embedded ICC profile
};

// The traits of the file's primary picture; fails when the boxes do not name one.
Result<HeifTraits> read_heif_traits(std::span<const std::uint8_t> file);

// Debian 12's FFmpeg 5.1 opens no HEVC-coded HEIF file, and of an AVIF it decodes the first coded
// picture alone, as stored: without these traits it gives the picture as the file describes it.
bool ffmpeg_shows_as_described(const HeifTraits& traits);

struct HeifPicture {
  DecodedImage image;          // upright, in sRGB: 8 or 16 bits, RGB or RGBA with straight alpha
  std::vector<std::uint8_t> exif;  // the TIFF-structured EXIF block, empty when there is none
};

// The primary picture as the file describes it, converted to sRGB through its ICC profile. A picture
// larger than the decode limit (MAX_PIXEL_BYTES) fails before libheif decodes it.
Result<HeifPicture> decode_heif(std::span<const std::uint8_t> file);

class ByteSource;

// The limited child's body: decode_heif's picture of the whole file.
Result<DecodedImage> decode_heif_body(ByteSource& file, std::uint32_t wanted_long_side);

// decode_heif of the file in the limited child, stopped after `timeout_seconds` (and at its CPU and
// memory limits); the error is the decoder's text, or what stopped the child.
Result<DecodedImage> decode_heif_in_limited_child(const std::filesystem::path& path, std::uint64_t timeout_seconds);

// The primary picture's EXIF block (the part from the TIFF header on), or nothing; read from the
// boxes alone, without libheif, so the program's own process can read it.
std::vector<std::uint8_t> heif_exif_block(std::span<const std::uint8_t> file);

}  // namespace tovrel
