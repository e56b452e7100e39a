// Keys, names and encoding shared by the display files, and the scaled preview.
#include "core/display/display_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/base/text.h"
#include "core/cache/cache_prune.h"
#include "core/cache/cache_records.h"
#include "core/cache/cache_root.h"
#include "core/cache/cache_write.h"
#include "core/cache/picture.h"
#include "core/display/display_streams.h"
#include "core/display/pipeline_state.h"
#include "core/pixels/image_formats.h"
#include "core/pixels/jpeg_encoder.h"
#include "core/pixels/png_encoder.h"
#include "core/pixels/resample.h"
#include "core/platform/path_names.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;

// Shifts pick the bytes lowest first, whatever the host's byte order: 1600 (0x0640) goes in as 40
// 06 00 00.
void write_u32(CacheKeyHasher& hasher, std::uint32_t value) {
  const std::array<char, 4> bytes = {static_cast<char>(value), static_cast<char>(value >> 8),
                                     static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
  hasher.write_bytes(std::string_view(bytes.data(), bytes.size()));
}

// Size and modification time are hashed beside the path, so a file replaced under the same name
// gets another key once either of them differs.
void write_identity(CacheKeyHasher& hasher, const fs::path& picture, const FileIdentity& identity) {
  hasher.write_path(picture);
  hasher.write_u64(identity.size);
  hasher.write_u128(identity.modified_ns_low, identity.modified_ns_high);
}

// The error is dropped on purpose: the caller goes on, and a folder that already exists is no
// error at all.
void ensure_dir(const fs::path& dir) {
  std::error_code ignored;
  fs::create_directories(dir, ignored);
}

// An existing preview of this key under either extension, touched so the pruning keeps it.
std::optional<fs::path> existing_preview(const fs::path& folder, std::uint64_t key) {
  // The extension depends on whether the decoded picture has alpha, which is unknown before
  // decoding, so both names are tried.
  for (const std::string_view extension : {".jpg", ".png"}) {
    fs::path candidate = join_path(folder, fmt::format("prev_{:016x}{}", key, extension));
    if (is_whole_cache_picture(candidate)) {
      touch_file(candidate);
      return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace


std::optional<std::string> gif_screen_too_large(const ImageDims& screen) {
  // Widened to 64 bits before multiplying, since 65536 x 65536 would wrap to 0 in 32. The limit
  // counts pixels, not sides: 8192 x 2048 is exactly 16777216 and passes, while 4097 x 4096 does
  // not.
  if (std::uint64_t{screen.width} * screen.height <= GIF_SHOWN_AS_IS_PIXELS) return std::nullopt;
  return fmt::format("打开图片失败: image too large: a GIF screen of {} x {} is more than the {} pixels the view holds",
                     screen.width, screen.height, GIF_SHOWN_AS_IS_PIXELS);
}

// The mode is read at each call, so after a switch a RAW file gets new keys, and files made in the
// other mode are not matched.
std::string brightness_tag(const ImageState& image, const Picture& picture) {
  if (!picture.is_raw()) return "";
  return image.BRIGHT_NATIVE.load() ? "bn" : "ba";
}

// The fields and their order make up the key: changing either leaves existing previews unfound.
// `long_side` is expected as write_preview_file has limited it, so that requests ending in the
// same size share one file.
std::uint64_t preview_cache_key(const ImageState& image, const Picture& picture, const FileIdentity& identity,
                                std::uint32_t long_side) {
  CacheKeyHasher hasher;
  write_identity(hasher, picture.path(), identity);
  write_u32(hasher, long_side);
  hasher.write_u64(CACHE_VERSION);
  hasher.write_text(brightness_tag(image, picture));
  return hasher.finish();
}

// Has no long side, unlike the preview key: a view file is full resolution, so there is one for
// each identity and brightness mode.
std::uint64_t view_cache_key(const ImageState& image, const Picture& picture, const FileIdentity& identity) {
  CacheKeyHasher hasher;
  write_identity(hasher, picture.path(), identity);
  hasher.write_u64(CACHE_VERSION);
  hasher.write_text(brightness_tag(image, picture));
  return hasher.finish();
}

std::string view_stem(const fs::path& picture) {
  const std::string stem = picture.filename().stem().native();
  return is_valid_utf8(stem) ? stem : "image";
}

// The layout decides, so `jpeg_quality` has no effect on a picture with alpha. The extension views
// a string literal and stays valid after the return.
Result<EncodedDisplayFile> encode_display_file(const DecodedImage& image, int jpeg_quality) {
  if (has_alpha(image.layout())) {
    TOVREL_TRY(PngBytes png, encode_png(image));
    return EncodedDisplayFile{std::move(png), ".png"};
  }
  TOVREL_TRY(JpegBytes jpeg, encode_jpeg(image, jpeg_quality));
  return EncodedDisplayFile{std::move(jpeg), ".jpg"};
}

namespace {

// What write_preview_with and write_streamed_preview share; `published` is null for a preview not
// served while it is written.
using EncodeInto = std::function<Result<EncodedDisplayFile>(std::uint32_t long_side, GrowingBytes* published)>;

// Looks for a preview under the key first and calls `encode` only on a miss, then writes the bytes
// to the cache. With `streamed`, the path is announced before encoding starts, so `encode` must
// then answer with ".jpg" or the file lands under another name than the one announced.
Result<DisplayImage> write_preview_file(PipelineState& state, const Picture& picture, std::uint32_t width,
                                        std::uint32_t height, std::uint32_t max_long, const EncodeInto& encode,
                                        bool streamed) {
  const fs::path folder = state.cache.root.path() / "preview";
  ensure_dir(folder);
  TOVREL_TRY(const FileIdentity identity, picture.identity());
  // Never larger than the picture and never 0: 6000 x 4000 with max_long 1600 gives 1600, 800 x
  // 600 gives 800, and a max_long of 0 gives 1.
  const std::uint32_t long_side = std::max<std::uint32_t>(1, std::min(std::max(width, height), max_long));
  const std::uint64_t key = preview_cache_key(state.image, picture, identity, long_side);
  if (auto existing = existing_preview(folder, key)) return DisplayImage{path_text(*existing), width, height, true, false};

  const std::string name = fmt::format("prev_{:016x}", key);
  // Until it is in the cache (or has failed to get there): a streamed preview is a JPEG.
  const std::unique_ptr<DisplayStreams::Writing> writing =
      streamed ? state.display_streams.open(picture.path().native(), path_text(join_path(folder, name + ".jpg")))
               : nullptr;
  // A failed encode returns here without complete(), and the destructor of `writing` then ends the
  // bytes as unfinished for their readers.
  TOVREL_TRY(const EncodedDisplayFile encoded, encode(long_side, writing ? &writing->bytes() : nullptr));
  // Readers get the end before the disk write. `writing` itself lives until the return, so the
  // path can still be found in the streams until the cache file is in place.
  if (writing) writing->complete();
  const fs::path target = join_path(folder, name + std::string(encoded.extension));
  const fs::path temporary = join_path(folder, fmt::format("{}.tmp{}", name, temporary_tag()));
  if (const Status written = write_cache_file(target, temporary, encoded.bytes); !written) {
    return fail("写入预览缓存失败: " + written.error());
  }
  prune_cache_if_due(state.cache);
  return DisplayImage{path_text(target), width, height, true, false};
}

}  // namespace

// Passes no stream on, so the bytes are seen by nobody until the cache file is written.
Result<DisplayImage> write_preview_with(PipelineState& state, const Picture& picture, std::uint32_t width,
                                        std::uint32_t height, std::uint32_t max_long, const PreviewEncoder& encode) {
  return write_preview_file(
      state, picture, width, height, max_long, [&](std::uint32_t long_side, GrowingBytes*) { return encode(long_side); },
      false);
}

Result<DisplayImage> write_streamed_preview(PipelineState& state, const Picture& picture, std::uint32_t width,
                                            std::uint32_t height, std::uint32_t max_long,
                                            const StreamedPreviewEncoder& encode) {
  // `published` can be dereferenced because `true` makes write_preview_file open a Writing before
  // it calls the encoder.
  return write_preview_file(
      state, picture, width, height, max_long,
      [&](std::uint32_t long_side, GrowingBytes* published) { return encode(long_side, *published); }, true);
}

Result<DisplayImage> write_preview(PipelineState& state, const Picture& picture, std::uint32_t width,
                                   std::uint32_t height, std::uint32_t max_long, const DecodedImage& image) {
  return write_preview_with(state, picture, width, height, max_long,
                            [&](std::uint32_t long_side) -> Result<EncodedDisplayFile> {
                              // Fits the pixels at hand, which may already be reduced, while width
                              // and height only set `long_side`. A 6000 x 3000 picture decoded to
                              // 1500 x 750 for a max_long of 1000 is resampled to 1000 x 500.
                              const PixelSize fitted = fit_within(image.width(), image.height(), long_side, long_side);
                              std::optional<DecodedImage> scaled;
                              if (fitted != PixelSize{image.width(), image.height()}) {
                                auto resampled = resample(image, fitted.width, fitted.height, ResampleFilter::Triangle);
                                if (!resampled) return fail("编码预览失败: " + resampled.error());
                                scaled.emplace(std::move(resampled).value());
                              }
                              // Both branches are lvalues, so the choice binds a reference and
                              // copies no pixels.
                              auto encoded = encode_display_file(scaled ? *scaled : image, PREVIEW_JPEG_QUALITY);
                              if (!encoded) return fail("编码预览失败: " + encoded.error());
                              return encoded;
                            });
}

}  // namespace tovrel
