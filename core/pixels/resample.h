// Our own resampler, the hot path of display files and thumbnails: separable, one row at a time,
// with buffers allocated once per call and nothing per pixel.
#pragma once

#include <cstdint>
#include <memory>

#include "core/base/result.h"
#include "core/pixels/decoded_image.h"

namespace tovrel {

enum class ResampleFilter : std::uint8_t {
  // Bilinear whose support widens with the reduction (a reduction by k averages over k source
  // pixels to each side), so strong reductions are anti-aliased instead of skipping pixels.
  Triangle,
  // Each result pixel is the mean of the source area it covers, partial pixels weighted by their share.
  Area,
  // The source pixel under each result pixel's centre; pixel values are copied, never mixed.
  Nearest,
};

// The picture at width × height in the same layout. 8-bit pictures without alpha are filtered in
// fixed point; the others in float, with colour weighted by alpha so that transparent pixels lend
// no colour to their neighbours. Fails only for a zero size or a result beyond MAX_PIXEL_BYTES.
Result<DecodedImage> resample(const DecodedImage& source, std::uint32_t width, std::uint32_t height,
                              ResampleFilter filter);

// The same resampling a result row at a time, top to bottom, for a source whose rows arrive top to
// bottom (a decode still running): result row `oy` reads only the source rows above
// source_rows_for(oy). resample() is this over every row, so both give the same pixels.
class RowResampler {
 public:
  // For a source of source_width × source_height in `layout`; the errors are resample's.
  static Result<RowResampler> create(std::uint32_t source_width, std::uint32_t source_height, PixelLayout layout,
                                     std::uint32_t width, std::uint32_t height, ResampleFilter filter);
  RowResampler(RowResampler&&) noexcept;
  RowResampler& operator=(RowResampler&&) noexcept;
  ~RowResampler();

  // How many of the source's rows, from the top, result row `oy` needs.
  std::uint32_t source_rows_for(std::uint32_t oy) const;
  // Writes result row `oy` into `out` (width × bytes per pixel); rows in order, each once.
  void make_row(ConstImageRows source, std::uint32_t oy, std::uint8_t* out);

  class Kernel;  // the filter of one layout, known only to the resampler

 private:
  explicit RowResampler(std::unique_ptr<Kernel> kernel);
  std::unique_ptr<Kernel> kernel_;
};

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PixelSize&) const = default;
};

// The size that fits a picture into a box keeping its aspect: ratio = min(box_w / w, box_h / h) in
// double precision, each side rounded to the nearest integer (halves away from zero), at least 1.
// Small pictures are enlarged.
PixelSize fit_within(std::uint32_t width, std::uint32_t height, std::uint32_t box_width, std::uint32_t box_height);

}  // namespace tovrel
