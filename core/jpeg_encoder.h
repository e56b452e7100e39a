// Baseline JPEG (ITU-T T.81, sequential Huffman coding, in a JFIF 1.02 file) through TurboJPEG: the
// encoder of display files, quick renderings, view files and thumbnails.
#pragma once

#include <cstdint>
#include <vector>

#include "core/decoded_image.h"
#include "core/result.h"

namespace tovrel {

enum class ChromaSubsampling : std::uint8_t {
  S420,  // colour at half resolution both ways: small files, fast to encode and to decode
  S444,  // colour at full resolution
};

using JpegBytes = std::vector<std::uint8_t>;

// Encodes any 8-bit picture: Gray8 as a one-component JPEG, Rgb8 as colour, and GrayA8 and Rgba8
// with their alpha dropped (JPEG has none). Quality is libjpeg's 1 … 100. Pictures of 16-bit or
// float channels go through to_8bit (core/pixel_convert.h) first. The error is the encoder's detail.
Result<JpegBytes> encode_jpeg(const DecodedImage& image, int quality,
                              ChromaSubsampling subsampling = ChromaSubsampling::S420);

}  // namespace tovrel
