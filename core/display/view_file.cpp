// Full-resolution view files: the whole picture converted into a format the web view shows, for
// the 1:1 and high-definition views and for pictures that fit the display size.
#include <fmt/format.h>

#include "core/base/text.h"
#include "core/cache/cache_prune.h"
#include "core/cache/cache_root.h"
#include "core/cache/cache_write.h"
#include "core/cache/picture.h"
#include "core/decoders/decoders.h"
#include "core/display/display.h"
#include "core/display/display_background.h"
#include "core/display/display_files.h"
#include "core/display/pipeline_state.h"
#include "core/image/exif_orientation.h"
#include "core/image/last_decode.h"
#include "core/image/plugin_message.h"
#include "core/pixels/colour_profile.h"
#include "core/pixels/image_formats.h"
#include "core/platform/path_names.h"
#include "core/plugins/picture_decoder.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;

// Names longer than the file system takes keep their key and lose the end of the stem.
fs::path view_file_path(const fs::path& root, const std::string& stem, std::uint64_t key, std::string_view extension) {
  return join_path(root, fit_file_name(stem, fmt::format("_{}_view{}", key, extension)));
}

std::optional<fs::path> existing_view_file(const fs::path& root, const std::string& stem, std::uint64_t key) {
  for (const std::string_view extension : {".jpg", ".png"}) {
    fs::path candidate = view_file_path(root, stem, key, extension);
    if (is_whole_cache_picture(candidate)) {
      touch_file(candidate);
      return candidate;
    }
  }
  return std::nullopt;
}

Result<std::string> encode_view_file(PipelineState& state, const DecodedImage& image, const fs::path& root,
                                     const std::string& stem, std::uint64_t key) {
  auto encoded = encode_display_file(image, VIEW_JPEG_QUALITY);
  if (!encoded) return fail("保存临时文件失败: " + encoded.error());
  const fs::path target = view_file_path(root, stem, key, encoded->extension);
  const fs::path temporary =
      join_path(root, fit_file_name(stem, fmt::format("_{}_view.tmp{}{}", temporary_tag(), key, encoded->extension)));
  if (const Status written = write_cache_file(target, temporary, encoded->bytes); !written) {
    return fail("保存临时文件失败: " + written.error());
  }
  prune_cache_if_due(state.cache);
  clear_last_decode(state.image);
  return path_text(target);
}

// The view file of a picture that needs conversion, made from `decoded` when the caller has the
// picture in memory already, else decoded here.
Result<std::string> view_file_for(PipelineState& state, Picture& picture, const DecodedImage* decoded) {
  const fs::path root = state.cache.root.path();
  std::error_code ignored;
  fs::create_directories(root, ignored);
  TOVREL_TRY(const FileIdentity identity, picture.identity());
  const std::string stem = view_stem(picture.path());
  const std::uint64_t key = view_cache_key(state.image, picture, identity);
  if (auto existing = existing_view_file(root, stem, key)) return path_text(*existing);
  if (decoded) return encode_view_file(state, *decoded, root, stem, key);
  const BusyMark decoding = mark_busy(state, state.DECODE_BUSY);
  TOVREL_TRY(const SharedImage image, decode_image_with_plugins(state.plugin_context(), picture));
  picture.release_bytes();
  return encode_view_file(state, *image, root, stem, key);
}

// The web view turns only JPEGs by their EXIF orientation, and applies an embedded profile only to
// RGB PNGs and JPEGs: it shows a WebP's profile, a gray profile and CMYK as if they were not there,
// other than our previews and thumbnails of the same picture.
bool shown_differently_as_it_is(Picture& picture, const RasterDecoder& decoder) {
  const Result<ByteSource*> source = picture.source();
  if (!source) return false;  // the road that decodes it tells what is wrong
  if (decoder.format != ImageFormat::Jpeg) {
    const std::optional<std::uint16_t> orientation = read_exif_orientation(**source);
    if (orientation && *orientation >= 2 && *orientation <= 8) return true;
  }
  const Result<EmbeddedColour> colour = decoder.colour(**source);
  if (!colour) return false;
  if (colour->cmyk) return true;
  switch (profiled_space(colour->profile)) {
    case ProfiledSpace::None: return false;
    case ProfiledSpace::Rgb: return decoder.format == ImageFormat::WebP;
    case ProfiledSpace::Gray:
    case ProfiledSpace::Cmyk: return true;
  }
  return false;
}

}  // namespace

bool needs_conversion(Picture& picture) {
  switch (picture.kind()) {
    case PictureKind::Svg:
    case PictureKind::HeifFamily:
    case PictureKind::Raw:
    case PictureKind::Tiff:
    case PictureKind::Jxl: return true;
    case PictureKind::Unsupported: return false;
    case PictureKind::Raster:
    case PictureKind::Gif: break;
  }
  const RasterDecoder* decoder = decoder_for_extension(*picture.extension());
  if (decoder == nullptr || decoder->colour == nullptr) return false;
  return shown_differently_as_it_is(picture, *decoder);
}

Result<std::string> convert_for_view(PipelineState& state, Picture& picture) {
  if (picture.kind() == PictureKind::Gif) {
    // The road that shows it tells what is wrong with a header that does not read.
    if (const Result<ImageDims> screen = read_image_dims(picture); screen) {
      if (auto too_large = gif_screen_too_large(*screen)) return fail(std::move(*too_large));
    }
  }
  if (!needs_conversion(picture)) return picture.path().native();
  if (auto missing = plugin_missing_message(picture.kind(), state.image.plugin_probes)) {
    return fail(std::move(*missing));
  }
  return view_file_for(state, picture, nullptr);
}

Result<std::string> convert_decoded_for_view(PipelineState& state, Picture& picture, const DecodedImage& decoded) {
  return view_file_for(state, picture, &decoded);
}

}  // namespace tovrel
