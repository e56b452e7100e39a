// SVG and SVGZ through librsvg, rendered at its own size onto a canvas of at most 4096 × 4096.
//
// The document is loaded from memory with no base file, so librsvg resolves no reference to another
// file or address: only data: URLs inside the document itself are drawn.
#include "core/decoders/svg_decoder.h"

#include <cairo.h>
#include <fmt/format.h>
#include <gio/gio.h>
#include <librsvg/rsvg.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/base/owned.h"
#include "core/base/text.h"
#include "core/decoders/pixel_ops.h"

namespace tovrel {
namespace {

constexpr std::uint32_t DEFAULT_WIDTH = 800, DEFAULT_HEIGHT = 600;
constexpr double DPI = 96.0;

template <typename T>
using GObjectPtr = Owned<T, g_object_unref>;
using GErrorPtr = Owned<GError, g_error_free>;

constexpr std::size_t PIECE_BYTES = 64 << 10;

// RFC 1952: one gzip member, inflated under the size limit. Bytes after the first member are ignored.
Status gunzip(ByteSource& source, const SvgTextSink& sink) {
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return fail("cannot start the gzip decoder");
  const Owned<z_stream, inflateEnd> end(&stream);
  std::vector<std::uint8_t> in(PIECE_BYTES);
  std::vector<char> out(PIECE_BYTES);
  std::uint64_t fed = 0;
  // A file that grew since it was opened gives what it held then; one cut short, what is there.
  bool source_ended = source.size() == 0;
  std::size_t inflated = 0;
  for (;;) {
    if (stream.avail_in == 0 && !source_ended) {
      const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), source.size() - fed));
      TOVREL_TRY(const std::size_t got, source.read_at(fed, {in.data(), wanted}));
      fed += got;
      source_ended = got == 0 || fed >= source.size();
      stream.next_in = in.data();
      stream.avail_in = static_cast<uInt>(got);
    }
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = out.size() - stream.avail_out;
    if (inflated + produced > MAX_SVG_BYTES) return fail(fmt::format("decompressed SVG is larger than {} bytes", MAX_SVG_BYTES));
    inflated += produced;
    if (produced > 0) TOVREL_CHECK(sink({out.data(), produced}));
    if (rc == Z_STREAM_END) return {};
    const bool input_done = stream.avail_in == 0 && source_ended;
    if (rc == Z_BUF_ERROR || (rc == Z_OK && produced == 0 && input_done)) {
      if (input_done) return fail("gzip stream is truncated");
      continue;
    }
    if (rc != Z_OK) return fail(stream.msg ? stream.msg : "invalid gzip data");
  }
}

// GLib's messages may end in a line break (libxml2's do); the page shows the text on one line.
std::string message_of(const GError* error, std::string_view fallback) {
  std::string text = error && error->message ? error->message : std::string(fallback);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// The document's own size in pixels: its width and height, else its viewBox, else nothing (0).
void document_size(RsvgHandle* handle, double* width, double* height) {
  *width = *height = 0;
  if (rsvg_handle_get_intrinsic_size_in_pixels(handle, width, height)) return;
  gboolean has_width = FALSE, has_height = FALSE, has_viewbox = FALSE;
  RsvgLength w{}, h{};
  RsvgRectangle viewbox{};
  rsvg_handle_get_intrinsic_dimensions(handle, &has_width, &w, &has_height, &h, &has_viewbox, &viewbox);
  if (has_viewbox) {
    *width = viewbox.width;
    *height = viewbox.height;
  }
}

}  // namespace

std::uint32_t svg_canvas_side(double size, std::uint32_t fallback) {
  double rounded = std::round(size);
  if (!(rounded >= 0)) rounded = 0;  // negative and NaN
  const std::uint32_t whole = rounded >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(rounded);
  return whole == 0 ? fallback : std::min(whole, MAX_SVG_CANVAS_SIDE);
}

