// GIF through giflib's record interface: the first image, composed on the logical screen
// (GIF89a specification, sections 18 to 23), reduced while it is read when the caller wants less.
// Later frames are never read.
#include <fmt/format.h>
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "core/decoders/decoders.h"
#include "core/pixels/decode_budget.h"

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

// The first image composed on the screen, reduced by a whole factor while its lines are read: a
// screen of any size costs memory only for the size the caller wants. Each screen pixel falls into
// exactly one cell of the reduced picture; a cell keeps the colour sums of its opaque pixels and
// their count, so colours are averaged over what is drawn and alpha over the cell's area. Lines
// come in any order (interlaced frames come in four passes), so every cell is kept until the end.
class ReducedScreen {
 public:
  static Result<ReducedScreen> create(std::uint32_t width, std::uint32_t height, std::uint32_t factor) {
    const std::uint32_t cells_x = (width + factor - 1) / factor, cells_y = (height + factor - 1) / factor;
    // The sums cost four times the picture they make; they are decode memory like any canvas.
    TOVREL_TRY(const std::size_t picture_bytes, checked_pixel_bytes(cells_x, cells_y, PixelLayout::Rgba8));
    take_decode_share(picture_bytes * 4);
    return ReducedScreen(width, height, factor, cells_x, cells_y);
  }

  void add(std::uint32_t x, std::uint32_t y, const GifColorType& colour) {
    Cell& cell = cells_[std::size_t{y / factor_} * cells_x_ + x / factor_];
    cell.red += colour.Red;
    cell.green += colour.Green;
    cell.blue += colour.Blue;
    ++cell.opaque;
  }

  Result<DecodedImage> finish() const {
    TOVREL_TRY(DecodedImage picture, DecodedImage::create(cells_x_, cells_y_, PixelLayout::Rgba8));
    for (std::uint32_t cy = 0; cy < cells_y_; ++cy) {
      const std::uint32_t rows = std::min(factor_, height_ - cy * factor_);
      std::uint8_t* px = picture.row(cy);
      for (std::uint32_t cx = 0; cx < cells_x_; ++cx, px += 4) {
        const Cell& cell = cells_[std::size_t{cy} * cells_x_ + cx];
        const std::uint64_t area = std::uint64_t{rows} * std::min(factor_, width_ - cx * factor_);
        const std::uint32_t opaque = std::max<std::uint32_t>(cell.opaque, 1);
        px[0] = static_cast<std::uint8_t>((cell.red + opaque / 2) / opaque);
        px[1] = static_cast<std::uint8_t>((cell.green + opaque / 2) / opaque);
        px[2] = static_cast<std::uint8_t>((cell.blue + opaque / 2) / opaque);
        px[3] = static_cast<std::uint8_t>((std::uint64_t{cell.opaque} * 255 + area / 2) / area);
      }
    }
    return picture;
  }

 private:
  struct Cell {
    std::uint32_t red = 0, green = 0, blue = 0, opaque = 0;
  };
  ReducedScreen(std::uint32_t width, std::uint32_t height, std::uint32_t factor, std::uint32_t cells_x,
                std::uint32_t cells_y)
      : width_(width),
        height_(height),
        factor_(factor),
        cells_x_(cells_x),
        cells_y_(cells_y),
        cells_(std::size_t{cells_x} * cells_y) {}

  std::uint32_t width_, height_, factor_, cells_x_, cells_y_;
  std::vector<Cell> cells_;
};

// The full screen, for a caller that wants the picture as stored.
class FullScreen {
 public:
  static Result<FullScreen> create(std::uint32_t width, std::uint32_t height) {
    TOVREL_TRY(DecodedImage canvas, DecodedImage::create_zeroed(width, height, PixelLayout::Rgba8));
    return FullScreen(std::move(canvas));
  }
  void add(std::uint32_t x, std::uint32_t y, const GifColorType& colour) {
    std::uint8_t* px = canvas_.row(y) + std::size_t{4} * x;
    px[0] = colour.Red;
    px[1] = colour.Green;
    px[2] = colour.Blue;
    px[3] = 255;
  }
  Result<DecodedImage> finish() { return std::move(canvas_); }

