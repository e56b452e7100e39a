/*
 * Chooses between two decoders for a HEIF-family picture, by what its boxes say and by which
 * decoders the host has. FFmpeg is tried first where its output matches the description, and
 * libheif takes the other files and those on which FFmpeg fails. Both use the same decode memo for
 * full-size pictures.
 */
#include "core/plugins/heif_road.h"

#include <fmt/format.h>

#include "core/decoders/byte_source.h"
#include "core/decoders/heif_decoder.h"
#include "core/image/image_state.h"
#include "core/image/last_decode.h"
#include "core/plugins/plugin_output.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;

// A file whose boxes cannot be read is left to FFmpeg first: libheif gets it when FFmpeg fails.
bool shown_as_described_by_ffmpeg(Picture& picture) {
  const Result<ByteSource*> source = picture.source();
  if (!source) return true;
  const Result<std::span<const std::uint8_t>> bytes = (*source)->view();
  if (!bytes) return true;
  const Result<HeifTraits> traits = read_heif_traits(*bytes);
  return !traits || ffmpeg_shows_as_described(*traits);
}

DecodeResult decode_with_libheif(const PluginContext& context, const Picture& picture) {
  const fs::path& file = picture.path();
  TOVREL_TRY(const DecodeStamp stamp, read_decode_stamp(picture));
  // The memo is asked for quick requests too, as the result here is full size either way.
  if (SharedImage kept = lookup_last_decode(context.image, stamp.memo_path, stamp.modified, stamp.size)) return kept;
  PluginHost& host = context.plugins.host;
  // The lambda limits the slot to the decode itself: it is given back before the error text is
  // built or the picture is remembered.
  Result<DecodedImage> decoded = [&] {
    const ConvertSlot slot(host);
    return host.decode_heif(file, FFMPEG_DECODE_TIMEOUT_SECONDS);
  }();
  if (!decoded) {
    return fail(fmt::format("HEIF 解码失败{}\n\n错误信息: {}", ffmpeg_format_label(file), decoded.error()));
  }
  SharedImage shared = share(std::move(*decoded));
  remember_last_decode(context.image, {stamp.memo_path, stamp.modified, stamp.size,
                                       context.image.BRIGHT_NATIVE.load(), shared});
  return shared;
}

}  // namespace

bool heif_goes_to_ffmpeg(const PluginHost& host, Picture& picture) {
  // The order matters: without libheif the answer is known and the picture is not opened.
  return !host.decodes_heif() || shown_as_described_by_ffmpeg(picture);
}

DecodeResult decode_heif_family(const PluginContext& context, Picture& picture, Quick quick,
                                std::uint32_t width_limit) {
  PluginHost& host = context.plugins.host;
  if (!host.decodes_heif()) return decode_with_ffmpeg(context, picture, quick, width_limit);
  // Checked before the boxes are read, so a missing plug-in gives the hint even for a file that
  // libheif would decode.
  if (!host.find_ffmpeg()) return fail(std::string(FFMPEG_DECODER_MISSING_TEXT));
  // Must come before the bytes are released, because it reads the boxes from them.
  const bool to_ffmpeg = shown_as_described_by_ffmpeg(picture);
  // FFmpeg reads the file itself, and libheif in its child: the bytes are not needed here again.
  picture.release_bytes();
  if (to_ffmpeg) {
    DecodeResult through_ffmpeg = decode_with_ffmpeg(context, picture, quick, width_limit);
    // A failure here is dropped, and the caller sees libheif's result or error instead.
    if (through_ffmpeg) return through_ffmpeg;
  }
  return decode_with_libheif(context, picture);
}

}  // namespace tovrel
