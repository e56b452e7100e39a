// HEIC, HEIF and AVIF through the whole pipeline with Debian's FFmpeg as the plug-in and libheif
// beside it in the limited child, as the program runs them: the thumbnail,
// the quick rendering, the display file and image_info all show each kind upright, whole and in its
// own colours, and only a plain AVIF goes to FFmpeg.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "core/analysis/image_info.h"
#include "core/decoders/heif_decoder.h"
#include "core/display/display.h"
#include "core/display/pipeline_state.h"
#include "core/display/thumbs.h"
#include "core/image/image_loader.h"
#include "core/plugins/heif_road.h"
#include "file_access_counter.h"
#include "fixture_support.h"
#include "test_support.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr const char* FFMPEG = "/usr/bin/ffmpeg";

// Mean squared difference over the colour channels, in 8-bit levels, as a PSNR.
double psnr(const DecodedImage& image, const DecodedImage& reference) {
  double squared = 0;
  for (std::uint32_t y = 0; y < image.height(); ++y) {
    for (std::uint32_t x = 0; x < image.width(); ++x) {
      for (unsigned c = 0; c < 3; ++c) {
        const double d = testing::sample_255(image, x, y, c) - testing::sample_255(reference, x, y, c);
        squared += d * d;
      }
    }
  }
  const double mean = squared / (3.0 * image.width() * image.height());
  return mean == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mean);
}

class HeifRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(FFMPEG)) GTEST_SKIP() << "no ffmpeg";
    fs::create_directories(root_ / "app/plugin/ffmpeg");
    fs::create_symlink(FFMPEG, root_ / "app/plugin/ffmpeg/ffmpeg");
    fs::create_directories(root_ / "pictures");
  }

  fs::path picture(const std::string& fixture) {
    const fs::path copy = root_ / "pictures" / fixture;
    fs::copy_file(testing::fixture_path(fixture), copy, fs::copy_options::overwrite_existing);
    return copy;
  }

  TempDir root_;
  std::atomic<int> libheif_runs_{0};
  std::shared_ptr<PipelineState> state_ = std::make_shared<PipelineState>(PipelineSetup{
      .cache_root = root_.path() / "cache",
      .plugins = {.plugin_roots = [this] { return std::vector<fs::path>{root_ / "app"}; },
                  .program_dir = [this] { return std::optional<fs::path>(root_ / "app"); },
                  .temp_root = root_.path(),
                  .heif_decode =
                      [this](const fs::path& file, std::uint64_t) {
                        ++libheif_runs_;
                        return decode_heif_in_limited_child(file, FFMPEG_DECODE_TIMEOUT_SECONDS);
                      }},
      .probes_from = PluginProbesFrom::Host});
};

// Each file of the pipeline against heif-convert's decode: a JPEG of the picture, so within its
// losses (33 dB and more, the least for the saturated P3 picture); a mirrored one is near 10 dB.
TEST_F(HeifRoad, EveryKindShowsAsTheFileDescribesItInEveryView) {
  const char* const kinds[] = {"plain", "rot90", "rot180", "rot270", "mirror-v", "mirror-h", "rot90-mirror",
                               "grid",  "alpha", "p3"};
  for (const char* extension : {"heic", "avif"}) {
    for (const std::string kind : kinds) {
      const std::string name = "heif-" + kind + "." + extension;
      SCOPED_TRACE(name);
      const fs::path file = picture(name);
      const DecodeResult reference = decode_image(testing::fixture_path("ref-heif-" + kind + "-" + extension + ".png"));
      ASSERT_TRUE(reference) << reference.error();
      const std::uint32_t width = (*reference)->width(), height = (*reference)->height();
      const int runs_before = libheif_runs_.load();
      const bool to_ffmpeg = kind == "plain" && std::string(extension) == "avif";

      {
        const testing::FileAccessCounter counter(file);
        const Result<ImageInfo> info = read_image_info(*state_, file);
        ASSERT_TRUE(info) << info.error();
        EXPECT_EQ(std::pair(info->width, info->height), std::pair(width, height));
        // The boxes that choose the road are read from the request's opening; libheif's child is
        // handed one of its own.
        EXPECT_EQ(counter.counted().opens, to_ffmpeg ? 1u : 2u);
      }

      const std::uint32_t long_side = std::max(width, height);
      const Result<ThumbnailBytes> thumbnail = make_thumbnail(*state_, file, long_side);
      ASSERT_TRUE(thumbnail) << thumbnail.error();
      const fs::path thumbnail_file = root_ / "thumbnail.jpg";
      testing::write_text(thumbnail_file, std::string(thumbnail->begin(), thumbnail->end()));

      const Result<DisplayImage> quick =
          prepare_display(*state_, file, 2048, {.quick = true, .refine_in_background = false});
      ASSERT_TRUE(quick) << quick.error();
      const Result<DisplayImage> full = prepare_display(*state_, file, 2048, {});
      ASSERT_TRUE(full) << full.error();
      EXPECT_FALSE(full->quick);

      for (const auto& [view, shown] : {std::pair{"thumbnail", thumbnail_file}, std::pair{"quick", fs::path(quick->file)},
                                        std::pair{"display", fs::path(full->file)}}) {
        const DecodeResult pixels = decode_image(shown);
        ASSERT_TRUE(pixels) << view << ": " << pixels.error();
        ASSERT_EQ(std::pair((*pixels)->width(), (*pixels)->height()), std::pair(width, height)) << view;
        EXPECT_GE(psnr(**pixels, **reference), 30.0) << view;
      }
      EXPECT_EQ(libheif_runs_.load() == runs_before, to_ffmpeg);
    }
  }
}

// Without the FFmpeg plug-in every HEIF file keeps its hint, libheif or not.
TEST_F(HeifRoad, WithoutFfmpegTheHintStays) {
  fs::remove(root_ / "app/plugin/ffmpeg/ffmpeg");
  state_->plugins.host.forget_plugin_locations();
  const fs::path file = picture("heif-rot90.heic");
  Picture asked = Picture::at(file);
  const DecodeResult decoded = decode_heif_family(state_->plugin_context(), asked, Quick::No, 0);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error(), FFMPEG_DECODER_MISSING_TEXT);
  const Result<DisplayImage> shown = prepare_display(*state_, file, 2048, {});
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(), "HEIC/AVIF 解码插件缺失（plugin/ffmpeg）。\n\n请重新安装程序恢复。");
  EXPECT_EQ(libheif_runs_.load(), 0);
}

// A plain AVIF that FFmpeg cannot decode is tried through libheif, whose text a damaged file gets.
TEST_F(HeifRoad, WhatFfmpegCannotDecodeGoesToLibheifWhoseErrorIsAnswered) {
  const std::string plain = testing::read_text(testing::fixture_path("heif-plain.avif"));
  const fs::path damaged = root_ / "pictures/damaged.avif";
  testing::write_text(damaged, plain.substr(0, plain.size() * 3 / 4));
  Picture asked = Picture::at(damaged);
  const DecodeResult decoded = decode_heif_family(state_->plugin_context(), asked, Quick::No, 0);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().rfind("HEIF 解码失败（AVIF 格式）\n\n错误信息: ", 0), 0u) << decoded.error();
  EXPECT_EQ(libheif_runs_.load(), 1);
}

}  // namespace
}  // namespace tovrel
