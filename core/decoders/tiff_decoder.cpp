// TIFF through libtiff (TIFF 6.0 specification), first directory only, rows as stored: the file's
// Orientation tag is left to the EXIF orientation step, so a picture is never turned twice.
//
// Gray and RGB with 8 or 16 bits or 32-bit float samples are read as they are, straight into our
// buffer; 16-bit (half) float samples are widened to 32-bit float. CIE L*a*b* (TIFF 6.0, section 23,
// and ICC L*a*b*) and CMYK under an embedded CMYK profile are read as stored and converted to sRGB
// through Little CMS, as libtiff's own conversions know neither the ICC white nor the profile. Every
// other kind (palette, bilevel, CMYK without a profile, YCbCr, LogLuv …) goes through libtiff's RGBA
// reader as 8-bit.
#include <fmt/format.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "core/base/owned.h"
#include "core/decoders/decoders.h"
#include "core/decoders/pixel_ops.h"
#include "core/pixels/colour_profile.h"

namespace tovrel {
namespace {

constexpr std::array<std::string_view, 2> EXTENSIONS = {"tif", "tiff"};

// libtiff's messages, gathered per call. Each handle gets its own handler (libtiff 4.5 open
// options); messages that still reach the process-wide handler land in the collector of the thread
// that is decoding, so two threads reading two bad files each get their own text.
class ErrorCollector {
 public:
  void add(const char* module, const char* format, va_list args) {
    if (!first_.empty()) return;  // the first message names the fault; the rest follow from it
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    first_ = module && *module ? fmt::format("{}: {}", module, text) : std::string(text);
  }
  std::string text(std::string_view fallback) const { return first_.empty() ? std::string(fallback) : first_; }

 private:
  std::string first_;
};

thread_local ErrorCollector* current_collector = nullptr;

void global_error(const char* module, const char* format, va_list args) {
  if (current_collector) current_collector->add(module, format, args);
}

void global_warning(const char*, const char*, va_list) {}

void install_global_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetErrorHandler(global_error);
    TIFFSetWarningHandler(global_warning);
  });
}

int handle_error(TIFF*, void* user, const char* module, const char* format, va_list args) {
  static_cast<ErrorCollector*>(user)->add(module, format, args);
  return 1;  // handled: the process-wide handler is not called as well
}

int handle_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// libtiff reads through these procedures, so a header read fetches only the directory it needs.
struct Client {
  ByteSource* source;
  std::uint64_t position = 0;
};

tmsize_t client_read(thandle_t handle, void* buffer, tmsize_t size) {
  auto* client = static_cast<Client*>(handle);
  if (size < 0) return -1;
  const Result<std::size_t> got =
      client->source->read_at(client->position, {static_cast<std::uint8_t*>(buffer), static_cast<std::size_t>(size)});
  if (!got) return -1;
  client->position += *got;
  return static_cast<tmsize_t>(*got);
}

tmsize_t client_write(thandle_t, void*, tmsize_t) { return -1; }

toff_t client_seek(thandle_t handle, toff_t offset, int whence) {
  auto* client = static_cast<Client*>(handle);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = client->position;
  if (whence == SEEK_END) base = client->source->size();
  if (offset > UINT64_MAX - base) return static_cast<toff_t>(-1);
  client->position = base + offset;
  return client->position;
}

int client_close(thandle_t) { return 0; }
toff_t client_size(thandle_t handle) { return static_cast<Client*>(handle)->source->size(); }
int client_map(thandle_t, void**, toff_t*) { return 0; }
void client_unmap(thandle_t, void*, toff_t) {}


