// The files display preparation makes in the cache: scaled previews, quick renderings and
// full-resolution view files, with the keys that name them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/growing_bytes.h"
#include "core/base/result.h"
#include "core/cache/cache_keys.h"
#include "core/display/display.h"
#include "core/pixels/decoded_image.h"

namespace tovrel {

inline constexpr int PREVIEW_JPEG_QUALITY = 90;
inline constexpr int QUICK_JPEG_QUALITY = 88;
inline constexpr int VIEW_JPEG_QUALITY = 95;

// The web view animates a GIF only from the file itself, and then holds its whole screen for each
// frame it draws, however small the file: a GIF whose screen has more pixels than this is shown as
// a still of its first image instead, no larger than GIF_STILL_MAX_SIDE, and has no full-resolution
// view.
inline constexpr std::uint64_t GIF_SHOWN_AS_IS_PIXELS = std::uint64_t{4096} * 4096;
inline constexpr std::uint32_t GIF_STILL_MAX_SIDE = 4096;

struct ImageState;
struct PipelineState;
class Picture;

// RAW files render differently in the two brightness modes, so their files carry the mode:
// "ba" (aligned) or "bn" (native); every other file the empty text.
std::string brightness_tag(const ImageState& image, const Picture& picture);

// "打开图片失败: image too large: …" for a GIF screen beyond GIF_SHOWN_AS_IS_PIXELS, none for one the
// web view can hold.
std::optional<std::string> gif_screen_too_large(const ImageDims& screen);

// preview/prev_{pkey}.jpg or .png, for a preview whose long side is `long_side`.
std::uint64_t preview_cache_key(const ImageState& image, const Picture& picture, const FileIdentity& identity,
                                std::uint32_t long_side);
// The view key, written in decimal into the view file's name.
std::uint64_t view_cache_key(const ImageState& image, const Picture& picture, const FileIdentity& identity);

// The part of a view file's name before the key: the file name without its last extension, or
// "image" when that is not valid UTF-8.
std::string view_stem(const std::filesystem::path& picture);

// A picture with an alpha channel (at any depth, transparent pixels or not) is kept as PNG in its
// own layout; every other picture becomes an 8-bit JPEG.
struct EncodedDisplayFile {
  std::vector<std::uint8_t> bytes;
  std::string_view extension;  // ".png" or ".jpg"
};
Result<EncodedDisplayFile> encode_display_file(const DecodedImage& image, int jpeg_quality);

// The preview of `image` scaled to fit max(1, min(max(width, height), max_long)) square; width and
// height are the size of the picture it stands for, which the answer reports. An existing preview
// of the same key is reused.
Result<DisplayImage> write_preview(PipelineState& state, const Picture& picture, std::uint32_t width,
                                   std::uint32_t height, std::uint32_t max_long, const DecodedImage& image);

// write_preview for a caller that makes the file's bytes itself: `encode(long_side)` gives them for
// the preview's long side, asked only when no preview of the key exists; its error is the answer.
using PreviewEncoder = std::function<Result<EncodedDisplayFile>(std::uint32_t long_side)>;
Result<DisplayImage> write_preview_with(PipelineState& state, const Picture& picture, std::uint32_t width,
                                        std::uint32_t height, std::uint32_t max_long, const PreviewEncoder& encode);

// write_preview_with for an encoder that makes a JPEG row by row and appends its bytes to
// `published` as they come: the file is served from the state's display streams while it is written.
using StreamedPreviewEncoder =
    std::function<Result<EncodedDisplayFile>(std::uint32_t long_side, GrowingBytes& published)>;
Result<DisplayImage> write_streamed_preview(PipelineState& state, const Picture& picture, std::uint32_t width,
                                            std::uint32_t height, std::uint32_t max_long,
                                            const StreamedPreviewEncoder& encode);

// convert_for_view of a picture that needs conversion and that the caller has just decoded: the
// view file is encoded from `decoded` instead of a second decode.
Result<std::string> convert_decoded_for_view(PipelineState& state, Picture& picture, const DecodedImage& decoded);

// The quick rendering already made for this picture and size, reporting its own size.
std::optional<DisplayImage> lookup_quick_preview(const PipelineState& state, const Picture& picture,
                                                 std::uint32_t max_long);
// Makes the quick rendering from `image`, reporting the size of `image`. None on any failure.
std::optional<DisplayImage> write_quick_preview(const PipelineState& state, const Picture& picture,
                                                std::uint32_t max_long, const DecodedImage& image);
// A RAW file's quick rendering, made from the JPEG it embeds (long side at least 1024).
std::optional<DisplayImage> display_from_embedded_preview(PipelineState& state, Picture& raw, std::uint32_t max_long);

}  // namespace tovrel
