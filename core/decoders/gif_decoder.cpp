// GIF through giflib's record interface: the first image, composed on the logical screen
// (GIF89a specification, sections 18 to 23). Later frames are never read.
#include <fmt/format.h>
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "core/decoders/decoders.h"

namespace tovrel {
namespace {

constexpr std::array<std::string_view, 1> EXTENSIONS = {"gif"};

bool sniff(std::span<const std::uint8_t> head) {
  return head.size() >= 6 && (std::memcmp(head.data(), "GIF87a", 6) == 0 || std::memcmp(head.data(), "GIF89a", 6) == 0);
}

// The logical screen descriptor follows the six signature bytes: width and height, little-endian.
Result<HeaderInfo> header(ByteSource& source) {
  std::array<std::uint8_t, 10> head{};
  TOVREL_CHECK(source.read_exact(0, head));
  if (!sniff(head)) return fail("not a GIF file");
  const std::uint32_t width = head[6] | head[7] << 8;
  const std::uint32_t height = head[8] | head[9] << 8;
  return HeaderInfo{width, height, PixelLayout::Rgba8};
}

struct MemoryReader {
  std::span<const std::uint8_t> data;
  std::size_t offset = 0;
};

int read_memory(GifFileType* gif, GifByteType* out, int length) {
  auto* reader = static_cast<MemoryReader*>(gif->UserData);
  const std::size_t count = std::min(static_cast<std::size_t>(std::max(length, 0)), reader->data.size() - reader->offset);
  std::memcpy(out, reader->data.data() + reader->offset, count);
  reader->offset += count;
  return static_cast<int>(count);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
  }
};
using Gif = std::unique_ptr<GifFileType, GifCloser>;

// giflib keeps its error in the file handle (or the open call's out value): nothing is process-wide.
Error gif_error(int code) {
  const char* text = GifErrorString(code);
  return fail(text ? text : fmt::format("GIF error {}", code));
}

struct Frame {
  GifImageDesc desc;
  int transparent = NO_TRANSPARENT_COLOR;
};

// Reads records up to the first image descriptor, keeping the graphic control block before it.
Result<Frame> find_first_image(GifFileType* gif) {
  Frame frame;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return gif_error(gif->Error);
    switch (type) {
      case IMAGE_DESC_RECORD_TYPE:
        if (DGifGetImageDesc(gif) == GIF_ERROR) return gif_error(gif->Error);
        frame.desc = gif->Image;
        return frame;
      case EXTENSION_RECORD_TYPE: {
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return gif_error(gif->Error);
        if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
          GraphicsControlBlock gcb{};
          if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) frame.transparent = gcb.TransparentColor;
        }
        while (block != nullptr) {
          if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return gif_error(gif->Error);
        }
        break;
      }
      case TERMINATE_RECORD_TYPE: return fail("GIF file holds no image");
      default: return fail("GIF file has an unknown record");
    }
  }
}

// Row of the frame for the n-th line in file order; interlaced frames come in four passes.
std::uint32_t frame_row(std::uint32_t line, std::uint32_t height, bool interlaced) {
  if (!interlaced) return line;
  constexpr std::uint32_t start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    const std::uint32_t rows = height > start[pass] ? (height - start[pass] + step[pass] - 1) / step[pass] : 0;
    if (line < rows) return start[pass] + line * step[pass];
    line -= rows;
  }
  return height;  // unreachable: the passes cover every row
}

Result<DecodedImage> decode(ByteSource& source, std::uint32_t /*wanted_long_side*/) {
  TOVREL_TRY(const std::span<const std::uint8_t> data, source.contents());
  MemoryReader reader{data};
  int error = 0;
  Gif gif(DGifOpen(&reader, read_memory, &error));
  if (!gif) return gif_error(error);
  TOVREL_TRY(DecodedImage canvas,
             DecodedImage::create_zeroed(static_cast<std::uint32_t>(gif->SWidth), static_cast<std::uint32_t>(gif->SHeight),
                                         PixelLayout::Rgba8));
  TOVREL_TRY(const Frame frame, find_first_image(gif.get()));
  const ColorMapObject* map = frame.desc.ColorMap ? frame.desc.ColorMap : gif->SColorMap;
  if (map == nullptr) return fail("GIF image has no colour table");
  if (frame.desc.Width <= 0 || frame.desc.Height <= 0) return fail("GIF image has no pixels");
  const auto width = static_cast<std::uint32_t>(frame.desc.Width);
  const auto height = static_cast<std::uint32_t>(frame.desc.Height);
  const auto left = static_cast<std::uint32_t>(std::max(frame.desc.Left, 0));
  const auto top = static_cast<std::uint32_t>(std::max(frame.desc.Top, 0));
  std::vector<GifPixelType> line(width);
  for (std::uint32_t n = 0; n < height; ++n) {
    if (DGifGetLine(gif.get(), line.data(), static_cast<int>(width)) == GIF_ERROR) return gif_error(gif->Error);
    const std::uint64_t y = std::uint64_t{top} + frame_row(n, height, frame.desc.Interlace);
    if (y >= canvas.height()) continue;  // parts of a frame outside the screen are not shown
    std::uint8_t* row = canvas.row(static_cast<std::uint32_t>(y));
    for (std::uint32_t x = 0; x < width && std::uint64_t{left} + x < canvas.width(); ++x) {
      const int index = line[x];
      if (index == frame.transparent || index >= map->ColorCount) continue;
      const GifColorType& colour = map->Colors[index];
      std::uint8_t* px = row + 4 * (left + x);
      px[0] = colour.Red;
      px[1] = colour.Green;
      px[2] = colour.Blue;
      px[3] = 255;
    }
  }
  return canvas;
}

}  // namespace

const RasterDecoder GIF_DECODER{ImageFormat::Gif, "GIF", EXTENSIONS, sniff, header, decode};

}  // namespace tovrel