// One open file with its error collector; the collector outlives the handle that reports into it.
class OpenTiff {
 public:
  static Result<std::unique_ptr<OpenTiff>> open(ByteSource& source) {
    install_global_handlers();
    auto self = std::make_unique<OpenTiff>(source);
    const Owned<TIFFOpenOptions, TIFFOpenOptionsFree> options(TIFFOpenOptionsAlloc());
    if (!options) return fail("out of memory");
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(MAX_PIXEL_BYTES));
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), handle_error, &self->errors_);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), handle_warning, nullptr);
    // "m": no memory mapping; the procedures above are the only way in.
    self->tif_.reset(TIFFClientOpenExt("tiff", "rm", &self->client_, client_read, client_write, client_seek,
                                       client_close, client_size, client_map, client_unmap, options.get()));
    if (!self->tif_) return fail(self->errors_.text("not a readable TIFF file"));
    return self;
  }

  explicit OpenTiff(ByteSource& source) : client_{&source}, previous_(current_collector) {
    current_collector = &errors_;
  }
  OpenTiff(const OpenTiff&) = delete;
  OpenTiff& operator=(const OpenTiff&) = delete;
  ~OpenTiff() {
    tif_.reset();
    current_collector = previous_;
  }

  TIFF* get() const { return tif_.get(); }
  Error error(std::string_view fallback) const { return fail(errors_.text(fallback)); }

 private:
  ErrorCollector errors_;
  Client client_;
  ErrorCollector* previous_;
  Owned<TIFF, TIFFClose> tif_;
};

template <typename T>
T field_or(TIFF* tif, ttag_t tag, T fallback) {
  T value{};
  return TIFFGetFieldDefaulted(tif, tag, &value) == 1 ? value : fallback;
}

// How Lab samples are stored: a and b as signed numbers (CIELab) or offset by half their range (ICCLab).
enum class LabStorage : std::uint8_t { None, Signed, Offset };

// How the first directory will be read, decided from its tags alone.
struct Plan {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelLayout layout = PixelLayout::Rgb8;
  bool direct = false;           // samples copied as stored
  bool gray_to_rgb = false;      // float gray, widened to RGB (there is no float gray layout)
  bool half = false;             // 16-bit float samples, widened to 32-bit
  bool associated = false;       // alpha premultiplied in the file
  LabStorage lab = LabStorage::None;  // read as stored, then converted from Lab in place
  std::vector<std::uint8_t> cmyk_profile;  // read into a carrier, then converted through it
  unsigned stored_pixel_bytes = 0;
};

std::vector<std::uint8_t> embedded_profile(TIFF* tif) {
  std::uint32_t length = 0;
  const std::uint8_t* profile = nullptr;
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &length, &profile) != 1 || profile == nullptr) return {};
  return std::vector<std::uint8_t>(profile, profile + length);
}

bool has_alpha_extra(TIFF* tif, bool* associated) {
  std::uint16_t count = 0;
  std::uint16_t* types = nullptr;
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &types) != 1 || count == 0 || types == nullptr) return false;
  *associated = types[0] == EXTRASAMPLE_ASSOCALPHA;
  return true;
}

