#include "core/pixels/png_encoder.h"

#include <fmt/format.h>
#include <spng.h>

#include <cstring>
#include <memory>
#include <optional>

#include "core/pixels/pixel_convert.h"
#include "core/pixels/spng_context.h"

namespace tovrel {
namespace {

struct BufferFree {
  void operator()(void* bytes) const { std::free(bytes); }
};

// PNG section 11.2.2: colour types 0 (gray), 2 (RGB), 4 (gray + alpha), 6 (RGBA).
std::uint8_t color_type(PixelLayout layout) {
  switch (channel_count(layout)) {
    case 1: return SPNG_COLOR_TYPE_GRAYSCALE;
    case 2: return SPNG_COLOR_TYPE_GRAYSCALE_ALPHA;
    case 3: return SPNG_COLOR_TYPE_TRUECOLOR;
    default: return SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  }
}

Error spng_error(int code) { return fail(spng_strerror(code)); }

}  // namespace

Result<PngBytes> encode_png(const DecodedImage& source) {
  std::optional<DecodedImage> converted;
  if (bytes_per_channel(source.layout()) == 4) {
    TOVREL_TRY(DecodedImage sixteen, convert_depth(source, SampleDepth::Sixteen));
    converted.emplace(std::move(sixteen));
  }
  const DecodedImage& image = converted ? *converted : source;

  SpngContext context(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!context) return fail("cannot start the PNG encoder");
  spng_ctx* ctx = context.get();
  if (const int e = spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1)) return spng_error(e);
  // A display file is written once and read from the local disk: speed counts, size hardly. On a
  // 2048 px photo with alpha, zlib level 2 with the Up filter alone encodes in about a quarter of the
  // time of level 3 with adaptive filters, for a file some 10 % larger.
  if (const int e = spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 2)) return spng_error(e);
  if (const int e = spng_set_option(ctx, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_UP)) return spng_error(e);
  spng_ihdr ihdr{};
  ihdr.width = image.width();
  ihdr.height = image.height();
  ihdr.bit_depth = static_cast<std::uint8_t>(8 * bytes_per_channel(image.layout()));
  ihdr.color_type = color_type(image.layout());
  if (const int e = spng_set_ihdr(ctx, &ihdr)) return spng_error(e);
  // libspng takes 16-bit samples in host byte order and stores them big-endian, as PNG section 7.1 has it.
  if (const int e = spng_encode_image(ctx, image.pixels().data(), image.size_bytes(), SPNG_FMT_PNG,
                                      SPNG_ENCODE_FINALIZE)) {
    return spng_error(e);
  }
  std::size_t length = 0;
  int error = 0;
  const std::unique_ptr<void, BufferFree> buffer(spng_get_png_buffer(ctx, &length, &error));
  if (!buffer) return spng_error(error != 0 ? error : SPNG_EMEM);
  const auto* bytes = static_cast<const std::uint8_t*>(buffer.get());
  return PngBytes(bytes, bytes + length);
}

}  // namespace tovrel
