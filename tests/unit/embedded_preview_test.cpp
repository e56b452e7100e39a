#include "core/image/embedded_preview.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "jpeg_test_support.h"
#include "test_support.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;
using testing::flat_jpeg;
using testing::TempDir;
using testing::write_text;

// Something RAW-like: a TIFF header with an empty IFD0 (so no orientation), then the given bytes.
std::string raw_container(const std::string& body) {
  return std::string("II*\0\x08\0\0\0\0\0\0\0\0\0", 14) + body;
}

// A file of `size` zero bytes with `insert` written at each given offset.
void write_spread(const fs::path& file, std::uint64_t size,
                  const std::vector<std::pair<std::uint64_t, std::string>>& inserts) {
  {
    std::ofstream out(file, std::ios::binary);
    out.write("II*\0\x08\0\0\0\0\0\0\0\0\0", 14);
  }
  fs::resize_file(file, size);
  std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
  for (const auto& [at, bytes] : inserts) {
    out.seekp(static_cast<std::streamoff>(at));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
}

std::optional<std::uint32_t> chosen_width(const fs::path& file, std::uint32_t wanted, SmallerAllowed smaller) {
  const std::optional<DecodedImage> image = extract_embedded_preview(file, wanted, smaller);
  if (!image) return std::nullopt;
  return image->width();
}

TEST(EmbeddedPreview, PicksTheSmallestThatServesElseTheLargestSmaller) {
  TempDir tmp;
  const fs::path raw = tmp / "shot.cr2";
  write_text(raw, raw_container(flat_jpeg(160, 120, {200, 0, 0}) + "sensor data" + flat_jpeg(1616, 1080, {0, 200, 0}) +
                                flat_jpeg(6000, 4000, {0, 0, 200}) + flat_jpeg(90, 60, {9, 9, 9})));
  const struct {
    std::uint32_t wanted;
    SmallerAllowed smaller;
    std::optional<std::uint32_t> width;
  } cases[] = {
      {1024, SmallerAllowed::No, 1616},
      {7000, SmallerAllowed::No, std::nullopt},
      {7000, SmallerAllowed::Yes, 6000},
      {512, SmallerAllowed::Yes, 1616},
      {0, SmallerAllowed::No, 160},  // 0 counts as 1; the 90 × 60 icon is never a candidate
      {100, SmallerAllowed::Yes, 160},
      {161, SmallerAllowed::No, 1616},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chosen_width(raw, c.wanted, c.smaller), c.width) << c.wanted;
  }
  write_text(raw, raw_container(flat_jpeg(90, 60, {9, 9, 9})));
  EXPECT_FALSE(extract_embedded_preview(raw, 10, SmallerAllowed::Yes));
  EXPECT_FALSE(extract_embedded_preview(tmp / "missing.cr2", 10, SmallerAllowed::Yes));
}

TEST(EmbeddedPreview, SearchesTheFirstAndLastFourMiBOnly) {
  TempDir tmp;
  const fs::path raw = tmp / "big.nef";
  const std::string red = flat_jpeg(200, 100, {220, 0, 0});
  const std::string blue = flat_jpeg(100, 200, {0, 0, 220});  // the same area
  const std::uint64_t size = 6 << 20;
  write_spread(raw, size, {{100, red}, {size - 100 - blue.size(), blue}});
  std::optional<DecodedImage> image = extract_embedded_preview(raw, 150, SmallerAllowed::No);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width(), 200u) << "of equal areas, the head window's comes first";
  write_spread(raw, size, {{size - 100 - blue.size(), blue}});
  image = extract_embedded_preview(raw, 150, SmallerAllowed::No);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width(), 100u) << "the tail window is searched too";

  write_spread(raw, 20 << 20, {{10 << 20, red}});
  EXPECT_FALSE(extract_embedded_preview(raw, 150, SmallerAllowed::Yes)) << "the middle of a large file is not read";
}

TEST(EmbeddedPreview, ReadsPastAnEndMarkerThatBelongsToAnInnerThumbnail) {
  TempDir tmp;
  const fs::path raw = tmp / "shot.arw";
  // The camera's own thumbnail inside the preview's APP1 segment ends with an end-of-image marker
  // long before the preview does; the first end tried is that one.
  const std::string preview = testing::with_app1(flat_jpeg(640, 480, {0, 200, 0}), flat_jpeg(160, 120, {200, 0, 0}));
  write_text(raw, raw_container(preview));
  const std::optional<DecodedImage> image = extract_embedded_preview(raw, 600, SmallerAllowed::No);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width(), 640u);
  EXPECT_GT(image->row(10)[1], 150);
}

TEST(EmbeddedPreview, TurnsByTheRawFilesOrientationElseThePreviews) {
  TempDir tmp;
  const fs::path raw = tmp / "portrait.dng";
  const std::string preview = testing::halves_jpeg(300, 200, {220, 0, 0}, {0, 0, 220});
  // The RAW file says 6 (90° clockwise); the preview's own 8 does not count then.
  write_text(raw, testing::tiff_with_orientation(6) + testing::with_exif_orientation(preview, 8));
  std::optional<DecodedImage> image = extract_embedded_preview(raw, 100, SmallerAllowed::No);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->width(), 200u);
  EXPECT_GT(image->row(5)[3 * 100], 150) << "the left (red) half is now on top";
  // Without an orientation of its own, the RAW file's preview turns by the preview's: 8, counter-clockwise.
  write_text(raw, raw_container(testing::with_exif_orientation(preview, 8)));
  image = extract_embedded_preview(raw, 100, SmallerAllowed::No);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->width(), 200u);
  EXPECT_GT(image->row(295)[3 * 100], 150) << "the left (red) half is now at the bottom";
}

TEST(FindBytes, FindsTheFirstMatchAtOrAfterTheStart) {
  const std::string text = "abcabc";
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  const std::uint8_t bc[] = {'b', 'c'};
  EXPECT_EQ(find_bytes(bytes, bc, 0), 1u);
  EXPECT_EQ(find_bytes(bytes, bc, 2), 4u);
  EXPECT_EQ(find_bytes(bytes, bc, 5), std::nullopt);  // one byte left, the pattern has two
  EXPECT_EQ(find_bytes(bytes, bc, 6), std::nullopt);
  EXPECT_EQ(find_bytes(bytes, bc, 99), std::nullopt);
}

}  // namespace
}  // namespace tovrel
