#include "core/pixels/jpeg_encoder.h"

#include <fmt/format.h>

#include <algorithm>
#include <new>
#include <optional>

#include "core/pixels/libjpeg_errors.h"
#include "core/pixels/pixel_convert.h"

namespace tovrel {
namespace {

// From this quality on the encoder takes the accurate forward DCT; below it the fast one, whose
// loss hides under the quantisation: the choice the files made so far were encoded with.
constexpr int ACCURATE_DCT_QUALITY = 96;

// libjpeg writes into our vector, which grows as the file does.
struct VectorDestination {
  jpeg_destination_mgr manager;  // first, so libjpeg's pointer to it is a pointer to the whole
  JpegBytes bytes;
  std::size_t first_size = 0;
};

VectorDestination& destination_of(j_compress_ptr cinfo) { return *reinterpret_cast<VectorDestination*>(cinfo->dest); }

// False when the vector cannot grow; the caller then leaves through libjpeg's error road, outside
// any catch block.
bool grow_to(VectorDestination& destination, std::size_t size) {
  const std::size_t used = destination.bytes.size();
  try {
    destination.bytes.resize(size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  destination.manager.next_output_byte = destination.bytes.data() + used;
  destination.manager.free_in_buffer = destination.bytes.size() - used;
  return true;
}

void out_of_memory(j_compress_ptr cinfo) {
  std::snprintf(libjpeg_errors_of(reinterpret_cast<j_common_ptr>(cinfo)).text, JMSG_LENGTH_MAX,
                "out of memory for the encoded JPEG");
  libjpeg_jump_back(reinterpret_cast<j_common_ptr>(cinfo));
}

void init_destination(j_compress_ptr cinfo) {
  VectorDestination& destination = destination_of(cinfo);
  destination.bytes.clear();
  if (!grow_to(destination, destination.first_size)) out_of_memory(cinfo);
}

boolean empty_output_buffer(j_compress_ptr cinfo) {
  VectorDestination& destination = destination_of(cinfo);
  // libjpeg hands the whole buffer back when it asks for more.
  destination.manager.next_output_byte = destination.bytes.data() + destination.bytes.size();
  destination.manager.free_in_buffer = 0;
  if (!grow_to(destination, destination.bytes.size() * 2)) out_of_memory(cinfo);
  return TRUE;
}

void term_destination(j_compress_ptr cinfo) {
  VectorDestination& destination = destination_of(cinfo);
  destination.bytes.resize(destination.bytes.size() - destination.manager.free_in_buffer);
  destination.manager.free_in_buffer = 0;
}

// GrayA8 keeps its gray channel only; libjpeg has no input with a second gray byte.
Result<DecodedImage> drop_gray_alpha(const DecodedImage& image) {
  TOVREL_TRY(DecodedImage gray, DecodedImage::create(image.width(), image.height(), PixelLayout::Gray8));
  const std::uint8_t* src = image.pixels().data();
  std::uint8_t* dst = gray.pixels().data();
  const std::size_t pixels = std::size_t{image.width()} * image.height();
  for (std::size_t i = 0; i < pixels; ++i) dst[i] = src[2 * i];
  return gray;
}

Status check_settings(std::uint32_t width, std::uint32_t height, int quality) {
  if (quality < 1 || quality > 100) return fail(fmt::format("JPEG quality {} is outside 1 … 100", quality));
  if (width > JPEG_MAX_SIDE || height > JPEG_MAX_SIDE) {
    return fail(fmt::format("{} × {} exceeds the JPEG encoder's limit of {} pixels a side", width, height,
                            JPEG_MAX_SIDE));
  }
  if (width == 0 || height == 0) return fail(fmt::format("a JPEG of {} × {} has no pixels", width, height));
  return {};
}

}  // namespace

struct JpegRowEncoder::Compressor {
  LibjpegErrors errors{};
  jpeg_compress_struct cinfo{};
  VectorDestination destination{};
  bool created = false;

  Compressor() = default;
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
  ~Compressor() {
    if (created) jpeg_destroy_compress(&cinfo);
  }
};

namespace {

// The libjpeg calls of a start; libjpeg leaves by longjmp on any fault, so this frame owns nothing.
bool start_compress(JpegRowEncoder::Compressor& c, std::uint32_t width, std::uint32_t height, PixelLayout layout,
                    int quality, ChromaSubsampling subsampling) {
  if (setjmp(c.errors.jump) != 0) return false;
  c.cinfo.err = install_libjpeg_errors(c.errors);
  c.created = true;  // a struct that jpeg_create_compress left half made is still destroyed safely
  jpeg_create_compress(&c.cinfo);
  c.destination.manager.init_destination = init_destination;
  c.destination.manager.empty_output_buffer = empty_output_buffer;
  c.destination.manager.term_destination = term_destination;
  c.cinfo.dest = &c.destination.manager;
  c.cinfo.image_width = width;
  c.cinfo.image_height = height;
  const bool gray = layout == PixelLayout::Gray8;
  c.cinfo.in_color_space = gray ? JCS_GRAYSCALE : layout == PixelLayout::Rgba8 ? JCS_EXT_RGBX : JCS_EXT_RGB;
  c.cinfo.input_components = static_cast<int>(bytes_per_pixel(layout));
  // A first buffer near the size such a picture encodes to, so it seldom grows.
  c.destination.first_size = std::max<std::size_t>(std::size_t{width} * height * (gray ? 1 : 3) / 8, 16384);
  jpeg_set_defaults(&c.cinfo);
  jpeg_set_quality(&c.cinfo, quality, TRUE);
  c.cinfo.dct_method = quality >= ACCURATE_DCT_QUALITY ? JDCT_ISLOW : JDCT_IFAST;
  jpeg_set_colorspace(&c.cinfo, gray ? JCS_GRAYSCALE : JCS_YCbCr);
  // Luma at full resolution; chroma at half both ways for 4:2:0 (T.81, A.1.1).
  const int luma = !gray && subsampling == ChromaSubsampling::S420 ? 2 : 1;
  c.cinfo.comp_info[0].h_samp_factor = luma;
  c.cinfo.comp_info[0].v_samp_factor = luma;
  for (int i = 1; i < c.cinfo.num_components; ++i) {
    c.cinfo.comp_info[i].h_samp_factor = 1;
    c.cinfo.comp_info[i].v_samp_factor = 1;
  }
  jpeg_start_compress(&c.cinfo, TRUE);
  return true;
}

bool write_scanline(JpegRowEncoder::Compressor& c, const std::uint8_t* row) {
  if (setjmp(c.errors.jump) != 0) return false;
  JSAMPROW rows[1] = {const_cast<JSAMPROW>(row)};  // libjpeg only reads its input rows
  jpeg_write_scanlines(&c.cinfo, rows, 1);
  return true;
}

bool finish_compress(JpegRowEncoder::Compressor& c) {
  if (setjmp(c.errors.jump) != 0) return false;
  jpeg_finish_compress(&c.cinfo);
  return true;
}

}  // namespace

JpegRowEncoder::JpegRowEncoder(std::unique_ptr<Compressor> compressor) : compressor_(std::move(compressor)) {}
JpegRowEncoder::JpegRowEncoder(JpegRowEncoder&&) noexcept = default;
JpegRowEncoder& JpegRowEncoder::operator=(JpegRowEncoder&&) noexcept = default;
JpegRowEncoder::~JpegRowEncoder() = default;

Result<JpegRowEncoder> JpegRowEncoder::start(std::uint32_t width, std::uint32_t height, PixelLayout layout,
                                             int quality, ChromaSubsampling subsampling) {
  TOVREL_CHECK(check_settings(width, height, quality));
  if (layout != PixelLayout::Gray8 && layout != PixelLayout::Rgb8 && layout != PixelLayout::Rgba8) {
    return fail(fmt::format("the JPEG encoder takes no {} rows", layout_name(layout)));
  }
  auto compressor = std::make_unique<Compressor>();
  if (!start_compress(*compressor, width, height, layout, quality, subsampling)) {
    return fail(std::string(compressor->errors.text));
  }
  return JpegRowEncoder(std::move(compressor));
}

Status JpegRowEncoder::write_row(const std::uint8_t* row) {
  if (!write_scanline(*compressor_, row)) return fail(std::string(compressor_->errors.text));
  return {};
}

std::span<const std::uint8_t> JpegRowEncoder::written() const {
  const VectorDestination& destination = compressor_->destination;
  return {destination.bytes.data(), destination.bytes.size() - destination.manager.free_in_buffer};
}

Result<JpegBytes> JpegRowEncoder::finish() {
  if (!finish_compress(*compressor_)) return fail(std::string(compressor_->errors.text));
  return std::move(compressor_->destination.bytes);
}

Result<JpegBytes> encode_jpeg(const DecodedImage& image, int quality, ChromaSubsampling subsampling) {
  TOVREL_CHECK(check_settings(image.width(), image.height(), quality));
  const DecodedImage* source = &image;
  std::optional<DecodedImage> converted;
  if (bytes_per_channel(image.layout()) != 1) {
    TOVREL_TRY(DecodedImage eight, convert_depth(image, SampleDepth::Eight));
    converted.emplace(std::move(eight));
    source = &*converted;
  }
  if (source->layout() == PixelLayout::GrayA8) {
    TOVREL_TRY(DecodedImage gray, drop_gray_alpha(*source));
    converted.emplace(std::move(gray));
    source = &*converted;
  }
  TOVREL_TRY(JpegRowEncoder encoder,
             JpegRowEncoder::start(source->width(), source->height(), source->layout(), quality, subsampling));
  for (std::uint32_t y = 0; y < source->height(); ++y) TOVREL_CHECK(encoder.write_row(source->row(y)));
  return encoder.finish();
}

}  // namespace tovrel
