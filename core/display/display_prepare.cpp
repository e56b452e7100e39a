// prepare_display: which road a picture takes to the screen at a wanted size.
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include "core/base/keyed_lock_map.h"
#include "core/cache/cache_records.h"
#include "core/cache/picture.h"
#include "core/display/display.h"
#include "core/display/display_background.h"
#include "core/display/display_files.h"
#include "core/display/pipeline_state.h"
#include "core/display/preview_behind_decode.h"
#include "core/image/exif_orientation.h"
#include "core/image/image_loader.h"
#include "core/image/plugin_message.h"
#include "core/pixels/decode_budget.h"
#include "core/pixels/image_formats.h"
#include "core/pixels/resample.h"
#include "core/plugins/heif_road.h"
#include "core/plugins/picture_decoder.h"
#include "core/plugins/raw_decoder.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;

// Above this a RAW file is rendered at half size for display; its full-size decode waits until the
// picture has stayed on screen.
constexpr std::uint64_t LARGE_RAW_BYTES = 12'582'912;  // 12 MiB

// FFmpeg's quick decode is asked for this width: the display size, kept between 512 and 1600.
std::uint32_t quick_ffmpeg_width(std::uint32_t max_long) { return std::clamp<std::uint32_t>(max_long, 512, 1600); }

// A decoder that reduces while decoding does so in steps (JPEG: 1/8, 2/8, 4/8); asking for 15/16 of the
// display size lets it pick the smaller step when the result would fall only a little short, and the
// resampler makes up the rest.
std::uint32_t decode_long_side(std::uint32_t max_long) {
  const std::uint64_t wanted = std::min<std::uint64_t>(std::uint64_t{max_long} * 15, 4'294'967'295) / 16;
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(wanted, 1));
}

KeyedLockMap::Lock display_lock_for(PipelineState& state, const Picture& picture, std::uint32_t max_long) {
  return state.DISPLAY_LOCKS.lock_for(fmt::format("disp|{}|{}", picture.path().native(), max_long));
}

DisplayImage as_is(const Picture& picture, std::uint32_t width, std::uint32_t height) {
  return DisplayImage{picture.path().native(), width, height, false, false};
}

std::optional<DisplayImage> recorded(const PipelineState& state, const Picture& picture, std::uint32_t max_long) {
  const std::optional<DisplayRecord> record = lookup_display_cache(state.cache, state.image, picture, max_long);
  if (!record) return std::nullopt;
  return DisplayImage{record->file, record->w, record->h, record->is_preview, false};
}

DisplayImage record(const PipelineState& state, const Picture& picture, std::uint32_t max_long, DisplayImage answer) {
  write_display_record(state.cache, state.image, picture, max_long, answer.file, answer.width, answer.height,
                       answer.is_preview);
  return answer;
}

Result<DisplayImage> record(const PipelineState& state, const Picture& picture, std::uint32_t max_long,
                            Result<DisplayImage> answer) {
  if (!answer) return answer;
  return record(state, picture, max_long, std::move(answer).value());
}

std::optional<DisplayImage> quick_display(PipelineState& state, Picture& picture, std::uint32_t max_long) {
  if (picture.kind() == PictureKind::HeifFamily) {
    if (auto hit = lookup_quick_preview(state, picture, max_long)) return hit;
    const DecodeResult decoded =
        decode_heif_family(state.plugin_context(), picture, Quick::Yes, quick_ffmpeg_width(max_long));
    if (!decoded) return std::nullopt;
    return write_quick_preview(state, picture, max_long, **decoded);
  }
  if (picture.is_raw()) return display_from_embedded_preview(state, picture, max_long);
  return std::nullopt;
}

// A large RAW file is shown from its half-size rendering, and decoded at full size once it has stayed.
Result<DisplayImage> large_raw_display(PipelineState& state, Picture& picture, std::uint32_t max_long,
                                       DisplayOptions options) {
  TOVREL_TRY(const SharedImage half, decode_raw_with_plugin(state.plugin_context(), picture, HalfSize::Yes));
  TOVREL_TRY(DisplayImage answer, write_preview(state, picture, half->width(), half->height(), max_long, *half));
  record(state, picture, max_long, answer);
  if (options.allow_background_full) schedule_full_decode(state, picture);
  return answer;
}

