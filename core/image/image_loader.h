// Turning any supported picture file into pixels, and reading a picture's size without decoding it.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/base/result.h"
#include "core/decoders/byte_source.h"
#include "core/decoders/decoder.h"
#include "core/pixels/decoded_image.h"

namespace tovrel {

// The whole picture, upright, decoded in process. Chooses the road by the file's extension: SVG/SVGZ,
// JPEG XL, else the raster decoder of that extension followed by the EXIF orientation. RAW and
// HEIC/HEIF/AVIF files need their plug-ins (core/plugins/picture_decoder.h); here they are an
// unsupported format. A caller that shrinks the picture anyway names the long side it needs, and a
// decoder that can reduce while decoding stops there (see decoder.h). Errors are the user-facing
// texts ("打开图片失败: …" and the others).
DecodeResult decode_image(const std::filesystem::path& file, std::uint32_t wanted_long_side = FULL_SIZE);

// decode_image over a file the caller has already opened as `source`, so that a request which reads
// its header or orientation first still opens the file once. SVG is drawn from the file itself.
DecodeResult decode_image(ByteSource& source, const std::filesystem::path& file, std::uint32_t wanted_long_side);

// The raster road of decode_image over a file the caller has already opened as `source`.
DecodeResult decode_raster_image(ByteSource& source, const std::filesystem::path& file,
                                 std::uint32_t wanted_long_side);

// The raster road of decode_raster_image for a caller that works on the rows as they come, through
// a decoder that tells them (decode_with_progress): `progress` is told of them as they are decoded, and
// the picture is given as the decoder made it, neither turned by its orientation nor converted by
// its colour profile (told to `progress` first), which the caller applies. Errors as
// decode_raster_image's.
Result<DecodedImage> decode_raster_rows(ByteSource& source, const std::filesystem::path& file,
                                        std::uint32_t wanted_long_side, DecodeProgress& progress);

enum class FormatBy {
  SignatureThenExtension,  // the file's first bytes when they name a format, else the extension
  Extension,               // the extension alone
};

// Size and pixel layout from the file's header, without decoding pixels. The size is as stored
// (before any EXIF orientation); the layout is the one the decoder would produce. SVG has no header
// to read. The error is the decoder's own detail.
Result<ImageHeader> read_image_header(const std::filesystem::path& file, FormatBy format_by);
Result<ImageHeader> read_image_header(ByteSource& source, const std::filesystem::path& file, FormatBy format_by);

}  // namespace tovrel
