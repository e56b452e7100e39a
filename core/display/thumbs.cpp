/*
 * Makes the JPEG thumbnail of a picture, or serves the one kept in the thumbs folder. A request is
 * first checked for a supported kind, an installed plug-in and a permitted size, then looked up in
 * the cache under a key built from the picture and the requested size. On a miss the picture is
 * decoded near the wanted size, fitted, brought to 8 bits, encoded and stored. The counters in the
 * pipeline state are shared by all requests and decide when a finished write also prunes the
 * folder. Failing to store a thumbnail does not fail the request, whereas a failed decode or
 * encode does.
 */
#include "core/display/thumbs.h"

#include <fmt/format.h>

#include <system_error>

#include "core/base/text.h"
#include "core/cache/cache_keys.h"
#include "core/cache/cache_prune.h"
#include "core/cache/cache_records.h"
#include "core/cache/cache_root.h"
#include "core/cache/cache_write.h"
#include "core/cache/picture.h"
#include "core/display/pipeline_state.h"
#include "core/image/embedded_preview.h"
#include "core/image/plugin_message.h"
#include "core/pixels/decode_budget.h"
#include "core/pixels/image_formats.h"
#include "core/pixels/jpeg_encoder.h"
#include "core/pixels/pixel_convert.h"
#include "core/pixels/resample.h"
#include "core/platform/file_io.h"
#include "core/platform/logger.h"
#include "core/platform/path_names.h"
#include "core/plugins/heif_road.h"
#include "core/plugins/picture_decoder.h"
#include "core/plugins/raw_brightness.h"
#include "core/plugins/raw_decoder.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view UNSUPPORTED_TEXT = "不支持的图片格式";
constexpr std::string_view OPEN_FAILED = "打开图片失败: ";
constexpr std::string_view ENCODE_FAILED = "缩略图编码失败: ";

// Tries the embedded preview first and falls back to the plug-in at half size, both when the
// file's bytes cannot be had and when they hold no usable preview. The gamma is applied to the
// preview after its reduction, so it touches fewer pixels; the plug-in's rendering is returned
// without it.
DecodeResult decode_raw(const PluginContext& context, Picture& raw, std::uint32_t max) {
  // Reduced in the decoder as JPEG files are: a camera's preview is often as large as the picture.
  if (const Result<ByteSource*> source = raw.source(); source) {
    if (std::optional<ReducedPreview> preview = extract_reduced_preview(**source, max, SmallerAllowed::Yes, max)) {
      apply_preview_gamma(context, raw, preview->pixels);
      return share(std::move(preview->pixels));
    }
  }
  return decode_raw_with_plugin(context, raw, HalfSize::Yes);
}

// The cheapest source that still gives max pixels on the long side: an embedded preview, FFmpeg's
// reduced decode or the JPEG decoder's own reduction, the full picture only when none exists.
DecodeResult decode_for_thumbnail(const PluginContext& context, Picture& picture, std::uint32_t max) {
  if (picture.is_raw()) return decode_raw(context, picture, max);
  if (picture.kind() == PictureKind::HeifFamily) return decode_heif_family(context, picture, Quick::Yes, max);
  return decode_image_with_plugins(context, picture, max);
}

// The brightness setting is part of the key, so switching it leads to another file instead of
// serving a thumbnail made under the other setting.
fs::path thumb_path(const PipelineState& state, const fs::path& folder, const Picture& picture, std::uint32_t max) {
  return join_path(folder,
                   thumb_cache_key(picture.path(), max, picture.metadata(), state.image.BRIGHT_NATIVE.load()));
}

// Scaling comes before the depth conversion, so a 16-bit picture is converted at thumbnail size.
// For example, 4000 × 2000 with max 200 becomes 200 × 100 and then 8-bit.
Result<ThumbnailBytes> encode_thumbnail(const DecodedImage& picture, std::uint32_t max) {
  const PixelSize size = fit_within(picture.width(), picture.height(), max, max);
  std::optional<DecodedImage> scaled;
  if (size != PixelSize{picture.width(), picture.height()}) {
    Result<DecodedImage> resampled = resample(picture, size.width, size.height, ResampleFilter::Triangle);
    if (!resampled) return fail(std::string(ENCODE_FAILED) + resampled.error());
    scaled.emplace(std::move(*resampled));
  }
  // Refers into scaled or to the caller's picture without copying, so scaled has to outlive the
  // encode.
  const DecodedImage& fitted = scaled ? *scaled : picture;
  std::optional<DecodedImage> eight_bit;
  if (bytes_per_channel(fitted.layout()) != 1) {
    Result<DecodedImage> converted = convert_depth(fitted, SampleDepth::Eight);
    if (!converted) return fail(std::string(ENCODE_FAILED) + converted.error());
    eight_bit.emplace(std::move(*converted));
  }
  Result<JpegBytes> jpeg = encode_jpeg(eight_bit ? *eight_bit : fitted, THUMB_JPEG_QUALITY);
  if (!jpeg) return fail(std::string(ENCODE_FAILED) + jpeg.error());
  return std::move(*jpeg);
}

