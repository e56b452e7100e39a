// Baseline JPEG (ITU-T T.81, sequential Huffman coding, in a JFIF 1.02 file) through TurboJPEG: the
// encoder of display files, quick renderings, view files and thumbnails.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/result.h"
#include "core/pixels/decoded_image.h"

namespace tovrel {

enum class ChromaSubsampling : std::uint8_t {
  S420,  // colour at half resolution both ways: small files, fast to encode and to decode
  S444,  // colour at full resolution
};

using JpegBytes = std::vector<std::uint8_t>;

// libjpeg's JPEG_MAX_DIMENSION, a little below the 65535 that the frame header of T.81 (B.2.2)
// could hold; it also keeps every size within the int that TurboJPEG takes.
inline constexpr std::uint32_t JPEG_MAX_SIDE = 65500;

// Encodes any picture as 8-bit: gray as a one-component JPEG, colour as YCbCr; alpha is dropped
// (JPEG has none) and 16-bit or float samples are brought to 8 bits first (convert_depth). Quality
// is libjpeg's 1 … 100. The error is the encoder's detail.
Result<JpegBytes> encode_jpeg(const DecodedImage& image, int quality,
                              ChromaSubsampling subsampling = ChromaSubsampling::S420);

}  // namespace tovrel
