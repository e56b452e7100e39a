#include "core/image/exif_orientation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "fixture_support.h"
#include "test_support.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// The 3 × 2 picture, its pixels numbered
//   1 2 3
//   4 5 6
// and what each orientation must make of it, read row by row.
struct Turn {
  std::uint16_t orientation;
  std::uint32_t width, height;
  std::vector<int> pixels;
};
const Turn TURNS[] = {
    {1, 3, 2, {1, 2, 3, 4, 5, 6}},
    {2, 3, 2, {3, 2, 1, 6, 5, 4}},  // mirror left-right
    {3, 3, 2, {6, 5, 4, 3, 2, 1}},  // 180°
    {4, 3, 2, {4, 5, 6, 1, 2, 3}},  // mirror top-bottom
    {5, 2, 3, {1, 4, 2, 5, 3, 6}},  // transpose
    {6, 2, 3, {4, 1, 5, 2, 6, 3}},  // 90° clockwise: the top-left corner goes top-right
    {7, 2, 3, {6, 3, 5, 2, 4, 1}},  // transverse
    {8, 2, 3, {3, 6, 2, 5, 1, 4}},  // 90° counter-clockwise
    {0, 3, 2, {1, 2, 3, 4, 5, 6}},  // not an orientation: untouched
    {9, 3, 2, {1, 2, 3, 4, 5, 6}},
    {65535, 3, 2, {1, 2, 3, 4, 5, 6}},
};

const PixelLayout LAYOUTS[] = {PixelLayout::Gray8,  PixelLayout::GrayA8,  PixelLayout::Rgb8,   PixelLayout::Rgba8,
                               PixelLayout::Gray16, PixelLayout::GrayA16, PixelLayout::Rgb16,  PixelLayout::Rgba16,
                               PixelLayout::RgbF32, PixelLayout::RgbaF32};

// Every channel of pixel n holds a value that names both n and the channel, so a pixel moved
// whole and in the right place is the only way to pass.
double channel_value(int pixel, unsigned channel) { return pixel * 10 + channel; }

void put_channel(std::uint8_t* at, PixelLayout layout, double value) {
  switch (bytes_per_channel(layout)) {
    case 1: *at = static_cast<std::uint8_t>(value); break;
    case 2: {
      const auto v = static_cast<std::uint16_t>(value * 100);
      std::memcpy(at, &v, 2);
      break;
    }
    default: {
      const auto v = static_cast<float>(value / 100);
      std::memcpy(at, &v, 4);
    }
  }
}

DecodedImage numbered_picture(std::uint32_t width, std::uint32_t height, PixelLayout layout,
                              const std::vector<int>& pixels) {
  DecodedImage image = std::move(DecodedImage::create(width, height, layout)).value();
  const unsigned channels = channel_count(layout), size = bytes_per_channel(layout);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    for (unsigned c = 0; c < channels; ++c) {
      put_channel(image.pixels().data() + (i * channels + c) * size, layout, channel_value(pixels[i], c));
    }
  }
  return image;
}

bool same_pixels(const DecodedImage& a, const DecodedImage& b) {
  return a.width() == b.width() && a.height() == b.height() && a.layout() == b.layout() &&
         std::memcmp(a.pixels().data(), b.pixels().data(), a.size_bytes()) == 0;
}

TEST(ApplyOrientation, TurnsEveryLayoutAsTheTableSays) {
  for (const PixelLayout layout : LAYOUTS) {
    for (const Turn& turn : TURNS) {
      const DecodedImage turned = apply_orientation(numbered_picture(3, 2, layout, {1, 2, 3, 4, 5, 6}), turn.orientation);
      EXPECT_TRUE(same_pixels(turned, numbered_picture(turn.width, turn.height, layout, turn.pixels)))
          << layout_name(layout) << ", orientation " << turn.orientation;
    }
  }
}

TEST(ApplyOrientation, QuarterTurnsOfALargePictureMoveItsCorners) {
  // Larger than one 64-pixel tile either way, with odd sides, so the tile edges are crossed.
  const std::uint32_t width = 131, height = 70;
  std::vector<int> pixels(width * height, 0);
  pixels[0] = 1;                           // top-left
  pixels[width - 1] = 2;                   // top-right
  pixels[(height - 1) * width] = 3;        // bottom-left
  const auto picture = [&] { return numbered_picture(width, height, PixelLayout::Rgb8, pixels); };
  const DecodedImage turned = apply_orientation(picture(), 6);
  ASSERT_EQ(turned.width(), height);
  ASSERT_EQ(turned.height(), width);
  const auto pixel_at = [&](const DecodedImage& image, std::uint32_t x, std::uint32_t y) {
    return image.row(y)[x * 3] / 10;
  };
  EXPECT_EQ(pixel_at(turned, height - 1, 0), 1);         // top-left went top-right
  EXPECT_EQ(pixel_at(turned, height - 1, width - 1), 2);  // top-right went bottom-right
  EXPECT_EQ(pixel_at(turned, 0, 0), 3);                   // bottom-left went top-left
  // Four quarter turns, or 6 then 8, give the picture back.
  EXPECT_TRUE(same_pixels(apply_orientation(apply_orientation(picture(), 6), 8), picture()));
  EXPECT_TRUE(same_pixels(apply_orientation(apply_orientation(picture(), 5), 5), picture()));
}