 private:
  explicit FullScreen(DecodedImage canvas) : canvas_(std::move(canvas)) {}
  DecodedImage canvas_;
};

// Keeps a cell's colour sums (factor² × 255) within 32 bits; a screen reduced by it is at most 16
// cells a side, so a caller wanting less only resamples a tiny picture.
constexpr std::uint32_t MAX_REDUCTION_FACTOR = 4096;

// The largest whole factor that still leaves the long side at least `wanted`; 1 for the full size.
std::uint32_t reduction_factor(std::uint32_t width, std::uint32_t height, std::uint32_t wanted) {
  const std::uint32_t long_side = std::max(width, height);
  if (wanted == FULL_SIZE || long_side <= wanted) return 1;
  return std::min(long_side / wanted, MAX_REDUCTION_FACTOR);
}

template <typename Screen>
Result<DecodedImage> draw_first_image(GifFileType* gif, Screen& screen) {
  TOVREL_TRY(const Frame frame, find_first_image(gif));
  const ColorMapObject* map = frame.desc.ColorMap ? frame.desc.ColorMap : gif->SColorMap;
  if (map == nullptr) return fail("GIF image has no colour table");
  if (frame.desc.Width <= 0 || frame.desc.Height <= 0) return fail("GIF image has no pixels");
  const auto screen_width = static_cast<std::uint32_t>(gif->SWidth);
  const auto screen_height = static_cast<std::uint32_t>(gif->SHeight);
  const auto width = static_cast<std::uint32_t>(frame.desc.Width);
  const auto height = static_cast<std::uint32_t>(frame.desc.Height);
  const auto left = static_cast<std::uint32_t>(std::max(frame.desc.Left, 0));
  const auto top = static_cast<std::uint32_t>(std::max(frame.desc.Top, 0));
  std::vector<GifPixelType> line(width);
  for (std::uint32_t n = 0; n < height; ++n) {
    if (DGifGetLine(gif, line.data(), static_cast<int>(width)) == GIF_ERROR) return gif_error(gif->Error);
    const std::uint64_t y = std::uint64_t{top} + frame_row(n, height, frame.desc.Interlace);
    if (y >= screen_height) continue;  // parts of a frame outside the screen are not shown
    for (std::uint32_t x = 0; x < width && std::uint64_t{left} + x < screen_width; ++x) {
      const int index = line[x];
      if (index == frame.transparent || index >= map->ColorCount) continue;
      screen.add(left + x, static_cast<std::uint32_t>(y), map->Colors[index]);
    }
  }
  return screen.finish();
}

Result<DecodedImage> decode(ByteSource& source, std::uint32_t wanted_long_side) {
  TOVREL_TRY(const std::span<const std::uint8_t> data, source.contents());
  MemoryReader reader{data};
  int error = 0;
  Gif gif(DGifOpen(&reader, read_memory, &error));
  if (!gif) return gif_error(error);
  const auto width = static_cast<std::uint32_t>(gif->SWidth), height = static_cast<std::uint32_t>(gif->SHeight);
  // A screen whose full size could not be held is refused at any size.
  TOVREL_CHECK(checked_pixel_bytes(width, height, PixelLayout::Rgba8));
  const std::uint32_t factor = reduction_factor(width, height, wanted_long_side);
  if (factor == 1) {
    TOVREL_TRY(FullScreen screen, FullScreen::create(width, height));
    return draw_first_image(gif.get(), screen);
  }
  TOVREL_TRY(ReducedScreen screen, ReducedScreen::create(width, height, factor));
  return draw_first_image(gif.get(), screen);
}

}  // namespace

const RasterDecoder GIF_DECODER{ImageFormat::Gif, "GIF", EXTENSIONS, sniff, header, decode};

}  // namespace tovrel
