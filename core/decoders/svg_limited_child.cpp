// SVG renderings in a limited child. Apart from the in-process renderer, which the fuzz test
// compiles on its own, because only the program and the tests start the decode helper.
#include <fmt/format.h>

#include <string>

#include "core/decoders/svg_decoder.h"
#include "core/platform/file_io.h"

namespace tovrel {

Result<DecodedImage> render_svg_file(ByteSource& file, std::uint32_t /*wanted_long_side*/) {
  if (file.size() > MAX_SVG_BYTES) {
    return fail(fmt::format("读取SVG失败: SVG file is larger than {} bytes", MAX_SVG_BYTES));
  }
  const Result<std::span<const std::uint8_t>> document = file.contents();
  if (!document) return fail("读取SVG失败: " + document.error());
  return render_svg_in_process(*document);
}

Result<DecodedImage> decode_svg_file(const std::filesystem::path& path, const DecodeLimits& limits) {
  // A FIFO among the pictures must not hold the child waiting for a writer that never comes.
  const Result<platform::RegularFile> file = platform::open_regular_file(path);
  if (!file) return fail("读取SVG失败: " + file.error());
  return decode_in_limited_child(LimitedDecodeKind::Svg, file->fd.get(), 0, limits, "解析SVG失败: ");
}

}  // namespace tovrel
