// PNG through libspng (PNG specification, third edition; ISO/IEC 15948): 8 and 16 bits, gray, palette,
// truecolour, with alpha or a tRNS colour key.
#include <fmt/format.h>
#include <spng.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <cstring>
#include <memory>
#include <vector>

#include "core/decoders/decoders.h"
#include "core/pixels/pixel_convert.h"
#include "core/pixels/spng_context.h"

namespace tovrel {
namespace {

constexpr std::array<std::string_view, 1> EXTENSIONS = {"png"};
constexpr std::array<std::uint8_t, 8> SIGNATURE = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Ancillary chunks (text, profiles) are kept in memory while the header is read; a file of nothing but
// huge text chunks must not make us hold them all.
constexpr std::size_t CHUNK_CACHE_LIMIT = 64 << 20;

std::string spng_text(int code) { return spng_strerror(code); }

// Sequential reads for the header: libspng asks for the stream in order.
struct StreamState {
  ByteSource* source;
  std::uint64_t offset;
};

int read_stream(spng_ctx*, void* user, void* dst, std::size_t length) {
  auto* state = static_cast<StreamState*>(user);
  const Result<std::size_t> got = state->source->read_at(state->offset, {static_cast<std::uint8_t*>(dst), length});
  if (!got) return SPNG_IO_ERROR;
  if (*got != length) return SPNG_IO_EOF;
  state->offset += length;
  return 0;
}

Result<SpngContext> new_context() {
  SpngContext ctx(spng_ctx_new(0));
  if (!ctx) return fail("out of memory");
  std::size_t chunk_size = 0, cache_size = 0;
  spng_get_chunk_limits(ctx.get(), &chunk_size, &cache_size);
  spng_set_chunk_limits(ctx.get(), chunk_size, std::min(cache_size, CHUNK_CACHE_LIMIT));
  return ctx;
}

// What we decode a PNG into, and the libspng format and flags that produce it.
struct Output {
  PixelLayout layout;
  int format;
  int flags;
};

Result<Output> output_for(spng_ctx* ctx) {
  spng_ihdr ihdr{};
  if (const int rc = spng_get_ihdr(ctx, &ihdr); rc != 0) return fail(spng_text(rc));
  spng_trns trns{};
  const int trns_rc = spng_get_trns(ctx, &trns);
  if (trns_rc != 0 && trns_rc != SPNG_ECHUNKAVAIL) return fail(spng_text(trns_rc));
  const bool key = trns_rc == 0;
  const bool wide = ihdr.bit_depth == 16;
  // SPNG_FMT_PNG keeps the stored layout, in host byte order for 16-bit samples.
  switch (ihdr.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
      if (wide) return key ? Output{PixelLayout::GrayA16, SPNG_FMT_GA16, SPNG_DECODE_TRNS}
                           : Output{PixelLayout::Gray16, SPNG_FMT_PNG, 0};
      return key ? Output{PixelLayout::GrayA8, SPNG_FMT_GA8, SPNG_DECODE_TRNS} : Output{PixelLayout::Gray8, SPNG_FMT_G8, 0};
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
      return Output{wide ? PixelLayout::GrayA16 : PixelLayout::GrayA8, SPNG_FMT_PNG, 0};
    case SPNG_COLOR_TYPE_TRUECOLOR:
      if (wide) return key ? Output{PixelLayout::Rgba16, SPNG_FMT_RGBA16, SPNG_DECODE_TRNS}
                           : Output{PixelLayout::Rgb16, SPNG_FMT_PNG, 0};
      return key ? Output{PixelLayout::Rgba8, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS} : Output{PixelLayout::Rgb8, SPNG_FMT_RGB8, 0};
    case SPNG_COLOR_TYPE_INDEXED:
      return key ? Output{PixelLayout::Rgba8, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS} : Output{PixelLayout::Rgb8, SPNG_FMT_RGB8, 0};
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
      return Output{wide ? PixelLayout::Rgba16 : PixelLayout::Rgba8, SPNG_FMT_PNG, 0};
    default: return fail(fmt::format("unsupported PNG colour type {}", ihdr.color_type));
  }
}

bool sniff(std::span<const std::uint8_t> head) {
  return head.size() >= SIGNATURE.size() && std::memcmp(head.data(), SIGNATURE.data(), SIGNATURE.size()) == 0;
}

// A context that reads the stream in order from `state`, which outlives its use.
Result<SpngContext> stream_context(StreamState& state) {
  TOVREL_TRY(SpngContext ctx, new_context());
  if (const int rc = spng_set_png_stream(ctx.get(), read_stream, &state); rc != 0) return fail(spng_text(rc));
  return ctx;
}

// The iCCP chunk comes before the image data: libspng reads up to there for it, and no further.
std::vector<std::uint8_t> iccp_of(spng_ctx* ctx) {
  spng_iccp iccp{};
  if (spng_get_iccp(ctx, &iccp) != 0 || iccp.profile == nullptr) return {};
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(iccp.profile);
  return std::vector<std::uint8_t>(bytes, bytes + iccp.profile_len);
}

// The web view decodes PNGs through libpng for a screen of gamma 2.2: a gAMA chunk (PNG 11.3.3.2) of
// file gamma g raises each colour sample to 1 / (g × 2.2), before any embedded profile, unless an sRGB
// chunk is present, g × 2.2 lies within 5 % of 1 (libpng's threshold) or g is beyond what WebKit
// accepts. It applies no cHRM chunk. Our files of the picture follow it, so grid and single view agree.
constexpr double SCREEN_GAMMA = 2.2;
constexpr double GAMMA_THRESHOLD = 0.05;
constexpr double MAX_FILE_GAMMA = 21474.83;

std::optional<double> shown_gamma_exponent(spng_ctx* ctx) {
  std::uint8_t intent = 0;
  if (spng_get_srgb(ctx, &intent) == 0) return std::nullopt;
  double gamma = 0;
  if (spng_get_gama(ctx, &gamma) != 0 || !(gamma > 0) || gamma > MAX_FILE_GAMMA) return std::nullopt;
  const double product = gamma * SCREEN_GAMMA;
  if (std::fabs(product - 1) <= GAMMA_THRESHOLD) return std::nullopt;
  return 1 / product;
}

Result<HeaderInfo> header(ByteSource& source) {
  StreamState state{&source, 0};
  TOVREL_TRY(SpngContext ctx, stream_context(state));
  TOVREL_TRY(const Output output, output_for(ctx.get()));
  spng_ihdr ihdr{};
  spng_get_ihdr(ctx.get(), &ihdr);
  return HeaderInfo{ihdr.width, ihdr.height, output.layout};
}

Result<EmbeddedColour> colour(ByteSource& source) {
  StreamState state{&source, 0};
  TOVREL_TRY(SpngContext ctx, stream_context(state));
  return EmbeddedColour{iccp_of(ctx.get()), false};
}

Result<DecodedImage> decode(ByteSource& source, std::uint32_t /*wanted_long_side*/) {
  TOVREL_TRY(const std::span<const std::uint8_t> data, source.contents());
  TOVREL_TRY(SpngContext ctx, new_context());
  if (const int rc = spng_set_png_buffer(ctx.get(), data.data(), data.size()); rc != 0) return fail(spng_text(rc));
  TOVREL_TRY(const Output output, output_for(ctx.get()));
  spng_ihdr ihdr{};
  spng_get_ihdr(ctx.get(), &ihdr);
  TOVREL_TRY(DecodedImage image, DecodedImage::create(ihdr.width, ihdr.height, output.layout));
  std::size_t expected = 0;
  if (const int rc = spng_decoded_image_size(ctx.get(), output.format, &expected); rc != 0) return fail(spng_text(rc));
  if (expected != image.size_bytes()) return fail("PNG decoder disagrees on the image size");
  if (const int rc = spng_decode_image(ctx.get(), image.pixels().data(), image.size_bytes(), output.format,
                                       output.flags);
      rc != 0) {
    return fail(spng_text(rc));
  }
  if (const std::optional<double> exponent = shown_gamma_exponent(ctx.get())) raise_samples(image, *exponent);
  image.set_icc_profile(iccp_of(ctx.get()));
  return image;
}

}  // namespace

const RasterDecoder PNG_DECODER{ImageFormat::Png, "PNG", EXTENSIONS, sniff, header, decode, colour};

}  // namespace tovrel
