/*
 * Decodes the primary picture of a HEIF file through libheif into interleaved 8-bit or 16-bit RGB,
 * with or without alpha, and returns it with its EXIF block. decode_heif opens a context over the
 * caller's bytes, takes the primary handle, picks the layout from the handle's alpha and bit
 * depth, and checks the size before anything is decoded. The decoded rows are then copied into a
 * DecodedImage, freed of premultiplied alpha, given the ICC profile and passed to convert_to_srgb,
 * in that order. The context reads the file without copying it, so `file` must stay alive
 * throughout.
 */
#include "core/decoders/heif_decoder.h"

#include <fmt/format.h>
#include <libheif/heif.h>

#include <cmath>
#include <cstring>
#include <string>

#include "core/base/owned.h"
#include "core/decoders/pixel_ops.h"
#include "core/pixels/colour_profile.h"

namespace tovrel {
namespace {

using Context = Owned<heif_context, heif_context_free>;
using Handle = Owned<heif_image_handle, heif_image_handle_release>;
using Image = Owned<heif_image, heif_image_release>;
using Options = Owned<heif_decoding_options, heif_decoding_options_free>;

// No side may pass what a picture within MAX_PIXEL_BYTES could have; libheif refuses a larger one
// when it reads the size, before any tile is decoded.
constexpr int MAX_SIDE = 1 << 16;

// The message may be null or empty, hence the fallback text. It is copied into a string so that
// the error does not depend on memory libheif owns.
Error heif_failure(const heif_error& error) {
  return fail(error.message && *error.message ? std::string(error.message) : "libheif error");
}

Result<Context> read_context(std::span<const std::uint8_t> file) {
  Context context(heif_context_alloc());
  if (!context) return fail("out of memory");
  // Has to come before the read, which is where the sizes are parsed and the limit applies.
  heif_context_set_maximum_image_size_limit(context.get(), MAX_SIDE);
  const heif_error read = heif_context_read_from_memory_without_copy(context.get(), file.data(), file.size(), nullptr);
  if (read.code != heif_error_Ok) return heif_failure(read);
  return context;
}

Result<Handle> primary_of(heif_context* context) {
  // Wrapped in a Handle only after success; on failure there is nothing to release.
  heif_image_handle* raw = nullptr;
  const heif_error got = heif_context_get_primary_image_handle(context, &raw);
  if (got.code != heif_error_Ok) return heif_failure(got);
  return Handle(raw);
}

// ISO/IEC 23008-12 annex A: the EXIF item begins with four bytes giving the distance to the TIFF header.
std::vector<std::uint8_t> exif_of(heif_image_handle* primary) {
  heif_item_id id = 0;
  // Asks for one id at most, so of several EXIF blocks only the first is used. The call returns
  // how many ids it wrote.
  if (heif_image_handle_get_list_of_metadata_block_IDs(primary, "Exif", &id, 1) < 1) return {};
  std::vector<std::uint8_t> block(heif_image_handle_get_metadata_size(primary, id));
  if (block.size() < 4 || heif_image_handle_get_metadata(primary, id, block.data()).code != heif_error_Ok) return {};
  // The bytes are widened before shifting, as a first byte of 0x80 or more shifted by 24 would not
  // fit an int.
  const std::uint64_t skip = std::uint64_t{block[0]} << 24 | std::uint64_t{block[1]} << 16 |
                             std::uint64_t{block[2]} << 8 | block[3];
  if (skip > block.size() - 4) return {};
  // Drops the four length bytes and what they skip: a distance of 6 removes 10 bytes. A distance
  // reaching exactly to the end leaves an empty block.
  block.erase(block.begin(), block.begin() + 4 + static_cast<std::ptrdiff_t>(skip));
  return block;
}

std::vector<std::uint8_t> icc_profile_of(heif_image_handle* primary) {
  const heif_color_profile_type type = heif_image_handle_get_color_profile_type(primary);
  // Only these two types carry ICC data; an `nclx` description or no profile gives an empty
  // result.
  if (type != heif_color_profile_type_prof && type != heif_color_profile_type_rICC) return {};
  std::vector<std::uint8_t> profile(heif_image_handle_get_raw_color_profile_size(primary));
  if (profile.empty() || heif_image_handle_get_raw_color_profile(primary, profile.data()).code != heif_error_Ok) {
    return {};
  }
  return profile;
}

// libheif's rows into ours: 8-bit samples as they are, deeper ones (little-endian, `bits` wide)
// stretched to the full 16-bit range.
void copy_rows(const std::uint8_t* plane, int stride, int bits, DecodedImage& image) {
  const std::size_t row_bytes = image.row_bytes();
  // Maps the largest stored value onto 65535: for 10 bits the scale is 65535 / 1023, about 64.06,
  // so 1023 becomes 65535 and 1 becomes 64.
  const double scale = bits > 8 ? 65535.0 / ((1 << bits) - 1) : 1;
  for (std::uint32_t y = 0; y < image.height(); ++y) {
    // The stride may include padding, so rows are found by stride but only `row_bytes` of each are
    // copied.
    const std::uint8_t* source = plane + static_cast<std::size_t>(stride) * y;
    std::uint8_t* target = image.row(y);
    if (bits <= 8) {
      std::memcpy(target, source, row_bytes);
      continue;
    }
    for (std::size_t i = 0; i < row_bytes; i += 2) {
      // Built byte by byte, so the little-endian source reads the same on any host; the memcpy
      // below then stores the sample in the host's order without needing alignment.
      const unsigned stored = source[i] | unsigned{source[i + 1]} << 8;
      const auto sample = static_cast<std::uint16_t>(std::lround(stored * scale));
      std::memcpy(target + i, &sample, 2);
    }
  }
}

}  // namespace

Result<HeifPicture> decode_heif(std::span<const std::uint8_t> file) {
  TOVREL_TRY(const Context context, read_context(file));
  TOVREL_TRY(const Handle primary, primary_of(context.get()));
  // The handle's size is the picture's as shown, after its rotation.
  const int width = heif_image_handle_get_width(primary.get()), height = heif_image_handle_get_height(primary.get());
  if (width <= 0 || height <= 0) return fail("HEIF picture has no size");
  const bool alpha = heif_image_handle_has_alpha_channel(primary.get()) != 0;
  const int bits = heif_image_handle_get_luma_bits_per_pixel(primary.get());
  const bool deep = bits > 8;
  const PixelLayout layout = deep ? (alpha ? PixelLayout::Rgba16 : PixelLayout::Rgb16)
                                  : (alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8);
  // Done on the declared size, so a picture over the limit is refused before libheif allocates its
  // planes.
  TOVREL_CHECK(checked_pixel_bytes(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), layout));