// Pictures the web view cannot show as they are, under their display lock.
Result<DisplayImage> converted_display(PipelineState& state, Picture& picture, std::uint32_t max_long,
                                       DisplayOptions options) {
  if (picture.is_raw()) {
    const std::optional<struct stat>& metadata = picture.metadata();
    if (metadata && static_cast<std::uint64_t>(metadata->st_size) > LARGE_RAW_BYTES) {
      return large_raw_display(state, picture, max_long, options);
    }
  }
  if (const std::optional<SizeRecord> dims = read_dims_cache(state.cache, state.image, picture);
      dims && std::max(dims->w, dims->h) <= max_long) {
    TOVREL_TRY(std::string view, convert_for_view(state, picture));
    return record(state, picture, max_long, DisplayImage{std::move(view), dims->w, dims->h, false, false});
  }
  TOVREL_TRY(const SharedImage image, decode_image_with_plugins(state.plugin_context(), picture));
  picture.release_bytes();  // the preview or view file is made from the pixels alone
  const std::uint32_t w = image->width(), h = image->height();
  if (std::max(w, h) > max_long) {
    return record(state, picture, max_long, write_preview(state, picture, w, h, max_long, *image));
  }
  TOVREL_TRY(std::string view, convert_decoded_for_view(state, picture, *image));
  return record(state, picture, max_long, DisplayImage{std::move(view), w, h, false, false});
}

// The picture's size as shown: orientations 5 … 8 swap its sides.
PixelSize upright_size(const ImageHeader& header, std::optional<std::uint16_t> orientation) {
  const bool turned = orientation && *orientation >= 5 && *orientation <= 8;
  return turned ? PixelSize{header.height, header.width} : PixelSize{header.width, header.height};
}

// A picture larger than the display: its pixels reduced towards the display size and its size as
// shown, the orientation read from the bytes the decode loaded. Those bytes are given back before
// this returns, so the preview is made without them.
struct ReducedPicture {
  SharedImage pixels;
  PixelSize shown;
};

Result<ReducedPicture> decode_reduced(Picture& picture, ByteSource& source, const ImageHeader& header,
                                      std::uint32_t max_long) {
  TOVREL_TRY(SharedImage pixels, decode_raster_image(source, picture.path(), decode_long_side(max_long)));
  const PixelSize shown = upright_size(header, read_exif_orientation(source));
  picture.release_bytes();
  return ReducedPicture{std::move(pixels), shown};
}

// A picture whose decoder tells its rows as they come (JPEG) and whose orientation turns nothing has
// its preview resized and encoded behind the decode, and served while it is written; none for
// every other picture. The decode reads every byte anyway, so the file is loaded first and the
// orientation read from it.
std::optional<Result<DisplayImage>> preview_behind_decode(PipelineState& state, Picture& picture, ByteSource& source,
                                                          const ImageHeader& header, std::uint32_t preview_long) {
  if (decoder_for_format(header.format).decode_with_progress == nullptr) return std::nullopt;
  static_cast<void>(source.contents());  // a file that does not load fails the decode with its error
  const std::optional<std::uint16_t> orientation = read_exif_orientation(source);
  if (orientation && *orientation >= 2 && *orientation <= 8) return std::nullopt;
  return write_streamed_preview(state, picture, header.width, header.height, preview_long,
                                [&](std::uint32_t long_side, GrowingBytes& published) {
                                  Result<EncodedDisplayFile> encoded =
                                      encode_preview_behind_decode(source, picture.path(), decode_long_side(preview_long),
                                                                   long_side, PREVIEW_JPEG_QUALITY, &published);
                                  picture.release_bytes();
                                  return encoded;
                                });
}

