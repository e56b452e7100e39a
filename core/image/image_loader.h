// Turning any supported picture file into pixels, and reading a picture's size without decoding it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/base/result.h"
#include "core/decoders/decoder.h"
#include "core/pixels/decoded_image.h"

namespace tovrel {

// The whole picture, upright. Chooses the road by the file's extension: SVG/SVGZ, JPEG XL, RAW and
// HEIC/HEIF/AVIF (through their plug-ins), else the raster decoder of that extension followed by
// the EXIF orientation. Errors are the user-facing texts ("打开图片失败: …" and the others).
DecodeResult decode_image(const std::filesystem::path& file);

// A JPEG (.jpg, .jpeg, .jpe) reduced inside the decoder to 1/8, 2/8 or 4/8, for callers that shrink the
// picture anyway; gray or RGB, not yet turned upright. Nothing when the file is not such a JPEG, is
// CMYK, is not larger than `wanted`, needs full size for `wanted`, or fails to decode: the caller then
// uses decode_image.
std::optional<DecodedImage> decode_jpeg_scaled(const std::filesystem::path& file, std::uint32_t wanted);

enum class FormatBy {
  SignatureThenExtension,  // the file's first bytes when they name a format, else the extension
  Extension,               // the extension alone
};

// Size and pixel layout from the file's header, without decoding pixels. The size is as stored
// (before any EXIF orientation); the layout is the one the decoder would produce. SVG has no header
// to read. The error is the decoder's own detail.
Result<ImageHeader> read_image_header(const std::filesystem::path& file, FormatBy format_by);

}  // namespace tovrel
