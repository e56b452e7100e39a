// Marker codes and segment layout are those of ITU-T T.81 (ISO/IEC 10918-1), Annex B.
#include "core/image/embedded_preview.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include "core/decoders/byte_source.h"
#include "core/decoders/decoder.h"
#include "core/image/exif_orientation.h"
#include "core/pixels/colour_profile.h"
#include "core/pixels/decode_budget.h"

namespace tovrel {
namespace {

constexpr std::array<std::uint8_t, 3> STREAM_START = {0xFF, 0xD8, 0xFF};  // SOI and the next marker's FF
constexpr std::array<std::uint8_t, 2> END_OF_IMAGE = {0xFF, 0xD9};

// A damaged preview is retried up to the next few EOI markers: an EXIF thumbnail inside the
// preview's APP1 segment ends with an EOI of its own, long before the preview does.
constexpr int MAX_ENDS_TRIED = 4;

using Window = std::span<const std::uint8_t>;

struct PreviewCandidate {
  std::size_t start = 0;
  std::size_t length = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t window = 0;  // 0 head, 1 tail

  std::uint32_t long_side() const { return std::max(width, height); }
  std::uint64_t area() const { return std::uint64_t{width} * height; }
};

bool is_standalone(std::uint8_t marker) { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9); }

// SOF0 … SOF15 are C0 … CF, except DHT (C4), JPG (C8) and DAC (CC).
bool is_frame_header(std::uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

std::uint16_t be16(const Window& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

// The position of the frame header that follows the start of image at `start`, or none when the
// marker walk runs out of window or meets a broken segment length.
std::optional<std::size_t> find_frame_header(const Window& bytes, std::size_t start) {
  std::size_t w = start + 2;
  for (;;) {
    if (w + 9 >= bytes.size()) return std::nullopt;
    if (bytes[w] != 0xFF) {
      ++w;
      continue;
    }
    const std::uint8_t marker = bytes[w + 1];
    if (is_standalone(marker)) {
      w += 2;
      continue;
    }
    if (is_frame_header(marker)) return w;
    const std::uint16_t length = be16(bytes, w + 2);
    if (length < 2) return std::nullopt;
    w += std::size_t{length} + 2;
  }
}

void collect_candidates(const Window& bytes, std::size_t window, std::vector<PreviewCandidate>& found) {
  std::size_t position = 0;
  while (const std::optional<std::size_t> start = find_bytes(bytes, STREAM_START, position)) {
    const std::optional<std::size_t> frame = find_frame_header(bytes, *start);
    if (!frame) {
      position = *start + 3;
      continue;
    }
    const std::optional<std::size_t> end = find_bytes(bytes, END_OF_IMAGE, *start + 2);
    if (!end) return;  // no stream in the rest of this window can end
    position = *end + 2;
    const PreviewCandidate candidate{*start, *end + 2 - *start, be16(bytes, *frame + 7), be16(bytes, *frame + 5),
                                     window};
    if (candidate.long_side() >= MIN_PREVIEW_LONG_SIDE) found.push_back(candidate);
  }
}

// Large enough previews from small to large, then (when allowed) the smaller ones from large to
// small: the cheapest decode that serves the size asked for, else the best there is.
std::vector<PreviewCandidate> in_trial_order(const std::vector<PreviewCandidate>& candidates, std::uint32_t wanted,
                                             SmallerAllowed smaller) {
  const std::uint32_t needed = std::max<std::uint32_t>(wanted, 1);
  std::vector<PreviewCandidate> large, small;
  for (const PreviewCandidate& candidate : candidates) {
    (candidate.long_side() >= needed ? large : small).push_back(candidate);
  }
  std::stable_sort(large.begin(), large.end(), [](const auto& a, const auto& b) { return a.area() < b.area(); });
  if (smaller == SmallerAllowed::Yes) {
    std::stable_sort(small.begin(), small.end(), [](const auto& a, const auto& b) { return a.area() > b.area(); });
    large.insert(large.end(), small.begin(), small.end());
  }
  return large;
}

std::optional<DecodedImage> decode_stream(std::span<const std::uint8_t> stream, std::uint32_t decode_long_side) {
  const RasterDecoder* decoder = preview_decoder(stream);
  if (decoder == nullptr) return std::nullopt;
  ByteSource source = ByteSource::from_memory(stream);
  Result<DecodedImage> image = decoder->decode(source, decode_long_side);
  if (!image) return std::nullopt;
  convert_to_srgb(*image);
  return std::move(*image);
}

// The candidate's stream up to its first end, and on to each of the next few ends while `read`
// does not read it.
bool read_candidate(const Window& bytes, const PreviewCandidate& candidate, PixelSize upright,
                    std::uint16_t orientation, const std::function<bool(const PreviewStream&)>& read) {
  std::size_t end = candidate.start + candidate.length;
  for (int tried = 0; tried < MAX_ENDS_TRIED; ++tried) {
    if (end > bytes.size()) return false;
    if (read(PreviewStream{bytes.subspan(candidate.start, end - candidate.start), upright, orientation})) return true;
    const std::optional<std::size_t> next = find_bytes(bytes, END_OF_IMAGE, end);
    if (!next) return false;
    end = *next + 2;
  }
  return false;
}

// The head window and, for files larger than one window, the tail window; they never overlap. Both
// lie within the ends of the file that ByteSource::view() reads, which the EXIF readers share.
static_assert(PREVIEW_WINDOW_BYTES <= VIEW_END_BYTES);
std::optional<std::vector<Window>> read_windows(ByteSource& source) {
  const Result<std::span<const std::uint8_t>> bytes = source.view();
  if (!bytes) return std::nullopt;
  const std::uint64_t size = bytes->size();
  std::vector<Window> windows;
  windows.push_back(bytes->first(static_cast<std::size_t>(std::min(size, PREVIEW_WINDOW_BYTES))));
  if (size > PREVIEW_WINDOW_BYTES) {
    const auto tail = static_cast<std::size_t>(std::min(size - PREVIEW_WINDOW_BYTES, PREVIEW_WINDOW_BYTES));
    windows.push_back(bytes->last(tail));
  }
  return windows;
}

}  // namespace

const RasterDecoder* preview_decoder(std::span<const std::uint8_t> stream) {
  return decoder_for_signature(stream.first(std::min(stream.size(), SNIFF_BYTES)));
}

std::optional<std::size_t> find_bytes(std::span<const std::uint8_t> buffer, std::span<const std::uint8_t> pattern,
                                      std::size_t start) {
  if (start >= buffer.size() || buffer.size() - start < pattern.size()) return std::nullopt;
  if (pattern.empty()) return start;
  // memchr skips to each candidate first byte many bytes at a time: a byte-by-byte search of the
  // 8 MB a RAW file's preview is looked for in took longer than decoding the preview reduced.
  const std::uint8_t* at = buffer.data() + start;
  const std::uint8_t* const last = buffer.data() + (buffer.size() - pattern.size());
  while (at <= last) {
    at = static_cast<const std::uint8_t*>(std::memchr(at, pattern[0], static_cast<std::size_t>(last - at) + 1));
    if (at == nullptr) return std::nullopt;
    if (std::memcmp(at + 1, pattern.data() + 1, pattern.size() - 1) == 0) {
      return static_cast<std::size_t>(at - buffer.data());
    }
    ++at;
  }
  return std::nullopt;
}

bool read_preview_streams(ByteSource& raw, std::uint32_t wanted, SmallerAllowed smaller,
                          const std::function<bool(const PreviewStream&)>& read) {
  const DecodeJob job;
  const std::optional<std::vector<Window>> windows = read_windows(raw);
  if (!windows) return false;
  std::vector<PreviewCandidate> candidates;
  for (std::size_t w = 0; w < windows->size(); ++w) collect_candidates((*windows)[w], w, candidates);
  // The RAW file's orientation is read once, and only for a file that holds a preview.
  std::optional<std::optional<std::uint16_t>> raw_orientation;
  for (const PreviewCandidate& candidate : in_trial_order(candidates, wanted, smaller)) {
    const Window& bytes = (*windows)[candidate.window];
    if (!raw_orientation) raw_orientation = read_exif_orientation(raw);
    std::optional<std::uint16_t> orientation = *raw_orientation;
    if (!orientation) orientation = read_exif_orientation_in(bytes.subspan(candidate.start, candidate.length));
    const std::uint16_t turn = orientation.value_or(1);
    const bool sideways = turn >= 5 && turn <= 8;
    const PixelSize upright =
        sideways ? PixelSize{candidate.height, candidate.width} : PixelSize{candidate.width, candidate.height};
    if (read_candidate(bytes, candidate, upright, turn, read)) return true;
  }
  return false;
}

std::optional<ReducedPreview> decode_preview_stream(const PreviewStream& stream, std::uint32_t decode_long_side) {
  std::optional<DecodedImage> image = decode_stream(stream.bytes, decode_long_side);
  if (!image) return std::nullopt;
  return ReducedPreview{apply_orientation(std::move(*image), stream.orientation), stream.size};
}

std::optional<ReducedPreview> extract_reduced_preview(ByteSource& raw, std::uint32_t wanted, SmallerAllowed smaller,
                                                      std::uint32_t decode_long_side) {
  std::optional<ReducedPreview> preview;
  read_preview_streams(raw, wanted, smaller, [&](const PreviewStream& stream) {
    preview = decode_preview_stream(stream, decode_long_side);
    return preview.has_value();
  });
  return preview;
}

std::optional<ReducedPreview> extract_reduced_preview(const std::filesystem::path& raw_file, std::uint32_t wanted,
                                                      SmallerAllowed smaller, std::uint32_t decode_long_side) {
  Result<ByteSource> source = ByteSource::open_file(raw_file);
  if (!source) return std::nullopt;
  return extract_reduced_preview(*source, wanted, smaller, decode_long_side);
}

std::optional<DecodedImage> extract_embedded_preview(ByteSource& raw, std::uint32_t wanted, SmallerAllowed smaller) {
  std::optional<ReducedPreview> preview = extract_reduced_preview(raw, wanted, smaller, FULL_SIZE);
  if (!preview) return std::nullopt;
  return std::move(preview->pixels);
}

std::optional<DecodedImage> extract_embedded_preview(const std::filesystem::path& raw_file, std::uint32_t wanted,
                                                     SmallerAllowed smaller) {
  Result<ByteSource> source = ByteSource::open_file(raw_file);
  if (!source) return std::nullopt;
  return extract_embedded_preview(*source, wanted, smaller);
}

}  // namespace tovrel