Result<Plan> plan_for(TIFF* tif) {
  Plan plan;
  if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &plan.width) != 1 || TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &plan.height) != 1) {
    return fail("TIFF directory has no image size");
  }
  const auto samples = field_or<std::uint16_t>(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  const auto bits = field_or<std::uint16_t>(tif, TIFFTAG_BITSPERSAMPLE, 1);
  const auto format = field_or<std::uint16_t>(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
  const auto planar = field_or<std::uint16_t>(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  std::uint16_t photometric = 0;
  const bool has_photometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) == 1;
  bool associated = false;
  const bool extra_alpha = has_alpha_extra(tif, &associated);

  const bool gray = has_photometric && photometric == PHOTOMETRIC_MINISBLACK;
  const bool rgb = has_photometric && photometric == PHOTOMETRIC_RGB;
  const bool lab = has_photometric && (photometric == PHOTOMETRIC_CIELAB || photometric == PHOTOMETRIC_ICCLAB);
  const bool separated = has_photometric && photometric == PHOTOMETRIC_SEPARATED &&
                         field_or<std::uint16_t>(tif, TIFFTAG_INKSET, INKSET_CMYK) == INKSET_CMYK;
  const unsigned colour = gray ? 1 : 3;
  const bool uint_sample = format == SAMPLEFORMAT_UINT && (bits == 8 || bits == 16);
  const bool float_sample = format == SAMPLEFORMAT_IEEEFP && (bits == 32 || bits == 16);
  const bool contiguous = planar == PLANARCONFIG_CONTIG;
  // Lab and CMYK samples take as many bytes as the RGB(A) layout they become, so they are read in place.
  if (lab && contiguous && uint_sample && (samples == 3 || (samples == 4 && extra_alpha))) {
    plan.direct = true;
    plan.lab = photometric == PHOTOMETRIC_CIELAB ? LabStorage::Signed : LabStorage::Offset;
    plan.associated = samples == 4 && associated;
    plan.stored_pixel_bytes = samples * bits / 8;
    plan.layout = bits == 8 ? (samples == 4 ? PixelLayout::Rgba8 : PixelLayout::Rgb8)
                            : (samples == 4 ? PixelLayout::Rgba16 : PixelLayout::Rgb16);
    return plan;
  }
  if (separated && contiguous && uint_sample && samples == 4) {
    std::vector<std::uint8_t> profile = embedded_profile(tif);
    if (profiled_space(profile) == ProfiledSpace::Cmyk) {
      plan.direct = true;
      plan.cmyk_profile = std::move(profile);
      plan.stored_pixel_bytes = 4 * bits / 8;
      plan.layout = bits == 8 ? PixelLayout::Rgb8 : PixelLayout::Rgb16;
      return plan;
    }
  }
  if ((gray || rgb) && contiguous && (uint_sample || float_sample) &&
      (samples == colour || (samples == colour + 1 && extra_alpha))) {
    const bool alpha = samples == colour + 1;
    plan.direct = true;
    plan.associated = alpha && associated;
    plan.stored_pixel_bytes = samples * bits / 8;
    if (float_sample) {
      plan.layout = alpha ? PixelLayout::RgbaF32 : PixelLayout::RgbF32;
      plan.gray_to_rgb = gray;
      plan.half = bits == 16;
    } else if (bits == 8) {
      plan.layout = gray ? (alpha ? PixelLayout::GrayA8 : PixelLayout::Gray8) : (alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8);
    } else {
      plan.layout = gray ? (alpha ? PixelLayout::GrayA16 : PixelLayout::Gray16)
                         : (alpha ? PixelLayout::Rgba16 : PixelLayout::Rgb16);
    }
  } else {
    char message[1024] = "";
    if (!TIFFRGBAImageOK(tif, message)) return fail(message[0] ? std::string(message) : "unsupported TIFF layout");
    plan.layout = extra_alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
  }
  return plan;
}

// IEEE 754 binary16 to binary32; every half value is exact in a float.
float half_to_float(std::uint16_t half) {
  const std::uint32_t sign = std::uint32_t{half & 0x8000u} << 16;
  const std::uint32_t exponent = (half >> 10) & 0x1Fu, mantissa = half & 0x3FFu;
  if (exponent == 0) {  // zero and subnormals: mantissa × 2^-24
    const float magnitude = std::ldexp(static_cast<float>(mantissa), -24);
    return sign ? -magnitude : magnitude;
  }
  const std::uint32_t bits = exponent == 31 ? sign | 0x7F800000u | mantissa << 13
                                            : sign | (exponent + 112) << 23 | mantissa << 13;
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

bool is_widened(const Plan& plan) { return plan.gray_to_rgb || plan.half; }

// One stored row into one of our rows.
void convert_row(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t pixels, const Plan& plan) {
  if (!is_widened(plan)) {
    std::memcpy(dst, src, std::size_t{pixels} * plan.stored_pixel_bytes);
    return;
  }
  const unsigned sample_bytes = plan.half ? 2 : 4;
  const unsigned in_channels = plan.stored_pixel_bytes / sample_bytes, out_channels = channel_count(plan.layout);
  for (std::uint32_t x = 0; x < pixels; ++x) {
    const std::uint8_t* stored = src + std::size_t{x} * plan.stored_pixel_bytes;
    float sample[4] = {0, 0, 0, 1};
    for (unsigned c = 0; c < in_channels; ++c) {
      if (plan.half) {
        std::uint16_t bits;
        std::memcpy(&bits, stored + 2 * c, 2);
        sample[c] = half_to_float(bits);
      } else {
        std::memcpy(&sample[c], stored + 4 * c, 4);
      }
    }
    if (plan.gray_to_rgb) {
      const float out[4] = {sample[0], sample[0], sample[0], in_channels == 2 ? sample[1] : 1.0f};
      std::memcpy(dst + std::size_t{x} * out_channels * 4, out, out_channels * 4);
    } else {
      std::memcpy(dst + std::size_t{x} * out_channels * 4, sample, out_channels * 4);
    }
  }
}

Status read_strips(OpenTiff& file, const Plan& plan, DecodedImage& image) {
  TIFF* tif = file.get();
  const std::uint32_t rows_per_strip =
      std::clamp<std::uint32_t>(field_or<std::uint32_t>(tif, TIFFTAG_ROWSPERSTRIP, plan.height), 1, plan.height);
  const std::size_t stored_row = std::size_t{plan.width} * plan.stored_pixel_bytes;
  if (static_cast<std::uint64_t>(TIFFScanlineSize64(tif)) != stored_row) return fail("TIFF row size mismatch");
  std::vector<std::uint8_t> strip;
  if (is_widened(plan)) strip.resize(stored_row * rows_per_strip);
  for (std::uint32_t y = 0, index = 0; y < plan.height; y += rows_per_strip, ++index) {
    const std::uint32_t rows = std::min(rows_per_strip, plan.height - y);
    // Samples already in our layout are decoded in place; only widened ones pass through a strip buffer.
    std::uint8_t* target = is_widened(plan) ? strip.data() : image.row(y);
    if (TIFFReadEncodedStrip(tif, index, target, static_cast<tmsize_t>(stored_row * rows)) < 0) {
      return file.error(fmt::format("cannot read TIFF strip {}", index));
    }
    if (is_widened(plan)) {
      for (std::uint32_t r = 0; r < rows; ++r) convert_row(strip.data() + r * stored_row, image.row(y + r), plan.width, plan);
    }
  }
  return {};
}

// Tiles up to this side are allowed whatever the picture's size.
constexpr std::uint32_t MAX_LOOSE_TILE_SIDE = 1024;

Status read_tiles(OpenTiff& file, const Plan& plan, DecodedImage& image) {
  TIFF* tif = file.get();
  std::uint32_t tile_width = 0, tile_height = 0;
  if (TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_width) != 1 || TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_height) != 1 ||
      tile_width == 0 || tile_height == 0) {
    return fail("TIFF tile size missing");
  }
  // Tile sides are multiples of 16 (TIFF 6.0, section 15), so a tile may overhang the picture by
  // up to 15 pixels; a tile far larger than the picture would make one buffer of gigabytes from a
  // file of a few bytes. Common tile sizes up to 1024 stay allowed for small pictures.
  const auto fits = [](std::uint32_t tile_side, std::uint32_t picture_side) {
    return tile_side <= MAX_LOOSE_TILE_SIDE || tile_side <= (std::uint64_t{picture_side} + 15) / 16 * 16;
  };
  if (!fits(tile_width, plan.width) || !fits(tile_height, plan.height)) {
    return fail(fmt::format("TIFF tiles of {} × {} are larger than the {} × {} picture", tile_width, tile_height,
                            plan.width, plan.height));
  }
  const std::size_t tile_row = std::size_t{tile_width} * plan.stored_pixel_bytes;
  if (static_cast<std::uint64_t>(TIFFTileSize64(tif)) != tile_row * tile_height) return fail("TIFF tile size mismatch");
  std::vector<std::uint8_t> tile(tile_row * tile_height);
  const std::size_t out_pixel = bytes_per_pixel(image.layout());
  for (std::uint32_t ty = 0; ty < plan.height; ty += tile_height) {
    for (std::uint32_t tx = 0; tx < plan.width; tx += tile_width) {
      if (TIFFReadTile(tif, tile.data(), tx, ty, 0, 0) < 0) {
        return file.error(fmt::format("cannot read the TIFF tile at {}, {}", tx, ty));
      }
      const std::uint32_t rows = std::min(tile_height, plan.height - ty), columns = std::min(tile_width, plan.width - tx);
      for (std::uint32_t r = 0; r < rows; ++r) {
        convert_row(tile.data() + r * tile_row, image.row(ty + r) + tx * out_pixel, columns, plan);
      }
    }
  }
  return {};
}

