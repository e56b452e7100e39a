#include "core/pixels/image_formats.h"

#include <gtest/gtest.h>

#include <string>

namespace tovrel {
namespace {

TEST(ImageFormats, PredicatesByName) {
  const struct {
    std::string path;
    bool supported, raw, ffmpeg, svg, heic_avif;
  } cases[] = {
      {"IMG_0001.JPG", true, false, false, false, false},
      {"scan.Tif", true, false, false, false, false},
      {"shot.CR3", true, true, false, false, false},
      {"shot.cr2", true, true, true, false, false},  // RAW first: never decoded through FFmpeg
      {"/photos/a.dng", true, true, true, false, false},
      {"clip.HEIC", true, false, true, false, true},
      {"x.avif", true, false, true, false, true},
      {"logo.SVGZ", true, false, false, true, false},
      {"pic.jxl", true, false, false, false, false},
      {"a.b.jpeg", true, false, false, false, false},
      {".hidden.png", true, false, false, false, false},
      {"folder/a.png/", true, false, false, false, false},  // trailing separators do not count
      {"notes.txt", false, false, false, false, false},
      {"README", false, false, false, false, false},
      {"name.", false, false, false, false, false},  // an empty extension
      {".jpg", false, false, false, false, false},   // the only dot is the first character
      {"dir/.jpg", false, false, false, false, false},
      {"x.jpe", false, false, false, false, false},  // the JPEG decoder accepts it, the scan does not
      {"..", false, false, false, false, false},
      {"", false, false, false, false, false},
      {"shot.\xE2\x84\xAA" "DC", true, true, false, false, false},  // KELVIN SIGN lower-cases to k
      {"x.T\xC4\xB0" "F", false, false, false, false, false},        // İ lower-cases to i + U+0307
      {"x.jp\xFFg", false, false, false, false, false},             // not valid UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_supported_image(c.path), c.supported);
    EXPECT_EQ(is_raw(c.path), c.raw);
    EXPECT_EQ(is_ffmpeg_format(c.path), c.ffmpeg);
    EXPECT_EQ(is_svg(c.path), c.svg);
    EXPECT_EQ(is_heic_avif(c.path), c.heic_avif);
  }
}

TEST(ImageFormats, LowerExtension) {
  EXPECT_EQ(lower_extension("A.B.JPEG"), "jpeg");
  EXPECT_EQ(lower_extension("name."), "");
  EXPECT_EQ(lower_extension("dir.d/file"), std::nullopt);
  EXPECT_EQ(lower_extension("x.\xCE\xA3\xCE\xA3"), "\xCF\x83\xCF\x82");  // ΣΣ: the last is a final sigma
  EXPECT_EQ(lower_extension("x.\xFF"), std::nullopt);
}

}  // namespace
}  // namespace tovrel
