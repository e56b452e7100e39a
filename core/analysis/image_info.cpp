/*
 * Gathers what the information panel shows about one picture file and turns it into JSON.
 * read_image_info works through a single Picture: it fills the name, time and format, then reads
 * the header and the EXIF data. The size comes last, in falling order of preference: a header that
 * speaks for the picture, known_size with its records and probes, then a full decode. Missing file
 * metadata or a size that none of these gives ends in an error, while other gaps leave a field
 * empty. image_info_json writes the result.
 */
#include "core/analysis/image_info.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <numeric>

#include "core/base/local_time.h"
#include "core/base/text.h"
#include "core/base/unicode_case.h"
#include "core/cache/cache_keys.h"
#include "core/cache/picture.h"
#include "core/display/pipeline_state.h"
#include "core/image/exif_orientation.h"
#include "core/image/image_loader.h"
#include "core/pixels/image_formats.h"
#include "core/plugins/ffmpeg_probe.h"
#include "core/plugins/heif_road.h"
#include "core/plugins/picture_decoder.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t NEW_SUBFILE_TYPE = 0x00FE;
constexpr std::uint16_t ORIENTATION = 0x0112;
constexpr std::uint16_t PIXEL_X_DIMENSION = 0xA002;
constexpr std::uint16_t PIXEL_Y_DIMENSION = 0xA003;

// A side of 0 means unknown, so a default Size stands for "no answer".
struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool is_known() const { return width != 0 && height != 0; }
};

// Orientations 5 to 8 include a quarter turn, which swaps the sides: 6000x4000 with orientation 6
// gives 4000x6000. Other numbers and a missing value leave the size alone.
Size upright(Size size, std::optional<std::int64_t> orientation) {
  if (orientation && *orientation >= 5 && *orientation <= 8) return {size.height, size.width};
  return size;
}

std::optional<std::int64_t> first_integer(const ExifRecord& exif, ExifDirectory directory, std::uint16_t tag) {
  const ExifField* field = exif.find(directory, tag);
  // The integers are empty for text, rational and real types, so a field stored with such a type
  // counts as missing.
  if (!field || field->value.integers.empty()) return std::nullopt;
  return field->value.integers.front();
}

// The header's size is the picture as shown where no EXIF orientation turns it afterwards: SVG, RAW
// and HEIC/HEIF/AVIF (every FFmpeg format is one of the two), and JPEG XL, whose decoder turns it by
// the codestream's own field, as its header already reports. Every other format is decoded as
// stored and then turned.
bool header_is_upright(const Picture& picture) {
  const PictureKind kind = picture.kind();
  return kind == PictureKind::Svg || kind == PictureKind::Raw || kind == PictureKind::HeifFamily ||
         kind == PictureKind::Jxl;
}

// A TIFF-structured RAW file often opens with a small preview; its header speaks for the picture
// only when the first directory says it is the full-resolution image (TIFF 6.0, NewSubfileType bit 0).
bool header_is_full_image(const Picture& picture, const std::optional<ExifRecord>& exif) {
  if (!picture.is_raw()) return true;
  if (!exif) return false;
  const std::optional<std::int64_t> subfile = first_integer(*exif, ExifDirectory::Primary, NEW_SUBFILE_TYPE);
  // A value of 0 accepts the header and 1, a reduced image, refuses it. A missing tag refuses it
  // too, and the size then has to come from known_size or a decode.
  return subfile && (*subfile & 1) == 0;
}

std::optional<Size> raw_exif_size(const ExifRecord& exif) {
  const std::optional<std::int64_t> width = first_integer(exif, ExifDirectory::Exif, PIXEL_X_DIMENSION);
  const std::optional<std::int64_t> height = first_integer(exif, ExifDirectory::Exif, PIXEL_Y_DIMENSION);
  // The range is checked on the 64-bit values because the casts below would wrap: 4294967297 would
  // turn into 1.
  if (!width || !height || *width <= 0 || *height <= 0 || *width > UINT32_MAX || *height > UINT32_MAX) {
    return std::nullopt;
  }
  return upright({static_cast<std::uint32_t>(*width), static_cast<std::uint32_t>(*height)},
                 first_integer(exif, ExifDirectory::Primary, ORIENTATION));
}

