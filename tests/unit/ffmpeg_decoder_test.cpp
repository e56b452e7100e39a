/*
 * Checks decoding and size probing through FFmpeg, once with the installed program and otherwise
 * with a scripted fake or none. A full decode is remembered and answers the next request for the
 * same file, while a quick one is scaled down by FFmpeg and stays out of that memory. The tests
 * also look for temporary files left behind, since FFmpeg's output passes through the cache
 * folder. The probe's parser is tested on plain text, without a process.
 */
#include "core/plugins/ffmpeg_decoder.h"

#include <gtest/gtest.h>

#include "core/plugins/ffmpeg_probe.h"
#include "core/plugins/picture_decoder.h"
#include "plugin_test_support.h"

namespace tovrel {
namespace {

using testing::fake_plugin;
using testing::logged_lines;
using testing::PluginDecodes;
using testing::ScopedEnv;

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class FfmpegDecodes : public PluginDecodes {};

TEST_F(FfmpegDecodes, TheRealFfmpegDecodesAnAvifWholeOrReduced) {
  // Needs both the program and a fixture picture that may not have been made on this machine, so
  // it skips when either is absent.
  if (!have("/usr/bin/ffmpeg") || !fs::exists(testing::fixture_path("raw/picture.avif"))) {
    GTEST_SKIP() << "no ffmpeg with an AV1 encoder";
  }
  install_ffmpeg("/usr/bin/ffmpeg");
  const fs::path avif = copy_fixture("raw/picture.avif", "picture.avif");
  Picture picture = Picture::at(avif);
  const DecodeResult full = decode_image_with_plugins(context(), picture);
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ((*full)->width(), 320u);
  EXPECT_EQ((*full)->height(), 240u);
  // Compares the addresses of the pictures, not their pixels: the same object has to come back.
  EXPECT_EQ(decode_with_ffmpeg(context(), Picture::at(avif), Quick::No, 0)->get(), full->get()) << "the memo answers";

  struct Case {
    std::uint32_t limit, width, height;
  };
  // At 320x240 a limit of 100 gives a height of 75, which the scale filter's -2 rounds to the even
  // 76. A limit of 1000 exceeds the width, and the picture keeps its size instead of being
  // enlarged.
  for (const Case c : {Case{100, 100, 76}, Case{1000, 320, 240}}) {
    const DecodeResult quick = decode_with_ffmpeg(context(), Picture::at(avif), Quick::Yes, c.limit);
    ASSERT_TRUE(quick) << quick.error();
    EXPECT_NE(quick->get(), full->get()) << "a quick decode never comes from the memo";
    EXPECT_EQ((*quick)->width(), c.width);
    EXPECT_EQ((*quick)->height(), c.height);
  }
  EXPECT_EQ(ffmpeg_probe(plugins_.host, avif), (ProbedSize{320, 240}));
  EXPECT_EQ(temporary_files_left(), std::vector<std::string>{});
}

// Debian's FFmpeg cannot open HEIC; one that can is a fake here.
TEST_F(FfmpegDecodes, TheHeicRoadThroughAFakeFfmpeg) {
  install_ffmpeg(fake_plugin("fake-ffmpeg"));
  const fs::path log = tmp_ / "args.log";
  const ScopedEnv logging("FAKE_PLUGIN_LOG", log.string());
  const fs::path heic = tmp_ / "IMG_0001.HEIC";
  testing::write_text(heic, "not really a HEIC");
  testing::write_text(tmp_ / "clip.avif", "nor an AVIF");

  // Until it is given a picture to hand out, the fake fails, so this checks how its error output
  // is worded for the user. The format named in the message differs between the two files.
  const DecodeResult cannot = decode_with_ffmpeg(context(), Picture::at(heic), Quick::No, 0);
  ASSERT_FALSE(cannot);
  EXPECT_EQ(cannot.error(), "FFmpeg 解码失败（HEIC/HEIF 格式）\n\n错误信息: [mov,mp4,m4a,3gp,3g2,mj2 @ 0x55d0c0] moov atom not found");
  const DecodeResult avif = decode_with_ffmpeg(context(), Picture::at(tmp_ / "clip.avif"), Quick::No, 0);
  ASSERT_FALSE(avif);
  EXPECT_EQ(avif.error().rfind("FFmpeg 解码失败（AVIF 格式）\n\n错误信息: ", 0), 0u) << avif.error();

  // Clears the arguments of the two failed runs, so the log holds just those of the quick decode.
  // From here on the fake has a bitmap to deliver.
  fs::remove(log);
  const ScopedEnv bmp("FAKE_FFMPEG_BMP", testing::fixture_path("bmp-24.bmp").string());
  const DecodeResult quick = decode_with_ffmpeg(context(), Picture::at(heic), Quick::Yes, 1600);
  ASSERT_TRUE(quick) << quick.error();
  const std::vector<std::string> arguments = logged_lines(log);
  ASSERT_EQ(arguments.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(arguments.begin(), arguments.begin() + 6),
            (std::vector<std::string>{"<-loglevel>", "<error>", "<-i>", "<" + heic.string() + ">", "<-vf>",
                                      "<scale='min(1600,iw)':-2>"}));
  // The last argument is the output file. Only its beginning can be compared, because the rest of
  // the name is not known here.
  EXPECT_EQ(arguments[6].rfind("<" + (tmp_ / "cache/ffmpeg_out_").string(), 0), 0u) << arguments[6];
  EXPECT_EQ(temporary_files_left(), std::vector<std::string>{});
  EXPECT_FALSE(image_.LAST_DECODE.copy().has_value()) << "quick decodes are not remembered";
}

TEST_F(FfmpegDecodes, WithoutFfmpegTheDecodeFailsAndTheProbeGivesNothing) {
  testing::write_text(tmp_ / "a.heic", "x");
  const DecodeResult result = decode_with_ffmpeg(context(), Picture::at(tmp_ / "a.heic"), Quick::No, 0);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), FFMPEG_DECODER_MISSING_TEXT);
  // size() counts UTF-8 bytes, not characters, so even a small change to the text is noticed.
  EXPECT_EQ(FFMPEG_DECODER_MISSING_TEXT.size(), 82u);
  EXPECT_EQ(ffmpeg_probe(plugins_.host, tmp_ / "a.heic"), std::nullopt);
  EXPECT_EQ(decode_with_ffmpeg(context(), Picture::at(tmp_ / "gone.heic"), Quick::No, 0).error(),
            "无法读取文件信息: No such file or directory (os error 2)");
}

