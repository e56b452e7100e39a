// A preview resized and encoded behind its decode: while the decoder fills the picture, a helper
// thread resamples each row of the preview whose source rows are decoded and hands it to the JPEG
// encoder, so the file is done a few rows after the decode rather than a resize and an encode later.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "core/base/growing_bytes.h"
#include "core/base/result.h"
#include "core/decoders/byte_source.h"
#include "core/decoders/decoder.h"
#include "core/display/display_files.h"
#include "core/pixels/jpeg_encoder.h"
#include "core/pixels/resample.h"

namespace tovrel {

// A change made to each fitted row before it is encoded: `width` pixels of `layout` in place.
using RowChange = std::function<void(std::uint8_t* row, std::uint32_t width, PixelLayout layout)>;

// What the helper makes of the decoded rows, converted to sRGB on the way as the whole-picture road
// converts the picture: resampled by `filter` to fitted(the decoded size) (that size itself: rows
// copied), each row then changed by `row_change` when there is one, and encoded at `quality`.
struct BehindDecodePlan {
  std::function<PixelSize(PixelSize decoded)> fitted;
  ResampleFilter filter = ResampleFilter::Triangle;
  int quality = PREVIEW_JPEG_QUALITY;
  RowChange row_change;
  // When set, the file's bytes are appended here as they are encoded, for a reader that takes them
  // before the file is whole; the caller ends it.
  GrowingBytes* published = nullptr;
};

// A decode that tells its rows to `progress` and gives the picture neither turned nor converted
// (decode_raster_rows, a decoder's decode_with_progress).
using RowsDecode = std::function<Result<DecodedImage>(DecodeProgress& progress)>;

// The decode's own outcome, and when it succeeded the file the helper made or the helper's error.
struct BehindDecodeOutcome {
  Status decoded;
  Result<JpegBytes> encoded;
};

// Runs `decode` with the helper behind it, for 8-bit gray or RGB rows whose orientation turns
// nothing: the bytes encode_jpeg gives at plan.quality for the same resample and row change of the
// whole decoded picture.
BehindDecodeOutcome encode_behind_decode(const RowsDecode& decode, const BehindDecodePlan& plan);

// The display file of the raster picture `file`, decoded reduced towards `wanted_long_side` and
// fitted within `long_side` square: the bytes encode_display_file gives at `quality` for the Triangle
// resample of what decode_raster_image returns, for a picture whose orientation turns nothing and
// that decodes to 8-bit gray or RGB through a decoder that tells its rows (JPEG), appended to
// `published` as they are encoded when it is given. Errors: the
// decode's ("打开图片失败: …"), else "编码预览失败: …".
Result<EncodedDisplayFile> encode_preview_behind_decode(ByteSource& source, const std::filesystem::path& file,
                                                        std::uint32_t wanted_long_side, std::uint32_t long_side,
                                                        int quality, GrowingBytes* published = nullptr);

}  // namespace tovrel
