// HEIC, HEIF and AVIF decodes in the limited child: the body the child runs, and the parent's call.
#include <string>

#include "core/decoders/byte_source.h"
#include "core/decoders/heif_decoder.h"
#include "core/decoders/limited_decode.h"
#include "core/platform/file_io.h"

namespace tovrel {
namespace {

// A phone's picture takes well under a second; the CPU limit leaves room for a large grid on a slow
// machine, and the memory limit for libheif's picture, ours and the copy that carries it back, each
// within MAX_PIXEL_BYTES.
DecodeLimits heif_limits(std::uint64_t timeout_seconds) {
  return {.wall_time = std::chrono::seconds(timeout_seconds), .cpu_seconds = 60, .memory_bytes = 3 * MAX_PIXEL_BYTES};
}

}  // namespace

Result<DecodedImage> decode_heif_body(ByteSource& file, std::uint32_t /*wanted_long_side*/) {
  const Result<std::span<const std::uint8_t>> bytes = file.contents();
  if (!bytes) return fail(bytes.error());
  Result<HeifPicture> picture = decode_heif(*bytes);
  if (!picture) return std::move(picture).take_error();
  return std::move(picture->image);
}

Result<DecodedImage> decode_heif_in_limited_child(const std::filesystem::path& path, std::uint64_t timeout_seconds) {
  const Result<platform::RegularFile> file = platform::open_regular_file(path);
  if (!file) return fail(file.error());
  return decode_in_limited_child(LimitedDecodeKind::Heif, file->fd.get(), 0, heif_limits(timeout_seconds), "");
}

}  // namespace tovrel
