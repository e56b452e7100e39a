/*
 * Picks a decoder for a picture file and carries the pixels through to a shared image.
 * decode_image by path checks the extension, opens the file once and passes the source to its
 * overload, where SVG and JPEG XL take roads of their own. What remains goes down the raster road:
 * decode, conversion to sRGB, then orientation. Reading a header shares the extension lookup but
 * can let the file's first bytes choose the decoder instead.
 */
#include "core/image/image_loader.h"

#include <string>

#include "core/decoders/byte_source.h"
#include "core/decoders/decoders.h"
#include "core/decoders/svg_decoder.h"
#include "core/image/exif_orientation.h"
#include "core/pixels/colour_profile.h"
#include "core/pixels/decode_budget.h"
#include "core/pixels/image_formats.h"

namespace tovrel {
namespace {

constexpr std::string_view OPEN_FAILED = "打开图片失败: ";
constexpr std::string_view JXL_FAILED = "JXL 解码失败: ";

Error labelled(std::string_view label, const std::string& detail) { return fail(std::string(label) + detail); }

DecodeResult decode_jxl(ByteSource& source) {
  // The caller's long side does not reach this road: JPEG XL is decoded at full size, and no EXIF
  // orientation is read afterwards.
  Result<DecodedImage> image = JXL_DECODER.decode(source, FULL_SIZE);
  if (!image) return labelled(JXL_FAILED, image.error());
  convert_to_srgb(*image);
  return share(std::move(*image));
}

const RasterDecoder* raster_decoder_for(const std::filesystem::path& file) {
  const std::optional<std::string> extension = lower_extension(file);
  return extension ? decoder_for_extension(*extension) : nullptr;
}

DecodeResult decode_svg(const std::filesystem::path& file) {
  Result<DecodedImage> image = decode_svg_file(file);
  if (!image) return std::move(image).take_error();
  return share(std::move(*image));
}

}  // namespace

DecodeResult decode_image(const std::filesystem::path& file, std::uint32_t wanted_long_side) {
  // Named so that it lives until the function returns and covers the open too; the overload called
  // below makes a second job inside this one.
  const DecodeJob job;
  if (is_svg(file)) return decode_svg(file);
  // Refused before the file is opened. JPEG XL is let through by name, since decode_jxl uses its
  // decoder directly and needs no entry in the extension lookup.
  if (lower_extension(file) != "jxl" && raster_decoder_for(file) == nullptr) {
    return labelled(OPEN_FAILED, "unsupported image format");
  }
  Result<ByteSource> source = ByteSource::open_file(file);
  if (!source) return labelled(OPEN_FAILED, source.error());
  return decode_image(*source, file, wanted_long_side);
}

DecodeResult decode_image(ByteSource& source, const std::filesystem::path& file, std::uint32_t wanted_long_side) {
  const DecodeJob job;
  const std::optional<std::string> extension = lower_extension(file);
  if (is_svg(file)) return decode_svg(file);
  if (extension == "jxl") return decode_jxl(source);
  return decode_raster_image(source, file, wanted_long_side);
}

DecodeResult decode_raster_image(ByteSource& source, const std::filesystem::path& file,
                                 std::uint32_t wanted_long_side) {
  const DecodeJob job;
  const RasterDecoder* decoder = raster_decoder_for(file);
  if (decoder == nullptr) return labelled(OPEN_FAILED, "unsupported image format");
  Result<DecodedImage> image = decoder->decode(source, wanted_long_side);
  if (!image) return labelled(OPEN_FAILED, image.error());
  convert_to_srgb(*image);
  // After the decode, which has the whole file in memory by now for most formats.
  if (const std::optional<std::uint16_t> orientation = read_exif_orientation(source)) {
    // Values 5 … 8 swap the sides, so 4000 × 3000 with orientation 6 comes out as 3000 × 4000; the
    // long side the decoder was asked for stays the same.
    return share(apply_orientation(std::move(*image), *orientation));
  }
  return share(std::move(*image));
}

Result<DecodedImage> decode_raster_rows(ByteSource& source, const std::filesystem::path& file,
                                        std::uint32_t wanted_long_side, DecodeProgress& progress) {
  const DecodeJob job;
  const RasterDecoder* decoder = raster_decoder_for(file);
  if (decoder == nullptr || decoder->decode_with_progress == nullptr) {
    return labelled(OPEN_FAILED, "the decoder does not tell its rows");
  }
  Result<DecodedImage> image = decoder->decode_with_progress(source, wanted_long_side, progress);
  if (!image) return labelled(OPEN_FAILED, image.error());
  return image;
}

Result<ImageHeader> read_image_header(const std::filesystem::path& file, FormatBy format_by) {
  TOVREL_TRY(ByteSource source, ByteSource::open_file(file));
  return read_image_header(source, file, format_by);
}

Result<ImageHeader> read_image_header(ByteSource& source, const std::filesystem::path& file, FormatBy format_by) {
  const RasterDecoder* decoder = nullptr;
  if (format_by == FormatBy::SignatureThenExtension) {
    std::array<std::uint8_t, SNIFF_BYTES> buffer{};
    TOVREL_TRY(const std::span<const std::uint8_t> head, read_sniff_bytes(source, buffer));
    // Null when the bytes name no known format, which leaves the choice to the extension below; a
    // failed read ends the call before that.
    decoder = decoder_for_signature(head);
  }
  if (decoder == nullptr) decoder = raster_decoder_for(file);
  if (decoder == nullptr) return fail("the image format could not be determined");
  TOVREL_TRY(const HeaderInfo info, decoder->header(source));
  // A header of 0 × 600 is an error here, so a caller may divide by either side.
  if (info.width == 0 || info.height == 0) return fail("image has no pixels");
  return ImageHeader{info.width, info.height, info.layout, decoder->format};
}

}  // namespace tovrel