struct RgbaImageEnd {
  void operator()(TIFFRGBAImage* image) const { TIFFRGBAImageEnd(image); }
};

// libtiff's general reader: any photometric it knows, as premultiplied 8-bit RGBA, a band of rows at a time.
Status read_rgba(OpenTiff& file, const Plan& plan, DecodedImage& image) {
  TIFF* tif = file.get();
  TIFFRGBAImage rgba{};
  char message[1024] = "";
  if (!TIFFRGBAImageBegin(&rgba, tif, 1, message)) return fail(message[0] ? std::string(message) : "unsupported TIFF");
  const std::unique_ptr<TIFFRGBAImage, RgbaImageEnd> end(&rgba);
  // Asking for the orientation the file already has keeps libtiff from flipping the rows.
  rgba.req_orientation = rgba.orientation;
  const std::uint32_t band = std::clamp<std::uint32_t>(
      TIFFIsTiled(tif) ? field_or<std::uint32_t>(tif, TIFFTAG_TILELENGTH, 64)
                       : field_or<std::uint32_t>(tif, TIFFTAG_ROWSPERSTRIP, 64),
      1, std::min<std::uint32_t>(plan.height, 1024));
  std::vector<std::uint32_t> raster(std::size_t{plan.width} * band);
  const bool alpha = plan.layout == PixelLayout::Rgba8;
  for (std::uint32_t y = 0; y < plan.height; y += band) {
    const std::uint32_t rows = std::min(band, plan.height - y);
    rgba.row_offset = static_cast<int>(y);
    rgba.col_offset = 0;
    if (!TIFFRGBAImageGet(&rgba, raster.data(), plan.width, rows)) {
      return file.error(fmt::format("cannot read TIFF rows from {}", y));
    }
    for (std::uint32_t r = 0; r < rows; ++r) {
      const std::uint32_t* src = raster.data() + std::size_t{r} * plan.width;
      std::uint8_t* dst = image.row(y + r);
      for (std::uint32_t x = 0; x < plan.width; ++x) {
        const std::uint32_t p = src[x];
        *dst++ = static_cast<std::uint8_t>(TIFFGetR(p));
        *dst++ = static_cast<std::uint8_t>(TIFFGetG(p));
        *dst++ = static_cast<std::uint8_t>(TIFFGetB(p));
        if (alpha) *dst++ = static_cast<std::uint8_t>(TIFFGetA(p));
      }
    }
  }
  if (alpha) unpremultiply(image);
  return {};
}

