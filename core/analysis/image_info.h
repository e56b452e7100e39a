// The facts the information panel shows for one picture: its upright size from the cheapest source
// that knows it, the file's facts, the colour layout of its header and its EXIF summary.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/analysis/exif_summary.h"
#include "core/base/json_io.h"
#include "core/base/result.h"

namespace tovrel {

struct PipelineState;

struct ImageInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string format;
  std::uint64_t file_size = 0;
  std::string file_name;
  std::string modified;
  std::optional<ExifSummary> exif;
  std::string megapixels;
  std::string aspect_ratio;
  std::optional<std::string> color_type;
  std::optional<std::uint32_t> bit_depth;
};

// Errors: "无法读取文件信息: {}" when the file's metadata cannot be read, "无法解析图片尺寸，文件可能已损坏: {}"
// (the file name) when no source knows the size. A full decode that had to be made is recorded, so
// the next request for the unchanged file is answered without one.
Result<ImageInfo> read_image_info(PipelineState& state, const std::filesystem::path& picture);

json image_info_json(const ImageInfo& info);

// The pieces of the answer that depend only on their inputs.
std::string format_of(const std::filesystem::path& picture);  // "JPG", "UNKNOWN", or "" after a final dot
std::string megapixels_text(std::uint32_t width, std::uint32_t height);  // "24.0 MP"
std::string aspect_ratio_text(std::uint32_t width, std::uint32_t height);  // "3:2"

}  // namespace tovrel
