// SVG and SVGZ pictures. The error texts are the user-facing ones: each step of reading, parsing and
// drawing has its own label.
//
// A rendering library cannot be stopped from inside, and a few hundred bytes of filters can keep it
// busy for minutes, so the program renders in a limited child (limited_decode.h); only that child
// (and the fuzz test) renders in-process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/decoders/byte_source.h"
#include "core/decoders/limited_decode.h"
#include "core/pixels/decoded_image.h"

namespace tovrel {

// Neither a plain file nor what a compressed one inflates to may exceed this; a gzip bomb fails
// with "读取SVG失败: …" long before it could exhaust memory.
inline constexpr std::size_t MAX_SVG_BYTES = std::size_t{256} << 20;

// Takes the document text piece by piece.
using SvgTextSink = std::function<Status(std::string_view piece)>;

// Hands the document text to `sink` in pieces of at most 64 KiB: gzip-inflated when the data starts
// with 1F 8B, else as it is, so no more than a piece of it is ever held. Fails once the data or the
// text passes MAX_SVG_BYTES; whether the text is UTF-8 is for the reader of the whole to check.
Status stream_svg_text(ByteSource& source, const SvgTextSink& sink);

// The whole document text, checked to be UTF-8.
Result<std::string> svg_text(std::span<const std::uint8_t> data);

inline constexpr std::uint32_t MAX_SVG_CANVAS_SIDE = 4096;

// One side of the canvas from the document's side in pixels: rounded to nearest, negative and NaN
// as 0, 0 replaced by the fallback, at most 4096.
std::uint32_t svg_canvas_side(double size, std::uint32_t fallback);

// An 8-bit straight-alpha RGBA picture of the drawing at 96 dpi, drawn in this process with no
// bound on its work.
Result<DecodedImage> render_svg_in_process(std::span<const std::uint8_t> data);

// The body of the SVG kind of limited decode: the whole document from `file`, drawn as
// render_svg_in_process draws it. The wanted size is not used: a drawing keeps its own size.
Result<DecodedImage> render_svg_file(ByteSource& file, std::uint32_t wanted_long_side);

// The same picture, drawn in a limited child within `limits`.
Result<DecodedImage> decode_svg_file(const std::filesystem::path& path, const DecodeLimits& limits = {});

}  // namespace tovrel
