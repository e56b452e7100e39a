// EXIF orientation (tag 274, 0x0112; EXIF 2.32 section 4.6.4, TIFF 6.0 section 8): how a picture
// stored in sensor orientation is turned for viewing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "core/decoders/byte_source.h"
#include "core/pixels/decoded_image.h"

namespace tovrel {

// The primary image's orientation as the EXIF reader finds it in the file's container (JPEG, TIFF
// and TIFF-based RAW, PNG, WebP, HEIF), even a value outside 1 … 8; failing that, the value 1 … 8
// that a scan of the file's first 64 KiB finds. None when neither finds one. Reads from the source
// the request has already opened; the path form opens one of its own.
std::optional<std::uint16_t> read_exif_orientation(ByteSource& source);
std::optional<std::uint16_t> read_exif_orientation(const std::filesystem::path& file);

// The fallback scan on its own: the first TIFF header at the start of `bytes` or behind "Exif\0\0",
// its first IFD, its first entry with tag 274. None unless that value is 1 … 8.
std::optional<std::uint16_t> scan_exif_orientation(std::span<const std::uint8_t> bytes);

// The EXIF reader alone over a stream in memory (an embedded JPEG preview): the primary image's
// orientation, even a value outside 1 … 8; none when it finds no such tag.
std::optional<std::uint16_t> read_exif_orientation_in(std::span<const std::uint8_t> bytes);

// Turns the picture upright: 2 mirrors left-right, 3 turns 180°, 4 mirrors top-bottom, 5 transposes,
// 6 turns 90° clockwise, 7 transverses, 8 turns 90° counter-clockwise; 5 … 8 swap width and height.
// Any other value leaves the picture as it is. Pixels are moved, never resampled; the layout stays.
DecodedImage apply_orientation(DecodedImage image, std::uint16_t orientation);

}  // namespace tovrel
