// SVG and SVGZ pictures, rendered in-process. The error texts are the user-facing ones: each step of
// reading, parsing and drawing has its own label.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "core/base/result.h"
#include "core/pixels/decoded_image.h"

namespace tovrel {

// Neither a plain file nor what a compressed one inflates to may exceed this; a gzip bomb fails
// with "读取SVG失败: …" long before it could exhaust memory.
inline constexpr std::size_t MAX_SVG_BYTES = std::size_t{256} << 20;

// The document text: gzip-inflated when the data starts with 1F 8B, then checked to be UTF-8.
Result<std::string> svg_text(std::span<const std::uint8_t> data);

// One side of the canvas from the document's side in pixels: rounded to nearest, negative and NaN
// as 0, 0 replaced by the fallback, at most 4096.
std::uint32_t svg_canvas_side(double size, std::uint32_t fallback);

// An 8-bit straight-alpha RGBA picture of the drawing at 96 dpi.
Result<DecodedImage> decode_svg(std::span<const std::uint8_t> data);
Result<DecodedImage> decode_svg_file(const std::filesystem::path& path);

}  // namespace tovrel