// A minimal TIFF structure (TIFF 6.0 section 2): header, then one IFD with the given entries of
// (tag, type, value), in the byte order chosen.
std::vector<std::uint8_t> tiff(bool big_endian, std::vector<std::array<std::uint16_t, 3>> entries,
                               std::uint32_t ifd_offset = 8, std::uint16_t claimed_count = 0) {
  std::vector<std::uint8_t> bytes;
  const auto u16 = [&](std::uint16_t v) {
    if (big_endian) {
      bytes.push_back(static_cast<std::uint8_t>(v >> 8));
      bytes.push_back(static_cast<std::uint8_t>(v));
    } else {
      bytes.push_back(static_cast<std::uint8_t>(v));
      bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    }
  };
  const auto u32 = [&](std::uint32_t v) {
    if (big_endian) {
      u16(static_cast<std::uint16_t>(v >> 16));
      u16(static_cast<std::uint16_t>(v));
    } else {
      u16(static_cast<std::uint16_t>(v));
      u16(static_cast<std::uint16_t>(v >> 16));
    }
  };
  bytes.push_back(big_endian ? 'M' : 'I');
  bytes.push_back(big_endian ? 'M' : 'I');
  u16(42);
  u32(ifd_offset);
  u16(claimed_count ? claimed_count : static_cast<std::uint16_t>(entries.size()));
  for (const auto& [tag, type, value] : entries) {
    u16(tag);
    u16(type);
    u32(1);
    u16(value);
    u16(0);
  }
  u32(0);
  return bytes;
}

std::vector<std::uint8_t> concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<std::uint8_t> text_bytes(std::string_view text) { return {text.begin(), text.end()}; }

constexpr std::uint16_t SHORT = 3, SSHORT = 8;

TEST(ScanExifOrientation, ReadsTheFirstIfdOfTheFirstAcceptedHeader) {
  const std::vector<std::uint8_t> app1 = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x40, 'E', 'x', 'i', 'f', 0, 0};
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::optional<std::uint16_t> expected;
  } cases[] = {
      {"little-endian at the start", tiff(false, {{256, SHORT, 3}, {274, SHORT, 8}}), 8},
      {"big-endian at the start", tiff(true, {{274, SHORT, 6}}), 6},
      {"the type is not looked at", tiff(false, {{274, SSHORT, 3}}), 3},
      {"behind an APP1 Exif marker", concat(app1, tiff(true, {{274, SHORT, 5}})), 5},
      {"a header anywhere else is data", concat(text_bytes("0123456789"), tiff(false, {{274, SHORT, 5}})), std::nullopt},
      {"out of range", tiff(false, {{274, SHORT, 9}}), std::nullopt},
      {"zero", tiff(false, {{274, SHORT, 0}}), std::nullopt},
      {"only the first tag 274 counts", tiff(false, {{274, SHORT, 9}, {274, SHORT, 6}}), std::nullopt},
      {"no tag 274", tiff(false, {{256, SHORT, 6}}), std::nullopt},
      {"the IFD lies past the end", tiff(false, {{274, SHORT, 6}}, 4000), std::nullopt},
      {"the IFD offset wraps past 32 bits", tiff(false, {{274, SHORT, 6}}, 0xFFFFFFFF), std::nullopt},
      {"a count larger than the entries present", tiff(false, {{274, SHORT, 7}}, 8, 60000), 7},
      {"too short for a header", text_bytes("II*\0\x08"), std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(scan_exif_orientation(c.bytes), c.expected) << c.name;

  // An entry cut off by the end of the buffer is not read.
  std::vector<std::uint8_t> cut = tiff(false, {{274, SHORT, 6}});
  cut.resize(8 + 2 + 11);
  EXPECT_EQ(scan_exif_orientation(cut), std::nullopt);
}

// The pictures tests/fixtures/make-orientation-fixtures.sh makes (through make-fixtures.sh, which
// CTest runs before this test).
class OrientationFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(fixture("orientation-8.jpg"))) << "run tests/fixtures/make-fixtures.sh " TOVREL_FIXTURE_DIR;
  }
  static fs::path fixture(const std::string& name) { return testing::fixture_path(name); }
};

TEST_F(OrientationFiles, TheExifReaderFindsEveryValueInJpegTiffAndPng) {
  for (std::uint16_t orientation = 1; orientation <= 8; ++orientation) {
    EXPECT_EQ(read_exif_orientation(fixture("orientation-" + std::to_string(orientation) + ".jpg")), orientation);
  }
  EXPECT_EQ(read_exif_orientation(fixture("orientation-6.tif")), 6);
  EXPECT_EQ(read_exif_orientation(fixture("orientation-6.png")), 6);
}

