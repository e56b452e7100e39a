// SVG and SVGZ pictures. The error texts are the user-facing ones: each step of reading, parsing and
// drawing has its own label.
//
// A rendering library cannot be stopped from inside, and a few hundred bytes of filters can keep it
// busy for minutes, so the program renders in a child process of its own with limits on time, CPU
// and memory; only that child (and the fuzz test) renders in-process.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/decoders/byte_source.h"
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

// What one rendering may take before it is abandoned with "解析SVG失败: …". The CPU limit bounds the
// work whatever else the machine does; the wall-clock limit, well above it, only catches a renderer
// that hangs without working.
struct SvgRenderLimits {
  std::chrono::milliseconds wall_time{60000};
  std::uint32_t cpu_seconds = 10;
  std::uint64_t memory_bytes = std::uint64_t{1} << 30;  // the child's whole address space
};

// AddressSanitizer reserves terabytes of address space for its shadow memory, so a sanitized
// renderer cannot run under an address-space limit; there only the time limits bound it.
#ifdef __SANITIZE_ADDRESS__
inline constexpr bool SVG_MEMORY_LIMIT_APPLIES = false;
#else
inline constexpr bool SVG_MEMORY_LIMIT_APPLIES = true;
#endif

// Each renderer may take up to its memory limit, so only this many run at once, however many
// threads ask: a folder of crafted documents cannot multiply that limit by the size of the pool.
inline constexpr std::ptrdiff_t SVG_RENDERERS_AT_ONCE = 2;

// The renderer beside the executable; the child's own process has it too.
inline constexpr std::string_view SVG_RENDERER_PROGRAM = "tovrel-svg-render";
// Its exit code when it refused the document, with the error text on its standard error.
inline constexpr int SVG_RENDERER_REFUSED = 1;

// The same picture as render_svg_in_process, drawn by the renderer process within `limits`.
Result<DecodedImage> decode_svg(std::span<const std::uint8_t> data, const SvgRenderLimits& limits = {});
Result<DecodedImage> decode_svg_file(const std::filesystem::path& path, const SvgRenderLimits& limits = {});

// Removes the documents and captures that renderings of instances that have ended left in the
// renderer's folder. For the start-up, off the main thread.
void remove_stale_svg_renderings();

}  // namespace tovrel