  const Options options(heif_decoding_options_alloc());
  if (!options) return fail("out of memory");
  // Keeps deep samples at their depth, as the 16-bit chroma formats and the depth comparison after
  // decoding expect.
  options->convert_hdr_to_8bit = 0;
  const heif_chroma chroma = deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                  : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
  heif_image* raw = nullptr;
  const heif_error decoded = heif_decode_image(primary.get(), &raw, heif_colorspace_RGB, chroma, options.get());
  // Takes ownership before the error is looked at, so the early return below leaks nothing.
  const Image image(raw);
  if (decoded.code != heif_error_Ok) return heif_failure(decoded);
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  const int decoded_width = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int decoded_height = heif_image_get_height(image.get(), heif_channel_interleaved);
  const int decoded_bits = heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved);
  // The target is sized from the handle and copy_rows trusts that size, so a smaller decoded
  // picture would be read past its end. A different depth class would make it take one-byte
  // samples for two-byte ones or the reverse.
  if (plane == nullptr || decoded_width != width || decoded_height != height || (decoded_bits > 8) != deep) {
    return fail(fmt::format("libheif gave a {} × {} picture for a {} × {} one", decoded_width, decoded_height, width,
                            height));
  }
  TOVREL_TRY(DecodedImage pixels,
             DecodedImage::create(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), layout));
  if (static_cast<std::size_t>(stride) < pixels.row_bytes()) return fail("libheif gave rows shorter than the picture");
  copy_rows(plane, stride, decoded_bits, pixels);
  // Comes before the colour conversion because a profile's curves describe straight colour, not
  // values already scaled by alpha.
  if (alpha && heif_image_handle_is_premultiplied_alpha(primary.get())) unpremultiply(pixels);
  // Must precede convert_to_srgb, which is given nothing but the image and so can learn of the
  // profile only from it.
  pixels.set_icc_profile(icc_profile_of(primary.get()));
  convert_to_srgb(pixels);
  return HeifPicture{std::move(pixels), exif_of(primary.get())};
}

}  // namespace tovrel
