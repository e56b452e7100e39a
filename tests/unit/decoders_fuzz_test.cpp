// Every decoder over deterministic corruptions of the fixture pictures: truncations, bit flips,
// inflated size fields and zeroed runs. Built with AddressSanitizer and UBSan: any overflow, use after
// free or undefined behaviour ends the run; otherwise every case must end in a picture or an error text.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/decoders/decoders.h"
#include "core/decoders/heif_decoder.h"
#include "core/decoders/svg_decoder.h"
#include "core/pixels/image_formats.h"
#include "fixture_support.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Too slow or too large to decode hundreds of times under the sanitizers; their own tests cover them.
const std::set<std::string> SKIPPED = {"large.jpg", "bomb.svgz", "filter-bomb.svg", "huge.png", "huge.gif", "huge.bmp", "huge.tif", "huge.jpg"};

Bytes read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::vector<Bytes> variants_of(const Bytes& original, std::uint32_t seed) {
  std::mt19937 random(seed);
  const auto below = [&](std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  std::vector<Bytes> out;
  for (int k = 1; k <= 3; ++k) out.emplace_back(original.begin(), original.begin() + original.size() * k / 4);
  out.emplace_back(original.begin(), original.begin() + below(original.size()));
  for (int round = 0; round < 3; ++round) {
    for (const int flips : {1, 3, 8, 32}) {
      Bytes v = original;
      for (int i = 0; i < flips && !v.empty(); ++i) v[below(v.size())] ^= static_cast<std::uint8_t>(1u << below(8));
      out.push_back(std::move(v));
    }
  }
  // Size and length fields live near the start: make four bytes there as large as they go.
  for (const std::uint8_t fill : {0xFF, 0x7F}) {
    Bytes v = original;
    const std::size_t at = below(std::min<std::size_t>(v.size(), 128));
    for (std::size_t i = at; i < std::min(v.size(), at + 4); ++i) v[i] = fill;
    out.push_back(std::move(v));
  }
  Bytes zeroed = original;
  const std::size_t start = below(zeroed.size());
  std::fill(zeroed.begin() + start, zeroed.begin() + std::min(zeroed.size(), start + 1 + below(64)), 0);
  out.push_back(std::move(zeroed));
  return out;
}

// Runs every entry point that can read these bytes; counts the cases that did not end cleanly.
int run_all(const std::string& extension, const Bytes& data) {
  int unclean = 0;
  const auto check = [&](const auto& result) { unclean += !result.ok() && result.error().empty(); };
  if (extension == "svg" || extension == "svgz") {
    check(render_svg_in_process(data));
    return unclean;
  }
  if (extension == "heic" || extension == "heif" || extension == "avif") {
    // The box reader runs in the program's own process; libheif's decode in the limited child.
    check(read_heif_traits(data));
    (void)heif_exif_block(data);
    check(decode_heif(data));
    return unclean;
  }
  const RasterDecoder* decoder = decoder_for_extension(extension);
  if (decoder == nullptr) return unclean;
  ByteSource for_header = ByteSource::from_memory(data);
  check(decoder->header(for_header));
  ByteSource for_decode = ByteSource::from_memory(data);
  check(decoder->decode(for_decode, FULL_SIZE));
  if (decoder->colour) {
    ByteSource for_colour = ByteSource::from_memory(data);
    check(decoder->colour(for_colour));
  }
  if (decoder->format == ImageFormat::Jpeg) {
    ByteSource for_reduced = ByteSource::from_memory(data);
    check(decoder->decode(for_reduced, 64));
  }
  return unclean;
}

TEST(DecodersFuzz, CorruptedFixturesEndInAPictureOrAnErrorText) {
  const fs::path dir = testing::fixture_path("");
  ASSERT_TRUE(fs::exists(dir / ".stamp")) << "run tests/fixtures/make-fixtures.sh first";
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && !SKIPPED.contains(name) && is_supported_image(entry.path())) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  int cases = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string extension = *lower_extension(files[i]);
    const Bytes original = read_bytes(files[i]);
    for (const Bytes& variant : variants_of(original, static_cast<std::uint32_t>(i + 1))) {
      SCOPED_TRACE(files[i].filename().string() + " variant " + std::to_string(cases));
      EXPECT_EQ(run_all(extension, variant), 0);
      ++cases;
    }
  }
  EXPECT_GE(cases, 300);
}

}  // namespace
}  // namespace tovrel
