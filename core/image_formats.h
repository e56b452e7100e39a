// Which files the program treats as pictures: the extension tables and the predicates over them.
#pragma once

#include <array>
#include <string_view>

namespace tovrel {

inline constexpr std::array<std::string_view, 27> RAW_EXTS = {
    "arw", "srf", "sr2", "cr2", "cr3", "crw", "nef", "nrw", "dng", "raf", "rw2", "rwl", "orf", "ori",
    "pef", "srw", "3fr", "fff", "iiq", "x3f", "mrw", "erf", "kdc", "dcr", "mos", "mef", "raw"};

inline constexpr std::array<std::string_view, 13> FFMPEG_EXTENSIONS = {
    "heic", "heif", "avif", "cr2", "nef", "arw", "dng", "raf", "rw2", "orf", "pef", "srw", "3fr"};

inline constexpr std::array<std::string_view, 15> RASTER_EXTENSIONS = {
    "jpg", "jpeg", "png", "bmp", "gif", "webp", "tiff", "tif", "ico", "svg", "svgz", "heic", "heif", "avif", "jxl"};

}  // namespace tovrel
