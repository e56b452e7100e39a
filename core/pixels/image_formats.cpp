/*
 * Classifies paths by extension without touching the file system. Each path predicate goes through
 * lower_extension, which isolates the file name, cuts at its last dot and lower-cases the rest;
 * the result is then looked up in the header's tables or a short list. A path without a usable
 * extension yields an empty optional, which every lookup answers with false.
 */
#include "core/pixels/image_formats.h"

#include <algorithm>

#include "core/base/unicode_case.h"

namespace tovrel {
namespace {

// The last component of the path as a file name: trailing separators and "." components do not
// count, and ".." is no file name at all.
std::optional<std::string_view> file_name(std::string_view path) {
  for (;;) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // Drops only the dot, leaving the slash to the next round: "a/b.jpg/./" becomes "a/b.jpg/.",
    // then "a/b.jpg/", then "a/b.jpg".
    if (path.size() >= 2 && path.substr(path.size() - 2) == "/.") {
      path.remove_suffix(1);
      continue;
    }
    break;
  }
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The root "/" keeps its one slash above, so it arrives here as an empty name.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

// Compares exactly, so the extension must already be lower-cased.
template <size_t N>
bool in_table(const std::optional<std::string>& extension, const std::array<std::string_view, N>& table) {
  return extension && std::find(table.begin(), table.end(), *extension) != table.end();
}

bool is_one_of(const std::optional<std::string>& extension, std::initializer_list<std::string_view> names) {
  return extension && std::find(names.begin(), names.end(), *extension) != names.end();
}

}  // namespace

std::optional<std::string> lower_extension(const std::filesystem::path& path) {
  // The view points into the path's own string, so it must not outlive path.
  const std::optional<std::string_view> name = file_name(path.native());
  if (!name) return std::nullopt;
  const size_t dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return to_lower_full(name->substr(dot + 1));
}

PictureKind picture_kind(const std::optional<std::string>& extension) {
  if (in_table(extension, RAW_EXTS)) return PictureKind::Raw;
  // Gate for the checks below: an extension added to one of their lists but not to
  // RASTER_EXTENSIONS stays Unsupported.
  if (!in_table(extension, RASTER_EXTENSIONS)) return PictureKind::Unsupported;
  if (is_one_of(extension, {"heic", "heif", "avif"})) return PictureKind::HeifFamily;
  if (is_one_of(extension, {"svg", "svgz"})) return PictureKind::Svg;
  if (is_one_of(extension, {"tif", "tiff"})) return PictureKind::Tiff;
  if (extension == "jxl") return PictureKind::Jxl;
  if (extension == "gif") return PictureKind::Gif;
  // What remains is jpg, jpeg, png, bmp, webp and ico.
  return PictureKind::Raster;
}

bool is_supported_image(const std::filesystem::path& path) {
  const std::optional<std::string> extension = lower_extension(path);
  return in_table(extension, RASTER_EXTENSIONS) || in_table(extension, RAW_EXTS);
}

bool is_raw(const std::filesystem::path& path) { return in_table(lower_extension(path), RAW_EXTS); }

// Overlaps with is_raw: "cr2" satisfies both, "cr3" only is_raw, "heic" only this one.
bool is_ffmpeg_format(const std::filesystem::path& path) {
  return in_table(lower_extension(path), FFMPEG_EXTENSIONS);
}

bool is_svg(const std::filesystem::path& path) { return is_one_of(lower_extension(path), {"svg", "svgz"}); }

bool is_heic_avif(const std::filesystem::path& path) {
  return is_one_of(lower_extension(path), {"heic", "heif", "avif"});
}

}  // namespace tovrel
