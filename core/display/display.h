// Display preparation: for one picture and a wanted long side, a file the web view can show and
// the pixel size of the picture that file stands for.
//
// The answer is the picture file itself when the web view can show it at that size, else a file
// made for it in the cache: a scaled-down preview, a quick rendering that a full one replaces a
// moment later, or a full-resolution converted view file. Every answer but a quick one is written
// to a display record, so asking again costs two small file reads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "core/base/result.h"

namespace tovrel {

struct DisplayImage {
  std::string file;         // path text of the file to show
  std::uint32_t width = 0;  // size of the picture the file stands for (upright), not of the file
  std::uint32_t height = 0;
  bool is_preview = false;  // a scaled-down preview or a quick rendering
  bool quick = false;       // a quick rendering, to be replaced once the full one exists
  bool operator==(const DisplayImage&) const = default;
};

struct DisplayOptions {
  // A large RAW file answered from its half-size decode gets its full-size decode 400 ms later.
  bool allow_background_full = false;
  // RAW, HEIC, HEIF and AVIF may be answered at once from a quick rendering.
  bool quick = false;
  // After a quick answer, the full display file is made in the background.
  bool refine_in_background = false;
};

struct PipelineState;
class Picture;

// The error texts are the user's: "打开图片失败: …", the missing plug-in hint, the decoder's own
// texts, and those of writing the cache files. The options' background work runs on the state's
// executor. Each of these takes the picture of the request, or a path for a picture of its own.
Result<DisplayImage> prepare_display(PipelineState& state, Picture& picture, std::uint32_t max_long,
                                     DisplayOptions options);
Result<DisplayImage> prepare_display(PipelineState& state, const std::filesystem::path& picture,
                                     std::uint32_t max_long, DisplayOptions options);

// The full-resolution file to show for a picture: the picture itself when the web view can show
// it, else a converted view file in the cache.
Result<std::string> convert_for_view(PipelineState& state, Picture& picture);

// Pictures the web view cannot show as they are: SVG (rendered by our own renderer, with no access
// to outside files), RAW, HEIC/HEIF/AVIF, TIFF and JPEG XL, which WebKitGTK does not decode; PNG
// and WebP with an EXIF orientation that turns them, which it shows unturned; and pictures whose
// colours it would show without their profile: a WebP's profile, a gray one, and CMYK JPEGs.
bool needs_conversion(Picture& picture);

struct ImageDims {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The size stored in the file's header, the decoder chosen by the extension; the error is the
// decoder's own detail.
Result<ImageDims> read_image_dims(Picture& picture);
Result<ImageDims> read_image_dims(const std::filesystem::path& picture);

}  // namespace tovrel
