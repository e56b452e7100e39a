// The one table of in-process raster decoders. Signatures are tried in this order; extensions are
// unique across the table.
#include <algorithm>
#include <array>

#include "core/decoders/decoders.h"

namespace tovrel {
namespace {

const std::array<const RasterDecoder*, 8>& table() {
  static const std::array<const RasterDecoder*, 8> decoders = {
      &JPEG_DECODER, &PNG_DECODER, &GIF_DECODER, &WEBP_DECODER, &TIFF_DECODER, &BMP_DECODER, &ICO_DECODER, &JXL_DECODER};
  return decoders;
}

}  // namespace

const RasterDecoder* decoder_for_extension(std::string_view lower_extension) {
  for (const RasterDecoder* decoder : table()) {
    const auto& names = decoder->extensions;
    if (std::find(names.begin(), names.end(), lower_extension) != names.end()) return decoder;
  }
  return nullptr;
}

const RasterDecoder* decoder_for_signature(std::span<const std::uint8_t> head) {
  for (const RasterDecoder* decoder : table()) {
    if (decoder->sniff(head)) return decoder;
  }
  return nullptr;
}

const RasterDecoder& decoder_for_format(ImageFormat format) {
  for (const RasterDecoder* decoder : table()) {
    if (decoder->format == format) return *decoder;
  }
  return JPEG_DECODER;  // unreachable: every format has its decoder
}

Result<std::span<const std::uint8_t>> read_sniff_bytes(ByteSource& source, std::span<std::uint8_t, SNIFF_BYTES> buffer) {
  TOVREL_TRY(const std::size_t got, source.read_at(0, buffer));
  return std::span<const std::uint8_t>(buffer.data(), got);
}

}  // namespace tovrel
