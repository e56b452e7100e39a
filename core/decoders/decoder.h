// The contract every in-process raster decoder meets, and the one table they are registered in.
//
// A decoder offers three steps: sniff (does this signature belong to me?), header (size and pixel
// layout without decoding pixels) and decode; those of formats with a colour profile a fourth,
// colour (the profile, without decoding pixels). The header's layout is exactly the layout decode
// produces, so callers can plan buffers from it. Decode is told the long side its caller wants: a
// decoder that can reduce while decoding returns the smallest reduction whose long side still reaches
// it, so the caller's resampler starts from fewer pixels; every other decoder returns the full size.
// Error texts are the decoder's own detail; the loader puts the user-facing label in front.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/decoders/byte_source.h"
#include "core/pixels/decoded_image.h"

namespace tovrel {

enum class ImageFormat : std::uint8_t { Jpeg, Png, Gif, WebP, Tiff, Bmp, Ico, Jxl };

struct ImageHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelLayout layout = PixelLayout::Rgb8;
  ImageFormat format = ImageFormat::Jpeg;
};

// The size and layout a decoder reports before decoding; the loader fills in the format.
struct HeaderInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelLayout layout = PixelLayout::Rgb8;
};

// What a picture's header tells of its colours: the embedded ICC profile (empty when there is none),
// exactly as decode will attach it, and whether the samples are CMYK.
struct EmbeddedColour {
  std::vector<std::uint8_t> profile;
  bool cmyk = false;
};

// The wanted long side that asks for the picture as stored.
inline constexpr std::uint32_t FULL_SIZE = 0;

// Enough leading bytes for every signature in the table.
inline constexpr std::size_t SNIFF_BYTES = 16;

// Told, while a decode runs, how far down the picture it has come, so that work on the top rows can
// start before the last is decoded. Called on the decoding thread with `rows` rising: the first
// `rows` rows of `picture`, the buffer the decode returns, hold their final samples (before any
// colour profile is applied), which the decoder no longer touches and the listener may change. The
// decode can still fail after that; its result tells.
class DecodeProgress {
 public:
  // Before the first row: the colour profile the rows are in, as decode attaches it.
  virtual void colour_found(const EmbeddedColour& colour) = 0;
  virtual void rows_decoded(const ImageRows& picture, std::uint32_t rows) = 0;
  // The decode is failing: called before it frees the rows it may have told of, on every way out
  // but success; the listener is done with them when this returns.
  virtual void decode_failing() = 0;

 protected:
  ~DecodeProgress() = default;
};

struct RasterDecoder {
  ImageFormat format;
  std::string_view name;
  std::span<const std::string_view> extensions;  // lower-case, without the dot
  bool (*sniff)(std::span<const std::uint8_t> head);
  Result<HeaderInfo> (*header)(ByteSource& source);
  Result<DecodedImage> (*decode)(ByteSource& source, std::uint32_t wanted_long_side);
  Result<EmbeddedColour> (*colour)(ByteSource& source) = nullptr;  // null: the format has no profile we read
  // decode, telling `progress` of its rows as they are done; null for a decoder that cannot tell.
  Result<DecodedImage> (*decode_with_progress)(ByteSource& source, std::uint32_t wanted_long_side,
                                               DecodeProgress& progress) = nullptr;
};

const RasterDecoder* decoder_for_extension(std::string_view lower_extension);
const RasterDecoder* decoder_for_signature(std::span<const std::uint8_t> head);
const RasterDecoder& decoder_for_format(ImageFormat format);

// Reads the first SNIFF_BYTES (fewer for a short stream).
Result<std::span<const std::uint8_t>> read_sniff_bytes(ByteSource& source, std::span<std::uint8_t, SNIFF_BYTES> buffer);

}  // namespace tovrel
