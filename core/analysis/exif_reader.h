// Reading a picture's EXIF fields: exiv2 finds them in their container (TIFF and TIFF-based RAW,
// JPEG, PNG, WebP, HEIF), and for HEIF files whose EXIF exiv2 cannot reach, libheif hands over the
// EXIF block. Damaged data ends as "no EXIF", never as an exception.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "core/analysis/exif_value.h"
#include "core/decoders/byte_source.h"

namespace tovrel {

struct ExifRecord {
  std::vector<ExifField> fields;  // in the reader's order, every directory

  const ExifField* find(ExifDirectory directory, std::uint16_t tag) const;
};

// None when the file's bytes cannot be read or hold no readable EXIF. The file's name tells a HEIF
// file; `source` is the file opened already.
std::optional<ExifRecord> read_exif(ByteSource& source, const std::filesystem::path& file);

// The same over an EXIF block that starts with its TIFF header (EXIF 2.32 section 4.5.2).
std::optional<ExifRecord> parse_exif_block(std::span<const std::uint8_t> tiff);

}  // namespace tovrel