std::string modified_text(const struct stat& meta) {
  if (meta.st_mtim.tv_sec < 0) return "";
  return format_local_time(std::chrono::system_clock::from_time_t(meta.st_mtim.tv_sec), "%Y-%m-%d %H:%M:%S");
}

// The name goes into JSON, whose text is UTF-8, while a POSIX file name may hold other bytes. Such
// a name becomes an empty text and does not fail the call.
std::string file_name_of(const fs::path& picture) {
  const std::string name = picture.filename().native();
  return is_valid_utf8(name) ? name : "";
}

// The cheaper sources after the header, in order: the size record, the sizes learned this run, for
// RAW files the EXIF size, and for RAW and HEIC/HEIF/AVIF files FFmpeg's probe, unless libheif decodes
// the file (FFmpeg would tell the size of a picture it shows turned or cut). What the EXIF or the
// probe gave is remembered for the run.
std::optional<Size> known_size(PipelineState& state, Picture& asked, const std::optional<ExifRecord>& exif) {
  if (const std::optional<SizeRecord> record = read_dims_cache(state.cache, state.image, asked)) {
    return Size{record->w, record->h};
  }
  // Without a file key the memo is neither read nor written, and the steps below run again on each
  // call that gets this far.
  const std::optional<std::string>& fkey = asked.file_key();
  if (fkey) {
    const std::optional<SizeRecord> memo = state.cache.INFO_DIMS_MEMO.with([&](InfoDimsList& list) { return list.find(*fkey); });
    if (memo) return Size{memo->w, memo->h};
  }
  std::optional<Size> learned;
  if (asked.is_raw() && exif) learned = raw_exif_size(*exif);
  // FFmpeg is asked only when the EXIF data gave no size.
  if (!learned && (asked.is_raw() ||
                   (asked.kind() == PictureKind::HeifFamily && heif_goes_to_ffmpeg(state.plugins.host, asked)))) {
    if (const std::optional<ProbedSize> probed = ffmpeg_probe(state.plugins.host, asked.path())) {
      learned = Size{probed->width, probed->height};
    }
  }
  if (learned && fkey) {
    state.cache.INFO_DIMS_MEMO.with([&](InfoDimsList& list) { list.add(*fkey, {learned->width, learned->height}); });
  }
  return learned;
}

// The last resort, a decode of the whole picture for its two sides. A failure gives 0x0, which
// read_image_info takes as unknown; a success is also handed to the size cache.
Size decoded_size(PipelineState& state, Picture& picture) {
  const DecodeResult decoded = decode_image_with_plugins(state.plugin_context(), picture);
  if (!decoded) return {};
  const Size size{(*decoded)->width(), (*decoded)->height()};
  write_dims_cache(state.cache, picture, size.width, size.height);
  return size;
}

std::string_view model_name(unsigned channels) {
  switch (channels) {
    case 1: return "灰度";
    case 2: return "灰度+Alpha";
    case 3: return "RGB";
    default: return "RGBA";
  }
}

json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// JSON has no infinity or NaN. A GPS rational with a zero denominator yields one of them, and that
// number becomes null while the others stay.
json finite_or_null(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

json exif_json(const ExifSummary& exif) {
  json gps = nullptr;
  if (exif.gps) {
    gps = {{"latitude", finite_or_null(exif.gps->latitude)},
           {"longitude", finite_or_null(exif.gps->longitude)},
           {"altitude", exif.gps->altitude ? finite_or_null(*exif.gps->altitude) : json(nullptr)}};
  }
  json fields = json::array();
  // Each field becomes a [name, value] pair in an array. An object keyed by name would lose
  // entries, since the primary and thumbnail directories share names such as "Image width".
  for (const auto& [name, value] : exif.raw_exif) fields.push_back({name, value});
  return {{"camera", optional_text(exif.camera)},       {"lens", optional_text(exif.lens)},
          {"aperture", optional_text(exif.aperture)},   {"shutter", optional_text(exif.shutter)},
          {"iso", optional_text(exif.iso)},             {"focal_length", optional_text(exif.focal_length)},
          {"taken_at", optional_text(exif.taken_at)},   {"orientation", nullptr},
          {"gps", gps},                                 {"raw_exif", fields}};
}

}  // namespace

