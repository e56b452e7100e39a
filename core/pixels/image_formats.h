// Which files the program treats as pictures: the extension tables and the predicates over them.
// Only the name is looked at, never the content: IMG_1.JPG is a picture, a JPEG named notes.txt is not.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovrel {

inline constexpr std::array<std::string_view, 27> RAW_EXTS = {
    "arw", "srf", "sr2", "cr2", "cr3", "crw", "nef", "nrw", "dng", "raf", "rw2", "rwl", "orf", "ori",
    "pef", "srw", "3fr", "fff", "iiq", "x3f", "mrw", "erf", "kdc", "dcr", "mos", "mef", "raw"};

inline constexpr std::array<std::string_view, 13> FFMPEG_EXTENSIONS = {
    "heic", "heif", "avif", "cr2", "nef", "arw", "dng", "raf", "rw2", "orf", "pef", "srw", "3fr"};

inline constexpr std::array<std::string_view, 15> RASTER_EXTENSIONS = {
    "jpg", "jpeg", "png", "bmp", "gif", "webp", "tiff", "tif", "ico", "svg", "svgz", "heic", "heif", "avif", "jxl"};

// The text after the last dot of the file name, fully lower-cased. None when the name has no dot,
// when its only dot is its first character (".jpg"), or when the extension is not valid UTF-8; a name
// ending in a dot has the empty extension.
std::optional<std::string> lower_extension(const std::filesystem::path& path);

// Which road a picture takes, by its extension alone. RAW extensions that FFmpeg could also read
// are RAW; Raster is every other extension an in-process raster decoder is named for.
enum class PictureKind : std::uint8_t { Unsupported, Raster, Gif, Tiff, Jxl, Svg, Raw, HeifFamily };
PictureKind picture_kind(const std::optional<std::string>& lower_extension);

bool is_supported_image(const std::filesystem::path& path);  // RASTER_EXTENSIONS or RAW_EXTS
bool is_raw(const std::filesystem::path& path);
bool is_ffmpeg_format(const std::filesystem::path& path);
bool is_svg(const std::filesystem::path& path);        // svg, svgz
bool is_heic_avif(const std::filesystem::path& path);  // heic, heif, avif

}  // namespace tovrel