// The parser takes the first plausible WxH and swaps the sides for a quarter turn. A rotation of
// 270.5 lies within one degree of 270 and swaps; 91 is exactly one degree off and does not. The 0x
// of a codec tag must not pass for a size.
TEST(FfmpegProbe, ReadsTheSizeAndTheQuarterTurnsOfItsOutput) {
  const std::string stream =
      "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'a.heic':\n"
      "  Stream #0:0[0x1]: Video: hevc (Main Still Picture) (hvc1 / 0x31637668), yuvj420p(pc), 4032x3024, 1 fps\n";
  const std::vector<std::pair<std::string, std::optional<ProbedSize>>> cases = {
      {stream, ProbedSize{4032, 3024}},
      {stream + "    side data:\n      displaymatrix: rotation of -90.00 degrees\n", ProbedSize{3024, 4032}},
      {stream + "      displaymatrix: rotation of 270.5 degrees\n", ProbedSize{3024, 4032}},
      {stream + "      displaymatrix: rotation of 180.00 degrees\n", ProbedSize{4032, 3024}},
      {stream + "      displaymatrix: rotation of 0.5 degrees\n", ProbedSize{4032, 3024}},
      {stream + "      displaymatrix: rotation of 91 degrees\n", ProbedSize{4032, 3024}},  // not strictly within 1°
      {"  Stream #0:0: Video: av1 (av01 / 0x31307661), 8x8\n", std::nullopt},  // a tag and a tiny size
      {"Stream: 0x31307661 then 1920x1080\n", ProbedSize{1920, 1080}},
      {"x16 16x 99999999999x100\n", std::nullopt},  // a side missing, or beyond 32 bits
      {"a.heic: Invalid data found when processing input\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, size] : cases) EXPECT_EQ(parse_ffmpeg_probe(text), size) << text;
}

}  // namespace
}  // namespace tovrel