// The name decides, not the content: "a.jpg" gives "JPG". A file called just ".jpg" has no
// extension by the rules of std::filesystem and gives "UNKNOWN".
std::string format_of(const fs::path& picture) {
  const std::string extension = picture.extension().native();
  if (extension.empty()) return "UNKNOWN";
  const std::optional<std::string> upper = to_upper_full(std::string_view(extension).substr(1));
  return upper ? *upper : "UNKNOWN";
}

std::string megapixels_text(std::uint32_t width, std::uint32_t height) {
  // Both sides are cast before multiplying, as a 32-bit product wraps above 4294967295. 6000 by
  // 4000 gives "24.0 MP".
  return fmt::format("{:.1f} MP", static_cast<double>(width) * static_cast<double>(height) / 1'000'000.0);
}

std::string aspect_ratio_text(std::uint32_t width, std::uint32_t height) {
  // gcd(0, 0) is 0, so the divisor is raised to 1 to avoid a division by zero. 6000 by 4000 has
  // the divisor 2000 and gives "3:2".
  const std::uint32_t divisor = std::max<std::uint32_t>(std::gcd(width, height), 1);
  return fmt::format("{}:{}", width / divisor, height / divisor);
}

Result<ImageInfo> read_image_info(PipelineState& state, const fs::path& picture) {
  // The header, the EXIF data, the orientation and any decode read one opening of the file.
  Picture asked = Picture::at(picture);
  if (!asked.metadata()) return asked.identity().take_error();
  // A failed source does not end the call: the header and the EXIF data are skipped, and the size
  // is still sought through known_size and a decode.
  const Result<ByteSource*> source = asked.source();
  const struct stat& meta = *asked.metadata();  // as opened, when the file changed in between
  ImageInfo info;
  info.file_name = file_name_of(picture);
  info.file_size = static_cast<std::uint64_t>(meta.st_size);
  info.modified = modified_text(meta);
  info.format = format_of(picture);

  Size header;
  if (const Result<ImageHeader> read =
          source ? read_image_header(**source, picture, FormatBy::SignatureThenExtension) : fail(source.error());
      read) {
    header = {read->width, read->height};
    const unsigned channels = channel_count(read->layout);
    const unsigned bits = bytes_per_channel(read->layout) * 8;
    info.color_type = fmt::format("{} {}-bit", model_name(channels), bits);
    info.bit_depth = bits;
  }

  const std::optional<ExifRecord> exif = source ? read_exif(**source, picture) : std::nullopt;
  if (exif) info.exif = summarize_exif(*exif);

  // Runs after the colour fields were set, so they keep the header's values even when its size is
  // dropped here.
  if (!header_is_full_image(asked, exif)) header = {};
  Size size;
  if (header.is_known()) {
    // A known header implies that source succeeded, since only a read from it fills header;
    // dereferencing it here depends on that.
    size = header_is_upright(asked) ? header : upright(header, read_exif_orientation(**source));
  } else if (const std::optional<Size> known = known_size(state, asked, exif)) {
    size = *known;
  } else if (const Size decoded = decoded_size(state, asked); decoded.is_known()) {
    size = decoded;
  } else {
    size = header;
  }
  if (size.width == 0 && size.height == 0) {
    return fail(fmt::format("无法解析图片尺寸，文件可能已损坏: {}", info.file_name));
  }
  info.width = size.width;
  info.height = size.height;
  info.megapixels = megapixels_text(size.width, size.height);
  info.aspect_ratio = aspect_ratio_text(size.width, size.height);
  return info;
}

// The same keys are written for every picture, and a missing optional becomes null, so a reader of
// the JSON need not test whether a key exists.
json image_info_json(const ImageInfo& info) {
  return {{"width", info.width},
          {"height", info.height},
          {"format", info.format},
          {"file_size", info.file_size},
          {"file_name", info.file_name},
          {"modified", info.modified},
          {"exif", info.exif ? exif_json(*info.exif) : json(nullptr)},
          {"megapixels", info.megapixels},
          {"aspect_ratio", info.aspect_ratio},
          {"color_type", optional_text(info.color_type)},
          {"bit_depth", info.bit_depth ? json(*info.bit_depth) : json(nullptr)}};
}

}  // namespace tovrel
