// The plug-in decoders on a machine where neither plug-in is installed.
#include "core/image/plugin_decoders.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "core/image/plugin_message.h"
#include "core/platform/file_io.h"

namespace tovrel {
namespace {

// Both decoders read the file's metadata first (links followed), so a vanished file reports that
// rather than a missing plug-in.
Status read_metadata(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return fail("无法读取文件信息: " + platform::system_error_text(errno));
  return {};
}

}  // namespace

DecodeResult decode_raw_with_plugin(const std::filesystem::path& file, HalfSize) {
  TOVREL_CHECK(read_metadata(file));
  return fail(std::string(RAW_PLUGIN_MISSING_TEXT));
}

DecodeResult decode_with_ffmpeg(const std::filesystem::path& file, Quick, std::uint32_t) {
  TOVREL_CHECK(read_metadata(file));
  return fail(std::string(FFMPEG_DECODER_MISSING_TEXT));
}

void apply_preview_gamma(const std::filesystem::path&, DecodedImage&) {}

}  // namespace tovrel