Status stream_svg_text(ByteSource& source, const SvgTextSink& sink) {
  if (source.size() > MAX_SVG_BYTES) return fail(fmt::format("SVG file is larger than {} bytes", MAX_SVG_BYTES));
  std::array<std::uint8_t, 2> signature{};
  TOVREL_TRY(const std::size_t signature_bytes, source.read_at(0, signature));
  if (signature_bytes == 2 && signature[0] == 0x1F && signature[1] == 0x8B) return gunzip(source, sink);
  std::vector<char> piece(PIECE_BYTES);
  for (std::uint64_t at = 0; at < source.size();) {
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), source.size() - at));
    TOVREL_TRY(const std::size_t got, source.read_at(at, {reinterpret_cast<std::uint8_t*>(piece.data()), wanted}));
    if (got == 0) break;
    at += got;
    TOVREL_CHECK(sink({piece.data(), got}));
  }
  return {};
}

Result<std::string> svg_text(std::span<const std::uint8_t> data) {
  ByteSource source = ByteSource::from_memory(data);
  // Measured before it is kept: a compressed bomb is refused having filled one small buffer over and
  // over, where a growing text would copy and fault in every page of it, and a good document is
  // copied once into a text of its own size.
  std::size_t size = 0;
  TOVREL_CHECK(stream_svg_text(source, [&size](std::string_view piece) -> Status {
    size += piece.size();
    return {};
  }));
  std::string text;
  text.reserve(size);
  TOVREL_CHECK(stream_svg_text(source, [&text](std::string_view piece) -> Status {
    text.append(piece);
    return {};
  }));
  if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  return text;
}

Result<DecodedImage> render_svg_in_process(std::span<const std::uint8_t> data) {
  Result<std::string> text = svg_text(data);
  if (!text) return fail("读取SVG失败: " + text.error());

  const GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(text->data(), static_cast<gssize>(text->size()), nullptr));
  GError* raw_error = nullptr;
  const GObjectPtr<RsvgHandle> handle(
      rsvg_handle_new_from_stream_sync(stream.get(), nullptr, RSVG_HANDLE_FLAGS_NONE, nullptr, &raw_error));
  const GErrorPtr error(raw_error);
  if (!handle) return fail("解析SVG失败: " + message_of(error.get(), "unknown error"));
  rsvg_handle_set_dpi(handle.get(), DPI);

  double doc_width = 0, doc_height = 0;
  document_size(handle.get(), &doc_width, &doc_height);
  const std::uint32_t width = svg_canvas_side(doc_width, DEFAULT_WIDTH);
  const std::uint32_t height = svg_canvas_side(doc_height, DEFAULT_HEIGHT);

  const Owned<cairo_surface_t, cairo_surface_destroy> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height)));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return fail("创建画布失败");
  {
    const Owned<cairo_t, cairo_destroy> cr(cairo_create(surface.get()));
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return fail("创建画布失败");
    // The viewport is the document's own size at the origin, so it is drawn unscaled and whatever lies
    // beyond the canvas is cut off.
    if (doc_width > 0 && doc_height > 0) {
      const RsvgRectangle viewport{0, 0, doc_width, doc_height};
      GError* render_error = nullptr;
      if (!rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &render_error)) {
        const GErrorPtr owned(render_error);
        return fail("解析SVG失败: " + message_of(owned.get(), "cannot render the document"));
      }
    }
  }
  cairo_surface_flush(surface.get());

  // Cairo's ARGB32 is one native-endian word a pixel, premultiplied.
  Result<DecodedImage> image = DecodedImage::create(width, height, PixelLayout::Rgba8);
  if (!image) return fail("创建画布失败");
  const unsigned char* data_ptr = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (std::uint32_t y = 0; y < height; ++y) {
    const unsigned char* src = data_ptr + static_cast<std::size_t>(stride) * y;
    std::uint8_t* dst = image->row(y);
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint32_t p;
      std::memcpy(&p, src + 4 * std::size_t{x}, 4);
      *dst++ = static_cast<std::uint8_t>(p >> 16);
      *dst++ = static_cast<std::uint8_t>(p >> 8);
      *dst++ = static_cast<std::uint8_t>(p);
      *dst++ = static_cast<std::uint8_t>(p >> 24);
    }
  }
  unpremultiply(*image);
  return std::move(*image);
}

}  // namespace tovrel
