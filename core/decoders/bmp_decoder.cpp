// BMP files: a 14-byte file header ("BM", size, offset of the pixels) before a device-independent bitmap.
#include <algorithm>
#include <array>
#include <vector>

#include "core/decoders/decoders.h"
#include "core/decoders/dib.h"

namespace tovrel {
namespace {

constexpr std::array<std::string_view, 1> EXTENSIONS = {"bmp"};
constexpr std::size_t FILE_HEADER_BYTES = 14;

bool sniff(std::span<const std::uint8_t> head) { return head.size() >= 2 && head[0] == 'B' && head[1] == 'M'; }

Result<std::vector<std::uint8_t>> read_head(ByteSource& source) {
  std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(source.size(), FILE_HEADER_BYTES + DIB_HEAD_BYTES)));
  TOVREL_CHECK(source.read_exact(0, head));
  if (head.size() < FILE_HEADER_BYTES || !sniff(head)) return fail("not a BMP file");
  return head;
}

Result<HeaderInfo> header(ByteSource& source) {
  TOVREL_TRY(const std::vector<std::uint8_t> head, read_head(source));
  TOVREL_TRY(const DibInfo info, parse_dib(std::span(head).subspan(FILE_HEADER_BYTES), DibKind::Bitmap));
  return HeaderInfo{info.width, info.height, info.layout};
}

Result<DecodedImage> decode(ByteSource& source, std::uint32_t /*wanted_long_side*/) {
  TOVREL_TRY(const std::span<const std::uint8_t> data, source.contents());
  if (data.size() < FILE_HEADER_BYTES || !sniff(data)) return fail("not a BMP file");
  const std::span<const std::uint8_t> dib = data.subspan(FILE_HEADER_BYTES);
  TOVREL_TRY(const DibInfo info, parse_dib(dib, DibKind::Bitmap));
  // The file header's offset wins when it is plausible; writers that leave it zero get the computed one.
  const std::uint32_t offset = data[10] | data[11] << 8 | data[12] << 16 | std::uint32_t{data[13]} << 24;
  std::optional<std::uint64_t> pixels;
  if (offset >= FILE_HEADER_BYTES + info.header_size) pixels = offset - FILE_HEADER_BYTES;
  return decode_dib(dib, info, DibKind::Bitmap, pixels);
}

}  // namespace

const RasterDecoder BMP_DECODER{ImageFormat::Bmp, "BMP", EXTENSIONS, sniff, header, decode};

}  // namespace tovrel
