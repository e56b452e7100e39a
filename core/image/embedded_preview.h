// The JPEG previews a camera embeds in its RAW files, found without knowing any RAW format: JPEG
// streams in the first and the last 4 MiB of the file, sized from their frame headers, the best
// fitting one decoded and turned upright.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>

#include "core/decoders/byte_source.h"
#include "core/decoders/decoder.h"
#include "core/pixels/decoded_image.h"
#include "core/pixels/resample.h"

namespace tovrel {

// At most 8 MiB of a RAW file is read, whatever its size: previews sit near its start or its end.
inline constexpr std::uint64_t PREVIEW_WINDOW_BYTES = 4'194'304;

// JPEG streams with a shorter long side are icons, never previews.
inline constexpr std::uint32_t MIN_PREVIEW_LONG_SIDE = 96;

enum class SmallerAllowed : bool { No, Yes };

// From the picture's own source, which the EXIF readers share, or from a file opened for the call.
// The smallest preview whose long side reaches `wanted` (0 counts as 1); when none does and smaller
// ones are allowed, the largest of those. Upright by the RAW file's own EXIF orientation, else the
// preview's. None when the file holds no preview that decodes.
std::optional<DecodedImage> extract_embedded_preview(ByteSource& raw, std::uint32_t wanted, SmallerAllowed smaller);
std::optional<DecodedImage> extract_embedded_preview(const std::filesystem::path& raw_file, std::uint32_t wanted,
                                                     SmallerAllowed smaller);

// A preview decoded for a smaller display: `pixels` reduced in the JPEG decoder to the smallest step
// whose long side still reaches the display's, `size` the preview's own upright size.
struct ReducedPreview {
  DecodedImage pixels;
  PixelSize size;
};

// The preview extract_embedded_preview picks, decoded towards `decode_long_side` (FULL_SIZE: as
// stored).
std::optional<ReducedPreview> extract_reduced_preview(ByteSource& raw, std::uint32_t wanted, SmallerAllowed smaller,
                                                      std::uint32_t decode_long_side);
std::optional<ReducedPreview> extract_reduced_preview(const std::filesystem::path& raw_file, std::uint32_t wanted,
                                                      SmallerAllowed smaller, std::uint32_t decode_long_side);

// One reading of a preview that extract_reduced_preview tries: its JPEG stream up to one of the
// ends it may have, its upright size and the EXIF orientation that turns it upright (the RAW file's
// own, else the preview's, else 1).
struct PreviewStream {
  std::span<const std::uint8_t> bytes;
  PixelSize size;
  std::uint16_t orientation = 1;
};

// Offers `read` each stream extract_reduced_preview tries, in its order, until `read` answers that
// it read one; false when none was read. For a caller that decodes the stream its own way.
bool read_preview_streams(ByteSource& raw, std::uint32_t wanted, SmallerAllowed smaller,
                          const std::function<bool(const PreviewStream&)>& read);

// The decoder that a preview stream's signature names; none for a stream that no decoder reads.
const RasterDecoder* preview_decoder(std::span<const std::uint8_t> stream);

// The stream as extract_reduced_preview gives it: decoded towards `decode_long_side`, in sRGB,
// upright; none when it does not decode.
std::optional<ReducedPreview> decode_preview_stream(const PreviewStream& stream, std::uint32_t decode_long_side);

// The first occurrence of `pattern` at or after `start`; none when there is none or the start lies
// at or beyond the end.
std::optional<std::size_t> find_bytes(std::span<const std::uint8_t> buffer, std::span<const std::uint8_t> pattern,
                                      std::size_t start);

}  // namespace tovrel