TEST_F(OrientationFiles, AnExifBlockPast64KiBIsFoundOnlyByTheExifReader) {
  // Two comment segments (JPEG, ITU T.81 B.2.4.5) between SOI and APP1 push the EXIF block past 64 KiB.
  const std::string jpeg = read_text(fixture("orientation-6.jpg"));
  std::string comment = "\xFF\xFE\xFF\xF0";  // length 65520, itself included
  comment.append(65518, 'c');
  TempDir tmp;
  const fs::path late = tmp / "late.jpg";
  write_text(late, jpeg.substr(0, 2) + comment + comment + jpeg.substr(2));
  EXPECT_EQ(read_exif_orientation(late), 6);
  const std::string head = read_text(late).substr(0, 65536);
  EXPECT_EQ(scan_exif_orientation(std::span(reinterpret_cast<const std::uint8_t*>(head.data()), head.size())),
            std::nullopt);
}

// Truncated and bit-flipped copies of the fixtures: any answer will do, as long as every one comes
// back (run under AddressSanitizer, a read outside a buffer fails the test).
TEST_F(OrientationFiles, DamagedFilesGiveAnAnswerAndNeverEndTheProcess) {
  TempDir tmp;
  std::mt19937 random(7);
  int answered = 0;
  for (const char* name : {"orientation-6.jpg", "orientation-6.tif", "orientation-6.png"}) {
    const std::string original = read_text(fixture(name));
    for (int variant = 0; variant < 100; ++variant) {
      std::string damaged = original;
      if (variant % 4 == 0) {
        damaged.resize(random() % damaged.size());
      } else {
        for (int flips = 1 + variant % 5; flips > 0; --flips) {
          damaged[random() % damaged.size()] = static_cast<char>(random());
        }
      }
      const fs::path file = tmp / (std::to_string(variant) + "-" + name);
      write_text(file, damaged);
      const auto orientation = read_exif_orientation(file);
      (void)orientation;
      const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(damaged.data()), damaged.size());
      (void)scan_exif_orientation(bytes);
      ++answered;
    }
  }
  EXPECT_EQ(answered, 300);
}

TEST(ReadExifOrientation, FallsBackToTheScanWhenTheExifReaderGivesNothing) {
  TempDir tmp;
  const auto write_bytes = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
    write_text(tmp / name, std::string(bytes.begin(), bytes.end()));
    return tmp / name;
  };
  // A signed value is not an orientation to the EXIF reader; the scan does not look at the type.
  EXPECT_EQ(read_exif_orientation(write_bytes("signed.tif", tiff(false, {{274, SSHORT, 8}}))), 8);
  // Garbage in front of an APP1 block the EXIF reader cannot make sense of.
  const std::vector<std::uint8_t> app1 = {'x', 'y', 'E', 'x', 'i', 'f', 0, 0};
  EXPECT_EQ(read_exif_orientation(write_bytes("odd.jpg", concat(app1, tiff(true, {{274, SHORT, 3}})))), 3);
  // Past 64 KiB the scan sees nothing.
  std::vector<std::uint8_t> far(70000, 0);
  far.insert(far.begin() + 66000, app1.begin(), app1.end());
  const auto structure = tiff(true, {{274, SHORT, 3}});
  far.insert(far.begin() + 66000 + static_cast<std::ptrdiff_t>(app1.size()), structure.begin(), structure.end());
  EXPECT_EQ(read_exif_orientation(write_bytes("far.bin", far)), std::nullopt);

  EXPECT_EQ(read_exif_orientation(tmp / "missing.jpg"), std::nullopt);
  write_text(tmp / "empty.jpg", "");
  EXPECT_EQ(read_exif_orientation(tmp / "empty.jpg"), std::nullopt);
}

// A large file whose IFD sits after its strips, as libtiff writes it: the reader finds it in the
// file's tail; and a file rewritten shorter while it is open answers instead of faulting the process.
TEST(ReadExifOrientation, ReadsTheEndsOfALargeFileAndSurvivesItsTruncation) {
  TempDir tmp;
  constexpr std::uint32_t IFD_AT = 20u << 20;
  std::vector<std::uint8_t> bytes = tiff(false, {{256, SHORT, 3}, {257, SHORT, 2}, {274, SHORT, 6}}, IFD_AT);
  bytes.insert(bytes.begin() + 8, IFD_AT - 8, 0);
  const fs::path file = tmp / "late-ifd.tif";
  write_text(file, std::string(bytes.begin(), bytes.end()));
  EXPECT_EQ(read_exif_orientation(file), 6);

  Result<ByteSource> source = ByteSource::open_file(file);
  ASSERT_TRUE(source);
  fs::resize_file(file, 4096);
  EXPECT_EQ(read_exif_orientation(*source), std::nullopt);
}

}  // namespace
}  // namespace tovrel