// Pictures the web view shows itself, under their display lock: the file when it fits within
// `as_is_long`, else a preview of long side up to `preview_long` from a decode reduced towards it.
// Header, orientation and pixels come from one opening of the file.
Result<DisplayImage> raster_display(PipelineState& state, Picture& picture, std::uint32_t max_long,
                                    std::uint32_t as_is_long, std::uint32_t preview_long) {
  const Result<ByteSource*> source = picture.source();
  if (!source) return fail("打开图片失败: " + source.error());
  const Result<ImageHeader> header = read_image_header(**source, picture.path(), FormatBy::Extension);
  if (!header) return fail("打开图片失败: " + header.error());
  if (std::max(header->width, header->height) <= as_is_long) {
    const PixelSize shown = upright_size(*header, read_exif_orientation(**source));
    return record(state, picture, max_long, as_is(picture, shown.width, shown.height));
  }
  if (auto behind = preview_behind_decode(state, picture, **source, *header, preview_long)) {
    return record(state, picture, max_long, std::move(*behind));
  }
  TOVREL_TRY(const ReducedPicture reduced, decode_reduced(picture, **source, *header, preview_long));
  return record(state, picture, max_long,
                write_preview(state, picture, reduced.shown.width, reduced.shown.height, preview_long,
                              *reduced.pixels));
}

// After a missed lookup: the lock, and the lookup again, so a request that waited on the lock finds
// what the one before it has just recorded.
template <typename Road>
Result<DisplayImage> under_display_lock(PipelineState& state, const Picture& picture, std::uint32_t max_long,
                                        Road road) {
  const KeyedLockMap::Lock lock = display_lock_for(state, picture, max_long);
  const std::scoped_lock held(*lock);
  if (auto hit = recorded(state, picture, max_long)) return *hit;
  return road();
}

// A GIF is shown as the file itself, which the web view animates, whatever its size; one whose
// screen it could not hold becomes a still preview, recorded like any other.
Result<DisplayImage> gif_display(PipelineState& state, Picture& picture, std::uint32_t max_long) {
  const Result<ImageDims> dims = read_image_dims(picture);
  if (!dims) return fail("打开图片失败: " + dims.error());
  if (!gif_screen_too_large(*dims)) return as_is(picture, dims->width, dims->height);
  return under_display_lock(state, picture, max_long, [&] {
    return raster_display(state, picture, max_long, 0, std::min(max_long, GIF_STILL_MAX_SIDE));
  });
}

}  // namespace

Result<ImageDims> read_image_dims(Picture& picture) {
  TOVREL_TRY(ByteSource* const source, picture.source());
  TOVREL_TRY(const ImageHeader header, read_image_header(*source, picture.path(), FormatBy::Extension));
  return ImageDims{header.width, header.height};
}

Result<ImageDims> read_image_dims(const fs::path& picture) {
  TOVREL_TRY(const ImageHeader header, read_image_header(picture, FormatBy::Extension));
  return ImageDims{header.width, header.height};
}

Result<DisplayImage> prepare_display(PipelineState& state, const fs::path& picture, std::uint32_t max_long,
                                     DisplayOptions options) {
  Picture asked = Picture::at(picture);
  return prepare_display(state, asked, max_long, options);
}

Result<DisplayImage> prepare_display(PipelineState& state, Picture& picture, std::uint32_t max_long,
                                     DisplayOptions options) {
  const DecodeJob job;  // the decode, its preview and view file count against the budget together
  if (picture.kind() == PictureKind::Gif) return gif_display(state, picture, max_long);
  if (auto missing = plugin_missing_message(picture.kind(), state.image.plugin_probes)) {
    return fail(std::move(*missing));
  }
  if (auto hit = recorded(state, picture, max_long)) return *hit;
  if (!needs_conversion(picture)) {
    return under_display_lock(state, picture, max_long,
                              [&] { return raster_display(state, picture, max_long, max_long, max_long); });
  }
  if (options.quick) {
    if (std::optional<DisplayImage> quick = quick_display(state, picture, max_long)) {
      if (options.refine_in_background) spawn_display_refine(state, picture.path(), max_long);
      return *quick;
    }
  }
  return under_display_lock(state, picture, max_long,
                            [&] { return converted_display(state, picture, max_long, options); });
}

}  // namespace tovrel