bool sniff(std::span<const std::uint8_t> head) {
  if (head.size() < 4) return false;
  // Classic TIFF (42) and BigTIFF (43), either byte order.
  const bool little = head[0] == 'I' && head[1] == 'I' && head[3] == 0 && (head[2] == 42 || head[2] == 43);
  const bool big = head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43);
  return little || big;
}

Result<HeaderInfo> header(ByteSource& source) {
  TOVREL_TRY(const std::unique_ptr<OpenTiff> file, OpenTiff::open(source));
  TOVREL_TRY(const Plan plan, plan_for(file->get()));
  return HeaderInfo{plan.width, plan.height, plan.layout};
}

// Lab samples as stored, in place: each pixel's L, a and b become sRGB in the same bytes, alpha stays.
Status convert_lab(const Plan& plan, DecodedImage& image) {
  const bool wide = bytes_per_channel(image.layout()) == 2;
  const std::optional<LabToSrgb> converter = LabToSrgb::create(wide ? LabToSrgb::Depth::Sixteen : LabToSrgb::Depth::Eight);
  if (!converter) return fail("cannot convert TIFF L*a*b* samples to sRGB");
  const unsigned channels = channel_count(image.layout());
  const bool is_signed = plan.lab == LabStorage::Signed;
  std::vector<float> lab(std::size_t{image.width()} * 3);
  std::vector<std::uint8_t> rgb(std::size_t{image.width()} * 3 * (wide ? 2 : 1));
  for (std::uint32_t y = 0; y < image.height(); ++y) {
    std::uint8_t* row = image.row(y);
    for (std::uint32_t x = 0; x < image.width(); ++x) {
      float* out = lab.data() + std::size_t{x} * 3;
      if (wide) {
        std::uint16_t v[3];
        std::memcpy(v, row + std::size_t{x} * channels * 2, sizeof v);
        out[0] = v[0] * 100.0f / 65535;
        for (int c = 1; c < 3; ++c) {
          out[c] = (is_signed ? static_cast<float>(static_cast<std::int16_t>(v[c])) : v[c] - 32768.0f) / 256;
        }
      } else {
        const std::uint8_t* v = row + std::size_t{x} * channels;
        out[0] = v[0] * 100.0f / 255;
        for (int c = 1; c < 3; ++c) {
          out[c] = is_signed ? static_cast<float>(static_cast<std::int8_t>(v[c])) : v[c] - 128.0f;
        }
      }
    }
    converter->convert(lab.data(), rgb.data(), image.width());
    const std::size_t sample = wide ? 2 : 1;
    for (std::uint32_t x = 0; x < image.width(); ++x) {
      std::memcpy(row + std::size_t{x} * channels * sample, rgb.data() + std::size_t{x} * 3 * sample, 3 * sample);
    }
  }
  return {};
}

