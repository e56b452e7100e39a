// The floor of a first display answer: the least work any program must do to turn a picture into a
// display file of 2048 on the long side, done with TurboJPEG's own calls where ours would be the
// thing measured. A JPEG: read the file, decode it reduced in the DCT at the step our road takes,
// resize to 2048 and encode at the preview quality (our resampler and encoder). A RAW file: read the
// two windows our road reads, find the embedded JPEG our road picks and decode it at the step our
// road takes. Best of a few runs, the file in the page cache.
#pragma once

#include <fcntl.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/base/result.h"
#include "core/pixels/decoded_image.h"
#include "core/pixels/jpeg_encoder.h"
#include "core/pixels/resample.h"

namespace tovrel::bench {

inline constexpr std::uint32_t FLOOR_DISPLAY_SIZE = 2048;
inline constexpr int FLOOR_PREVIEW_QUALITY = 90;
// What the RAW quick road asks of an embedded preview, and the windows it reads.
inline constexpr std::uint32_t FLOOR_PREVIEW_MIN_LONG_SIDE = 1024;
inline constexpr std::uint64_t FLOOR_WINDOW_BYTES = 4'194'304;

struct FloorDecoder {
  tjhandle handle = tjInitDecompress();
  FloorDecoder() = default;
  FloorDecoder(const FloorDecoder&) = delete;
  FloorDecoder& operator=(const FloorDecoder&) = delete;
  ~FloorDecoder() {
    if (handle != nullptr) tjDestroy(handle);
  }
};

// The DCT step (of TurboJPEG's 1/8, 1/4, 1/2) with the fewest pixels whose long side still reaches
// `wanted`, else the full size: the rule of our decoder.
inline tjscalingfactor floor_scale(int width, int height, std::uint32_t wanted) {
  for (const int denominator : {8, 4, 2}) {
    const tjscalingfactor factor{1, denominator};
    if (static_cast<std::uint32_t>(std::max(TJSCALED(width, factor), TJSCALED(height, factor))) >= wanted) {
      return factor;
    }
  }
  return {1, 1};
}

// `bytes` (a JPEG stream, with anything after its end) decoded to RGB at the step that reaches
// `wanted`.
inline Result<DecodedImage> floor_decode(FloorDecoder& decoder, std::span<const std::uint8_t> bytes,
                                         std::uint32_t wanted) {
  int width = 0, height = 0, subsampling = 0, colours = 0;
  if (tjDecompressHeader3(decoder.handle, bytes.data(), static_cast<unsigned long>(bytes.size()), &width, &height,
                          &subsampling, &colours) != 0) {
    return fail(tjGetErrorStr2(decoder.handle));
  }
  const tjscalingfactor scale = floor_scale(width, height, wanted);
  TOVREL_TRY(DecodedImage image, DecodedImage::create(static_cast<std::uint32_t>(TJSCALED(width, scale)),
                                                      static_cast<std::uint32_t>(TJSCALED(height, scale)),
                                                      PixelLayout::Rgb8));
  if (tjDecompress2(decoder.handle, bytes.data(), static_cast<unsigned long>(bytes.size()), image.pixels().data(),
                    static_cast<int>(image.width()), 0, static_cast<int>(image.height()), TJPF_RGB, 0) != 0) {
    return fail(tjGetErrorStr2(decoder.handle));
  }
  return image;
}

inline Result<std::uint64_t> floor_file_size(const std::filesystem::path& file) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  if (error) return fail(error.message());
  return static_cast<std::uint64_t>(size);
}

inline Result<std::vector<std::uint8_t>> floor_read(const std::filesystem::path& file, std::uint64_t offset,
                                                    std::uint64_t length) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::string("cannot open: ") + std::strerror(errno));
  std::vector<std::uint8_t> bytes(length);
  std::uint64_t done = 0;
  while (done < length) {
    const ssize_t got = ::pread(fd, bytes.data() + done, length - done, static_cast<off_t>(offset + done));
    if (got <= 0) break;
    done += static_cast<std::uint64_t>(got);
  }
  ::close(fd);
  bytes.resize(done);
  return bytes;
}