void count_written(PipelineState& state, std::size_t length) {
  const std::uint32_t previous_count = state.thumb_write_counter.fetch_add(1);
  const std::uint64_t previous_bytes = state.thumb_bytes_counter.fetch_add(length);
  // fetch_add gives the value before the addition, so a previous count of 255 (0xFF) marks the
  // 256th thumbnail, 511 the 512th, and just one thread sees each. Large thumbnails can reach the
  // byte threshold sooner, which is why the new length is added before comparing.
  if ((previous_count & 0xFF) == 0xFF || previous_bytes + length >= THUMB_CHECK_BYTES) {
    state.thumb_bytes_counter.store(0);
    prune_thumb_cache(state.cache);
  }
}

}  // namespace

fs::path thumbs_dir(const CacheState& cache) { return join_path(cache.root.path(), "thumbs"); }

Result<ThumbnailBytes> make_thumbnail(PipelineState& state, const fs::path& file, std::uint32_t max) {
  Picture picture = Picture::at(file);
  return make_thumbnail(state, picture, max);
}

Result<ThumbnailBytes> make_thumbnail(PipelineState& state, Picture& picture, std::uint32_t max) {
  if (picture.kind() == PictureKind::Unsupported) return fail(std::string(UNSUPPORTED_TEXT));
  // Asked before the cache, so a thumbnail stored earlier is not served while its plug-in is
  // missing.
  if (std::optional<std::string> missing = plugin_missing_message(picture.kind(), state.image.plugin_probes)) {
    return fail(std::move(*missing));
  }
  if (max > MAX_THUMB_SIZE) {
    return fail(fmt::format("{}{} × {} exceeds the JPEG limit of {} pixels a side", ENCODE_FAILED, max, max,
                            MAX_THUMB_SIZE));
  }
  const fs::path folder = thumbs_dir(state.cache);
  std::error_code ignored;
  fs::create_directories(folder, ignored);

  // A copy taken before the decode, to be compared with what the picture reports afterwards.
  const std::optional<struct stat> metadata = picture.metadata();
  const fs::path cached = thumb_path(state, folder, picture, max);
  // Without metadata the key cannot tell a changed file from the old one, so nothing is served.
  if (metadata) {
    if (Result<std::string> bytes = platform::read_file(cached);
        bytes && is_whole_cache_picture({reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()})) {
      // Pruning goes by modification time, so a thumbnail just served moves to the back of the
      // deletion order.
      touch_file(cached);
      return ThumbnailBytes(bytes->begin(), bytes->end());
    }
  }

  // The decoded picture and its scaled copy are counted against the process's budget until encoded.
  const DecodeJob job;
  const DecodeResult decoded = decode_for_thumbnail(state.plugin_context(), picture, max);
  if (!decoded) {
    write_log("ERROR", "thumbnail", fmt::format("{}: {}", path_text(picture.path()), decoded.error()));
    return fail(std::string(OPEN_FAILED) + decoded.error());
  }
  // Encoding reads the decoded pixels alone, so the file's bytes need not stay in memory through
  // it.
  picture.release_bytes();
  TOVREL_TRY(ThumbnailBytes bytes, encode_thumbnail(**decoded, max));
  // Kept under the key of the file as it was opened, which differs from the one looked up when the
  // file changed in between. One that cannot be kept is only made again.
  const fs::path stored =
      same_file_version(metadata, picture.metadata()) ? cached : thumb_path(state, folder, picture, max);
  (void)write_cache_file(stored, temporary_beside(stored), bytes);
  count_written(state, bytes.size());
  return bytes;
}

// Nothing is deleted until the total passes the limit; then the oldest files go first, down to a
// separate target, so that the next few writes do not each set off another deletion.
void prune_thumb_cache(const CacheState& cache) {
  std::vector<CacheFileRecord> records;
  std::uint64_t total = 0;
  collect_folder_files(thumbs_dir(cache), records, total);
  if (total <= THUMB_FOLDER_LIMIT) return;
  sort_by_mtime(records);
  delete_oldest(records, total, THUMB_FOLDER_TARGET);
}

}  // namespace tovrel