Result<DecodedImage> decode(ByteSource& source, std::uint32_t /*wanted_long_side*/) {
  TOVREL_TRY(const std::unique_ptr<OpenTiff> file, OpenTiff::open(source));
  TOVREL_TRY(const Plan plan, plan_for(file->get()));
  TOVREL_TRY(DecodedImage image, DecodedImage::create(plan.width, plan.height, plan.layout));
  const auto read_stored = [&](DecodedImage& target) {
    return TIFFIsTiled(file->get()) ? read_tiles(*file, plan, target) : read_strips(*file, plan, target);
  };
  if (!plan.direct) {
    TOVREL_CHECK(read_rgba(*file, plan, image));
  } else if (!plan.cmyk_profile.empty()) {
    const PixelLayout four = plan.layout == PixelLayout::Rgb8 ? PixelLayout::Rgba8 : PixelLayout::Rgba16;
    TOVREL_TRY(DecodedImage cmyk, DecodedImage::create(plan.width, plan.height, four));
    TOVREL_CHECK(read_stored(cmyk));
    if (!convert_cmyk_to_srgb(cmyk.pixels(), CmykInk::Stored, plan.cmyk_profile, image)) {
      return fail("cannot convert TIFF CMYK samples through the embedded profile");
    }
    return image;
  } else {
    TOVREL_CHECK(read_stored(image));
    if (plan.lab != LabStorage::None) {
      TOVREL_CHECK(convert_lab(plan, image));
      if (plan.associated) unpremultiply(image);
      return image;
    }
    if (plan.associated) unpremultiply(image);
  }
  image.set_icc_profile(embedded_profile(file->get()));
  return image;
}

}  // namespace

const RasterDecoder TIFF_DECODER{ImageFormat::Tiff, "TIFF", EXTENSIONS, sniff, header, decode};

}  // namespace tovrel
