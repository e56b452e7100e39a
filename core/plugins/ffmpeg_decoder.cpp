/*
 * Converts a picture to a temporary BMP with an FFmpeg child process and reads that BMP back as
 * pixels. A full-size request first asks the decode memo and stores its result there; a quick one
 * bypasses the memo both ways. Failures come back as error texts meant for display.
 */
#include "core/plugins/ffmpeg_decoder.h"

#include <fmt/format.h>
#include <unistd.h>

#include <system_error>

#include "core/cache/cache_state.h"
#include "core/decoders/decoders.h"
#include "core/image/image_state.h"
#include "core/pixels/image_formats.h"
#include "core/plugins/plugin_output.h"
#include "core/plugins/temp_files.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view FFMPEG_NAME = "FFmpeg";

}  // namespace

std::string_view ffmpeg_format_label(const fs::path& file) {
  const std::optional<std::string> extension = lower_extension(file);
  if (extension == "heic" || extension == "heif") return "（HEIC/HEIF 格式）";
  if (extension == "avif") return "（AVIF 格式）";
  return "（RAW 格式）";
}

std::vector<std::string> ffmpeg_decode_arguments(const std::string& input, Quick quick, std::uint32_t width_limit,
                                                 const std::string& output) {
  std::vector<std::string> arguments = {"-loglevel", "error", "-i", input};
  if (quick == Quick::Yes) {
    arguments.emplace_back("-vf");
    // The quotes keep the comma inside min() from ending the filter. With a limit of 1000, a
    // 4000x3000 picture becomes 1000x750, and one 800 wide keeps its width.
    arguments.push_back(fmt::format("scale='min({},iw)':-2", width_limit));
  }
  arguments.push_back(output);
  return arguments;
}

DecodeResult decode_with_ffmpeg(const PluginContext& context, const Picture& picture, Quick quick,
                                std::uint32_t width_limit) {
  const fs::path& file = picture.path();
  // Taken before the decode: if the file changes meanwhile, the result is remembered under the old
  // time and size and does not answer for the new content.
  TOVREL_TRY(const DecodeStamp stamp, read_decode_stamp(picture));
  // FFmpeg decodes take no file lock: two full decodes of one file may run, the later one is kept.
  if (quick == Quick::No) {
    if (SharedImage kept = lookup_last_decode(context.image, stamp.memo_path, stamp.modified, stamp.size)) return kept;
  }
  PluginHost& host = context.plugins.host;
  // Taken after the memo lookup, so a remembered picture does not wait for a slot.
  const ConvertSlot slot(host);
  const std::optional<fs::path> ffmpeg = host.find_ffmpeg();
  if (!ffmpeg) return fail(std::string(FFMPEG_DECODER_MISSING_TEXT));
  const fs::path root = plugin_path_argument(context.cache.root.path());
  std::error_code ignored;
  fs::create_directories(root, ignored);

  TempFileGuard temp_files;
  // Process id and counter keep parallel conversions apart. The name should be unused, because the
  // arguments hold no -y to make FFmpeg overwrite.
  const fs::path output = root / fmt::format("ffmpeg_out_{}_{}.bmp", ::getpid(), host.next_temp_number());
  temp_files.add(output);
  const platform::ChildCommand command{
      *ffmpeg, ffmpeg_decode_arguments(plugin_path_argument(file), quick, width_limit, output.native()),
      ffmpeg->parent_path()};
  TOVREL_TRY(const ProcessOutput run, host.run_with_timeout(command, FFMPEG_DECODE_TIMEOUT_SECONDS, FFMPEG_NAME));
  // Exit code 0 alone does not prove success: an absent result together with error output counts
  // as failure as well.
  if (run.exit_code != 0 || (wrote_nothing(output) && !run.stderr_bytes.empty())) {
    return fail(fmt::format("FFmpeg 解码失败{}\n\n错误信息: {}", ffmpeg_format_label(file),
                            first_error_line(run.stderr_bytes)));
  }
  Result<DecodedImage> decoded = read_plugin_output(BMP_DECODER, output);
  if (!decoded) return fail("BMP 解码失败: " + decoded.error());
  SharedImage shared = share(std::move(*decoded));
  // A reduced picture must not enter the memo, or it would answer a later full-size request.
  if (quick == Quick::No) {
    remember_last_decode(context.image, {stamp.memo_path, stamp.modified, stamp.size,
                                         context.image.BRIGHT_NATIVE.load(), shared});
  }
  return shared;
}

}  // namespace tovrel
