// Baseline JPEG (ITU-T T.81, sequential Huffman coding, in a JFIF 1.02 file) through libjpeg: the
// encoder of display files, quick renderings, view files and thumbnails.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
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
// could hold.
inline constexpr std::uint32_t JPEG_MAX_SIDE = 65500;

// Encodes any picture as 8-bit: gray as a one-component JPEG, colour as YCbCr; alpha is dropped
// (JPEG has none) and 16-bit or float samples are brought to 8 bits first (convert_depth). Quality
// is libjpeg's 1 … 100. The error is the encoder's detail.
Result<JpegBytes> encode_jpeg(const DecodedImage& image, int quality,
                              ChromaSubsampling subsampling = ChromaSubsampling::S420);

// The same encoder fed a row at a time, top to bottom, for pictures whose rows are made one after
// another (a resize running behind a decode); encode_jpeg is this over every row, so both give the
// same bytes. Takes 8-bit Gray8, Rgb8 or Rgba8 rows (alpha dropped); the errors are encode_jpeg's.
class JpegRowEncoder {
 public:
  static Result<JpegRowEncoder> start(std::uint32_t width, std::uint32_t height, PixelLayout layout, int quality,
                                      ChromaSubsampling subsampling = ChromaSubsampling::S420);
  JpegRowEncoder(JpegRowEncoder&&) noexcept;
  JpegRowEncoder& operator=(JpegRowEncoder&&) noexcept;
  ~JpegRowEncoder();

  // The next row, width × bytes per pixel long.
  Status write_row(const std::uint8_t* row);
  // The file's bytes written so far, valid until the next call; after finish, none.
  std::span<const std::uint8_t> written() const;
  // After the last row: the whole file.
  Result<JpegBytes> finish();

  struct Compressor;  // libjpeg's state, known only to the encoder

 private:
  explicit JpegRowEncoder(std::unique_ptr<Compressor> compressor);
  std::unique_ptr<Compressor> compressor_;
};

}  // namespace tovrel