// One run of the JPEG floor: read, reduced decode, resize, encode.
inline Status jpeg_floor_run(FloorDecoder& decoder, const std::filesystem::path& file) {
  TOVREL_TRY(const std::uint64_t size, floor_file_size(file));
  TOVREL_TRY(const std::vector<std::uint8_t> bytes, floor_read(file, 0, size));
  // The step our road asks for: 15/16 of the display size, the resampler makes up the rest.
  TOVREL_TRY(const DecodedImage decoded, floor_decode(decoder, bytes, FLOOR_DISPLAY_SIZE * 15 / 16));
  const PixelSize fitted = fit_within(decoded.width(), decoded.height(), FLOOR_DISPLAY_SIZE, FLOOR_DISPLAY_SIZE);
  TOVREL_TRY(const DecodedImage resized, resample(decoded, fitted.width, fitted.height, ResampleFilter::Triangle));
  TOVREL_TRY(const JpegBytes encoded, encode_jpeg(resized, FLOOR_PREVIEW_QUALITY));
  if (encoded.empty()) return fail("the encoder gave nothing");
  return {};
}

// Where the quick road's preview lies: which window, and from where in it.
struct FloorPreview {
  std::size_t window = 0;
  std::size_t start = 0;
  std::uint64_t area = 0;
};

// Among the JPEG streams whose frame TurboJPEG reads, the one the quick road picks: the smallest
// whose long side reaches 1024, the head window first.
inline std::optional<FloorPreview> floor_preview(FloorDecoder& decoder,
                                                 const std::vector<std::vector<std::uint8_t>>& windows) {
  static constexpr std::uint8_t START[] = {0xFF, 0xD8, 0xFF};
  std::optional<FloorPreview> best;
  for (std::size_t w = 0; w < windows.size(); ++w) {
    const std::vector<std::uint8_t>& bytes = windows[w];
    for (auto at = bytes.begin(); (at = std::search(at, bytes.end(), START, START + 3)) != bytes.end(); ++at) {
      const auto start = static_cast<std::size_t>(at - bytes.begin());
      int width = 0, height = 0, subsampling = 0, colours = 0;
      if (tjDecompressHeader3(decoder.handle, bytes.data() + start, static_cast<unsigned long>(bytes.size() - start),
                              &width, &height, &subsampling, &colours) != 0) {
        continue;
      }
      const std::uint64_t area = std::uint64_t(width) * std::uint64_t(height);
      if (static_cast<std::uint32_t>(std::max(width, height)) >= FLOOR_PREVIEW_MIN_LONG_SIDE &&
          (!best || area < best->area)) {
        best = FloorPreview{w, start, area};
      }
    }
  }
  return best;
}

// One run of the RAW floor: the two windows, the preview found in them, its reduced decode.
inline Status raw_floor_run(FloorDecoder& decoder, const std::filesystem::path& file) {
  TOVREL_TRY(const std::uint64_t size, floor_file_size(file));
  std::vector<std::vector<std::uint8_t>> windows;
  TOVREL_TRY(windows.emplace_back(), floor_read(file, 0, std::min(size, FLOOR_WINDOW_BYTES)));
  if (size > FLOOR_WINDOW_BYTES) {
    const std::uint64_t tail = std::min(size - FLOOR_WINDOW_BYTES, FLOOR_WINDOW_BYTES);
    TOVREL_TRY(windows.emplace_back(), floor_read(file, size - tail, tail));
  }
  const std::optional<FloorPreview> preview = floor_preview(decoder, windows);
  if (!preview) return fail("no embedded JPEG of at least 1024 pixels");
  // The quick road never decodes below the display size.
  TOVREL_TRY(const DecodedImage decoded, floor_decode(decoder, std::span<const std::uint8_t>(windows[preview->window])
                                                                   .subspan(preview->start), FLOOR_DISPLAY_SIZE));
  return {};
}

// The best of `runs` runs in seconds, or the first run's error.
template <typename Run>
Result<double> best_of(std::size_t runs, Run run) {
  double best = 0;
  for (std::size_t i = 0; i < runs; ++i) {
    const Clock::time_point start = Clock::now();
    TOVREL_CHECK(run());
    const double seconds = seconds_since(start);
    if (i == 0 || seconds < best) best = seconds;
  }
  return best;
}

}  // namespace tovrel::bench
