// ICO files: a directory of entries, each a PNG stream or a device-independent bitmap with an AND mask.
// The largest entry is shown; between entries of one size, the deepest colour wins.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/decoders/decoders.h"
#include "core/decoders/dib.h"

namespace tovrel {
namespace {

// Reading the header and decoding take the same route: best_entry picks one entry from the
// directory, read_entry loads its bytes, and their first four bytes decide between the PNG decoder
// and the bitmap code in dib.h. Nothing is kept between calls, so each call reads the directory
// again. As the choice depends on the directory alone, both calls settle on the same entry of a
// file.
constexpr std::array<std::string_view, 1> EXTENSIONS = {"ico"};
constexpr std::size_t DIRECTORY_BYTES = 6, ENTRY_BYTES = 16;
constexpr std::array<std::uint8_t, 4> PNG_START = {0x89, 'P', 'N', 'G'};

// Takes type 1 only, whereas best_entry also lets type 2 through.
bool sniff(std::span<const std::uint8_t> head) {
  return head.size() >= 4 && head[0] == 0 && head[1] == 0 && head[2] == 1 && head[3] == 0;
}

struct Entry {
  std::uint32_t width = 0;   // 0 in the directory means 256
  std::uint32_t height = 0;
  std::uint16_t bit_count = 0;
  std::uint32_t size = 0;
  std::uint32_t offset = 0;
};

Result<Entry> best_entry(ByteSource& source) {
  std::array<std::uint8_t, DIRECTORY_BYTES> directory{};
  TOVREL_CHECK(source.read_exact(0, directory));
  const unsigned type = directory[2] | directory[3] << 8;
  const unsigned count = directory[4] | directory[5] << 8;
  if (directory[0] != 0 || directory[1] != 0 || (type != 1 && type != 2)) return fail("not an ICO file");
  if (count == 0) return fail("ICO file holds no image");
  // The count has 16 bits, so this asks for at most 65535 * 16 = 1048560 bytes, whatever the file
  // claims.
  std::vector<std::uint8_t> entries(std::size_t{count} * ENTRY_BYTES);
  if (!source.read_exact(DIRECTORY_BYTES, entries)) return fail("ICO directory is truncated");
  std::optional<Entry> best;
  for (unsigned i = 0; i < count; ++i) {
    const std::uint8_t* e = entries.data() + std::size_t{i} * ENTRY_BYTES;
    Entry entry;
    entry.width = e[0] == 0 ? 256 : e[0];
    entry.height = e[1] == 0 ? 256 : e[1];
    entry.bit_count = static_cast<std::uint16_t>(e[6] | e[7] << 8);
    // The top byte is widened to unsigned before the shift, because 0x80 or more shifted by 24
    // would reach the sign bit of an int.
    entry.size = e[8] | e[9] << 8 | e[10] << 16 | std::uint32_t{e[11]} << 24;
    entry.offset = e[12] | e[13] << 8 | e[14] << 16 | std::uint32_t{e[15]} << 24;
    const auto area = [](const Entry& x) { return std::uint64_t{x.width} * x.height; };
    // 48 x 48 at 4 bits beats 32 x 32 at 32 bits, as 2304 > 1024. On a full tie the earlier entry
    // stays.
    if (!best || area(entry) > area(*best) || (area(entry) == area(*best) && entry.bit_count > best->bit_count)) {
      best = entry;
    }
  }
  return *best;
}

Result<std::vector<std::uint8_t>> read_entry(ByteSource& source, const Entry& entry) {
  // Must come before the subtraction below, which would wrap round for an offset past the end.
  // With offset 1000, size 500 and a file of 1200 bytes, 200 bytes are read.
  if (entry.offset >= source.size()) return fail("ICO entry lies beyond the end of the file");
  // A size that runs past the end is cut to what the file holds.
  const std::uint64_t size = std::min<std::uint64_t>(entry.size, source.size() - entry.offset);
  if (size > MAX_INPUT_BYTES) return fail("ICO entry too large");
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  TOVREL_CHECK(source.read_exact(entry.offset, bytes));
  return bytes;
}

bool is_png(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= PNG_START.size() && std::memcmp(bytes.data(), PNG_START.data(), PNG_START.size()) == 0;
}

Result<HeaderInfo> header(ByteSource& source) {
  TOVREL_TRY(const Entry entry, best_entry(source));
  TOVREL_TRY(const std::vector<std::uint8_t> bytes, read_entry(source, entry));
  if (is_png(bytes)) {
    ByteSource png = ByteSource::from_memory(bytes);
    return PNG_DECODER.header(png);
  }
  TOVREL_TRY(const DibInfo info, parse_dib(bytes, DibKind::Icon));
  // The directory's width and height only rank the entries; the size reported is the one parse_dib
  // finds.
  return HeaderInfo{info.width, info.height, info.layout};
}

Result<DecodedImage> decode(ByteSource& source, std::uint32_t wanted_long_side) {
  TOVREL_TRY(const Entry entry, best_entry(source));
  TOVREL_TRY(const std::vector<std::uint8_t> bytes, read_entry(source, entry));
  if (is_png(bytes)) {
    ByteSource png = ByteSource::from_memory(bytes);
    return PNG_DECODER.decode(png, wanted_long_side);
  }
  TOVREL_TRY(const DibInfo info, parse_dib(bytes, DibKind::Icon));
  // The wanted size reaches only the PNG decoder; a bitmap entry is decoded without it.
  return decode_dib(bytes, info, DibKind::Icon, std::nullopt);
}

}  // namespace

const RasterDecoder ICO_DECODER{ImageFormat::Ico, "ICO", EXTENSIONS, sniff, header, decode};

}  // namespace tovrel
