// A preview resized and encoded behind its decode: while the decoder fills the picture, a helper
// thread resamples each row of the preview whose source rows are decoded and hands it to the JPEG
// encoder, so the file is done a few rows after the decode rather than a resize and an encode later.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/base/result.h"
#include "core/decoders/byte_source.h"
#include "core/decoders/decoder.h"
#include "core/display/display_files.h"

namespace tovrel {

// The display file of the raster picture `file`, decoded reduced towards `wanted_long_side` and
// fitted within `long_side` square: the bytes encode_display_file gives at `quality` for the Triangle
// resample of what decode_raster_image returns, for a picture whose orientation turns nothing and
// that decodes to 8-bit gray or RGB through a decoder that tells its rows (JPEG). Errors: the
// decode's ("打开图片失败: …"), else "编码预览失败: …".
Result<EncodedDisplayFile> encode_preview_behind_decode(ByteSource& source, const std::filesystem::path& file,
                                                        std::uint32_t wanted_long_side, std::uint32_t long_side,
                                                        int quality);

}  // namespace tovrel
