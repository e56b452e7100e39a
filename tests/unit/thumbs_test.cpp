/*
 * Makes thumbnails of fixture and generated pictures and checks their size, their cached files,
 * their error texts and what the work costs in memory and file openings. In the Thumbnails fixture
 * a request goes through make_thumbnail with a pipeline state over a temporary cache folder, and
 * the returned JPEG is decoded again to be measured. Tests look into the cache folder directly,
 * damage or age its files, and preset the state's counters to reach pruning quickly. The decode
 * budget and the log belong to the whole process, so tests reset the one and compare line counts
 * of the other.
 */
#include "core/display/thumbs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/cache/cache_keys.h"
#include "core/decoders/decoders.h"
#include "core/display/display.h"
#include "core/display/pipeline_state.h"
#include "core/image/plugin_message.h"
#include "core/pixels/decode_budget.h"
#include "core/pixels/png_encoder.h"
#include "file_access_counter.h"
#include "fixture_support.h"
#include "jpeg_test_support.h"
#include "test_support.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;

using testing::fixture_path;
fs::path fixture(const std::string& name) { return fixture_path(name); }

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Leaves the access time alone and sets the modification time to a whole second. A failed ASSERT
// here returns from this helper, while the calling test goes on.
void set_modified(const fs::path& file, std::int64_t seconds) {
  const timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

std::int64_t modified_seconds(const fs::path& file) {
  // Zeroed first, so a failed stat answers 0 besides failing the test; ASSERT cannot be used in a
  // function that returns a value.
  struct stat info {};
  EXPECT_EQ(::stat(file.c_str(), &info), 0);
  return info.st_mtim.tv_sec;
}

DecodedImage decode_answer(const ThumbnailBytes& bytes) {
  ByteSource source = ByteSource::from_memory(bytes);
  Result<DecodedImage> image = JPEG_DECODER.decode(source, FULL_SIZE);
  EXPECT_TRUE(image) << image.error();
  return std::move(*image);
}

std::size_t thumbnails_stored(const CacheState& cache) {
  std::size_t count = 0;
  std::error_code error;
  // With an error code the iterator of a missing folder is simply at its end, so a cache that has
  // stored nothing yet counts as 0 instead of throwing.
  for (const auto& entry : fs::directory_iterator(thumbs_dir(cache), error)) count += entry.is_regular_file() ? 1 : 0;
  return count;
}

// The left half is red and the right half blue, so a wrong turn or mirroring shows in the colours
// even where the size comes out right.
void write_halves_jpeg(const fs::path& file, std::uint32_t width, std::uint32_t height, std::uint16_t orientation) {
  write_text(file, testing::with_exif_orientation(testing::halves_jpeg(width, height, {230, 20, 20}, {20, 20, 230}),
                                                  orientation));
}

class Thumbnails : public ::testing::Test {
 protected:
  Result<ThumbnailBytes> thumbnail(const fs::path& file, std::uint32_t max) { return make_thumbnail(state_, file, max); }

  TempDir cache_;
  TempDir pictures_;
  // No plug-in probes: neither plug-in is installed.
  PipelineState state_{PipelineSetup{.cache_root = cache_.path()}};
};

TEST_F(Thumbnails, TheLongSideIsExactlyTheSizeAskedFor) {
  // Orientation 6 stands for a quarter turn clockwise: 1200 × 800 is shown as 800 × 1200, and its
  // short side at 400 is 800 × 400 / 1200 = 266.7, so 267.
  write_halves_jpeg(pictures_ / "portrait.jpg", 1200, 800, 6);
  const struct {
    fs::path file;
    std::uint32_t max;
    std::uint32_t width, height;
  } cases[] = {
      {fixture("gradient.png"), 400, 400, 227},  // 37 × 21, enlarged
      {fixture("gradient.png"), 160, 160, 91},
      {fixture("known-alpha.png"), 400, 400, 267},
      {fixture("known-16.png"), 400, 400, 267},
      {fixture("known.svg"), 400, 400, 267},
      {fixture("known.gif"), 400, 400, 267},
      {fixture("known.tif"), 400, 400, 267},
      {fixture("known.jxl"), 160, 160, 107},
      {fixture("orientation-6.jpg"), 400, 267, 400},  // turned upright
      {fixture("large.jpg"), 400, 400, 267},          // reduced in the decoder
      {fixture("large.jpg"), 160, 160, 107},
      {fixture("odd.jpg"), 400, 400, 267},  // no reduction reaches 400: decoded whole
      {pictures_ / "portrait.jpg", 400, 267, 400},  // reduced, then turned
      {fixture("gradient.png"), 37, 37, 21},        // already the size: used as it is
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.filename().string() + " at " + std::to_string(c.max));
    const Result<ThumbnailBytes> bytes = thumbnail(c.file, c.max);
    ASSERT_TRUE(bytes) << bytes.error();
    const DecodedImage image = decode_answer(*bytes);
    EXPECT_EQ(image.width(), c.width);
    EXPECT_EQ(image.height(), c.height);
  }
  // The reduced portrait is turned the right way: its left (red) half is now on top.
  const DecodedImage turned = decode_answer(*thumbnail(pictures_ / "portrait.jpg", 400));
  // Column 133 is the middle of the 267 wide picture, at three bytes a pixel: offset 0 is red,
  // offset 2 is blue. Rows 10 and 390 lie well inside the two halves, and the limits 180 and 80
  // leave room for what JPEG changes in 230 and 20.
  EXPECT_GT(turned.row(10)[3 * 133], 180);
  EXPECT_LT(turned.row(10)[3 * 133 + 2], 80);
  EXPECT_GT(turned.row(390)[3 * 133 + 2], 180);
}

// A folder of small files that each decode into a 64 MiB canvas (PNG cannot be reduced while it is
// decoded), thumbnailed from many threads at once: the decodes queue for the process's budget
// instead of all holding their canvas together.
TEST_F(Thumbnails, ConcurrentDecodesStayWithinTheProcesssBudget) {
  constexpr std::uint16_t SIDE = 4096;
  // 4096 × 4096 × 4 bytes = 67,108,864, which is 64 MiB.
  constexpr std::uint64_t CANVAS = std::uint64_t{SIDE} * SIDE * 4;
  constexpr int FILES = 8;
  {
    // The surrounding block frees the encoded PNG before the peak is reset and the threads start.
    const Result<PngBytes> png = encode_png(*DecodedImage::create_zeroed(SIDE, SIDE, PixelLayout::Rgba8));
    ASSERT_TRUE(png) << png.error();
    for (int i = 0; i < FILES; ++i) {
      write_text(pictures_ / ("screen-" + std::to_string(i) + ".png"), std::string(png->begin(), png->end()));
    }
  }

  DecodeBudget& budget = decode_budget();
  // The budget is shared by the whole process, so its capacity is put back however the test ends;
  // otherwise later tests would run with the small one.
  struct Restore {
    DecodeBudget& budget;
    ~Restore() { budget.set_capacity(DECODE_BUDGET_BYTES); }
  } restore{budget};
  // 64 + 32 = 96 MiB, while two canvases together would need 128 MiB.
  budget.set_capacity(CANVAS + CANVAS / 2);  // room for one canvas and its copies, not for two canvases
  budget.reset_peak();

  std::vector<std::thread> threads;
  // Sized before the threads start, so the vector does not move while they run. Each thread writes
  // its own element, which needs no lock, and the main thread reads them after the joins.
  std::vector<std::string> errors(FILES);
  for (int i = 0; i < FILES; ++i) {
    threads.emplace_back([&, i] {
      const Result<ThumbnailBytes> bytes = thumbnail(pictures_ / ("screen-" + std::to_string(i) + ".png"), 160);
      if (!bytes) errors[i] = bytes.error();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < FILES; ++i) EXPECT_EQ(errors[i], "") << i;
  // The lower bound shows that the canvases are really charged to the budget; without it, decodes
  // that bypass the budget would pass. The upper bound shows that no two were held together, and
  // the zero that everything was given back.
  EXPECT_GE(budget.peak(), CANVAS);
  EXPECT_LT(budget.peak(), 2 * CANVAS);
  EXPECT_EQ(budget.in_use(), 0u);
}

// A 35-byte GIF whose screen is 16384² (a whole GiB of RGBA) is drawn at the thumbnail's size while
// it is read: neither the budget nor this process ever holds the screen.
TEST_F(Thumbnails, AGifScreenIsReducedWhileItIsRead) {
  write_text(pictures_ / "bomb.gif", testing::gif_with_screen(16384, 16384));
  decode_budget().reset_peak();
  // The order matters: the peak is reset first, so that the next reading is about what the process
  // holds now and not a high mark left by an earlier test.
  testing::reset_peak_memory();
  const std::uint64_t before = testing::peak_memory_kib();
  const Result<ThumbnailBytes> bytes = thumbnail(pictures_ / "bomb.gif", 400);
  ASSERT_TRUE(bytes) << bytes.error();
  const DecodedImage image = decode_answer(*bytes);
  EXPECT_EQ(image.width(), 400u);
  EXPECT_EQ(image.height(), 400u);
  // 16 MiB is ample for the result, as 400 × 400 × 4 bytes is 640,000, yet far below the 1 GiB of
  // the screen. The process gets 64 × 1024 KiB = 64 MiB above its starting point.
  EXPECT_LT(decode_budget().peak(), std::uint64_t{16} << 20);
  EXPECT_LT(testing::peak_memory_kib(), before + 64 * 1024);
}

TEST_F(Thumbnails, AreKeptPerSizeAndServedFromTheFolder) {
  const fs::path picture = pictures_ / "photo.png";
  // A copy is used because this test changes the picture's modification time later on.
  fs::copy_file(fixture("gradient.png"), picture);
  const Result<ThumbnailBytes> at_400 = thumbnail(picture, 400);
  ASSERT_TRUE(at_400);
  EXPECT_EQ(thumbnails_stored(state_.cache), 1u);
  const Result<ThumbnailBytes> again = thumbnail(picture, 400);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *at_400);
  const Result<ThumbnailBytes> at_160 = thumbnail(picture, 160);
  ASSERT_TRUE(at_160);
  EXPECT_NE(*at_160, *at_400);
  EXPECT_EQ(thumbnails_stored(state_.cache), 2u);

  // A hit answers the stored bytes as they are, and touches the file so the pruning keeps it.
  struct stat info {};
  ASSERT_EQ(::stat(picture.c_str(), &info), 0);
  // Builds the name of the stored file from the path, the size and the file's stat data. The check
  // that it exists guards the rest of the test: with a different key the planted bytes below would
  // land in a file that no request reads.
  const fs::path stored = thumbs_dir(state_.cache) / thumb_cache_key(picture, 400, info, false);
  ASSERT_TRUE(fs::exists(stored));
  EXPECT_EQ(testing::read_text(stored), std::string(at_400->begin(), at_400->end()));
  // No decoder could make a picture of this text, so getting it back proves that the stored file
  // was served. It has the start and end markers of a JPEG because a stored file without them is
  // made again, as the next test shows.
  const std::string stored_bytes = std::string("\xFF\xD8\xFF", 3) + "stored bytes" + std::string("\xFF\xD9", 2);
  write_text(stored, stored_bytes);
  // A day back, so that the touch made by the hit can be told from the time the file was written.
  set_modified(stored, now_seconds() - 86'400);
  const Result<ThumbnailBytes> hit = thumbnail(picture, 400);
  ASSERT_TRUE(hit);
  EXPECT_EQ(std::string(hit->begin(), hit->end()), stored_bytes);
  EXPECT_GE(modified_seconds(stored), now_seconds() - 60);

  // Saved again, the picture has a new identity: a new thumbnail is made.
  set_modified(picture, now_seconds() - 3600);
  const Result<ThumbnailBytes> changed = thumbnail(picture, 400);
  ASSERT_TRUE(changed);
  // The pixels are the same, so the new thumbnail equals the first one and not the planted text.
  // The file under the old identity stays, which makes three: two sizes and the new one.
  EXPECT_EQ(*changed, *at_400);
  EXPECT_EQ(thumbnails_stored(state_.cache), 3u);
}

TEST_F(Thumbnails, ADamagedStoredThumbnailIsMadeAgainNeverServed) {
  const fs::path picture = pictures_ / "photo.png";
  fs::copy_file(fixture("gradient.png"), picture);
  const Result<ThumbnailBytes> first = thumbnail(picture, 160);
  ASSERT_TRUE(first);
  // The cache folder is new and has served one request, so its first entry is the only one.
  const fs::path stored = fs::directory_iterator(thumbs_dir(state_.cache))->path();
  // An empty file, a short text and a block of zeros. The size check at the end of the loop shows
  // that the file on disk was replaced too, so the next request would be a hit again.
  for (const std::string& damage : {std::string(), std::string("<html>"), std::string(2048, '\0')}) {
    SCOPED_TRACE(damage.size());
    write_text(stored, damage);
    const Result<ThumbnailBytes> again = thumbnail(picture, 160);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(fs::file_size(stored), first->size());
  }
}

TEST_F(Thumbnails, FailuresAnswerThePagesTexts) {
  // Points the log at its folder before the first failure is written.
  testing::log_file();
  // None of the files under pictures_ exist, so the first four answers come from the name alone,
  // and the extension is matched whatever its case (CR2). The last row would need 65535 × 37196
  // pixels, about 2.4 thousand million. A log line is expected just where opening or decoding was
  // tried.
  const struct {
    fs::path file;
    std::uint32_t max;
    std::string answer_starts;
    bool logged;
  } cases[] = {
      {pictures_ / "notes.txt", 400, "不支持的图片格式", false},
      {pictures_ / "photo.jpe", 400, "不支持的图片格式", false},
      {pictures_ / "shot.CR2", 400, std::string(RAW_PLUGIN_MISSING_TEXT), false},
      {pictures_ / "phone.heic", 400, std::string(FFMPEG_PLUGIN_MISSING_TEXT), false},
      {pictures_ / "missing.jpg", 400, "打开图片失败: ", true},
      {fixture("truncated.jpg"), 400, "打开图片失败: ", true},
      // Above the JPEG limit: refused before the file is even opened, so not a decode failure.
      {pictures_ / "missing.jpg", 65536, "缩略图编码失败: ", false},
      {fixture("gradient.png"), 4'294'967'295u, "缩略图编码失败: ", false},
      // Within the limit, but the enlarged picture would pass the pixel-buffer cap.
      {fixture("gradient.png"), 65535, "缩略图编码失败: ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.filename().string() + " at " + std::to_string(c.max));
    // The log is shared by the tests of this binary, so the difference is compared and not the
    // total.
    const std::size_t lines_before = testing::log_lines_with("[thumbnail]");
    const Result<ThumbnailBytes> bytes = thumbnail(c.file, c.max);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().rfind(c.answer_starts, 0), 0u) << bytes.error();
    EXPECT_EQ(testing::log_lines_with("[thumbnail]"), lines_before + (c.logged ? 1 : 0));
  }
  EXPECT_EQ(thumbnails_stored(state_.cache), 0u);
}

TEST_F(Thumbnails, RawFilesAreMadeFromTheirEmbeddedPreviewOncePluginIsThere) {
  const fs::path raw = pictures_ / "shot.nef";
  // The length 14 has to be given, since the header holds zero bytes and would otherwise end at
  // the first one. The preview follows it directly, and 1080 × 400 / 1616 = 267.3 gives the height
  // expected below.
  write_text(raw, std::string("II*\0\x08\0\0\0\0\0\0\0\0\0", 14) + testing::flat_jpeg(1616, 1080, {0, 200, 0}));
  const Result<ThumbnailBytes> without = thumbnail(raw, 400);
  ASSERT_FALSE(without);
  EXPECT_EQ(without.error(), RAW_PLUGIN_MISSING_TEXT) << "no thumbnail without the plug-in, preview or not";

  // Both probes just answer yes. The second state uses the same cache folder, which is still empty
  // because the refused request stored nothing.
  const PluginProbes installed{[] { return true; }, [] { return true; }};
  PipelineState with_plugins({.cache_root = cache_.path(), .image = {.plugin_probes = installed}});
  const Result<ThumbnailBytes> bytes = make_thumbnail(with_plugins, raw, 400);
  ASSERT_TRUE(bytes) << bytes.error();
  const DecodedImage image = decode_answer(*bytes);
  EXPECT_EQ(image.width(), 400u);
  EXPECT_EQ(image.height(), 267u);
}

// Thirty sparse thumbnails of 10 MiB, oldest first: 300 MiB, over the folder's limit.
void fill_thumbs_folder(const CacheState& cache) {
  fs::create_directories(thumbs_dir(cache));
  // Thirty days ago, and each file is one second younger than the one before, so the order of
  // removal is certain and a new thumbnail is younger than all of them.
  const std::int64_t first = now_seconds() - 30 * 86'400;
  for (int i = 0; i < 30; ++i) {
    const fs::path file = thumbs_dir(cache) / ("old" + std::to_string(100 + i));
    write_text(file, "");
    // Growing an empty file leaves a hole, so the files count as 10 MiB each without filling the
    // disk.
    fs::resize_file(file, 10 << 20);
    set_modified(file, first + i);
  }
}

TEST_F(Thumbnails, TheFolderIsCutToItsTargetOldestFirst) {
  fill_thumbs_folder(state_.cache);
  prune_thumb_cache(state_.cache);
  // Eleven files, old100 to old110, have to go: twenty would still be 200 MiB. That makes old111
  // the oldest one left.
  EXPECT_EQ(thumbnails_stored(state_.cache), 19u);  // 190 MiB: at most 192
  EXPECT_FALSE(fs::exists(thumbs_dir(state_.cache) / "old110"));
  EXPECT_TRUE(fs::exists(thumbs_dir(state_.cache) / "old111"));
}

TEST_F(Thumbnails, TheFolderIsCheckedEvery256ThumbnailsOr64MiB) {
  // The counters hold what came before this request, so 255 becomes 256 and triggers the check,
  // while 256 becomes 257 and does not. One byte short of the limit is passed by any thumbnail;
  // 100,000 bytes short is not reached by this small one.
  const struct {
    std::uint32_t written;
    std::uint64_t bytes;
    bool checked;
  } cases[] = {
      {255, 0, true},  // the 256th thumbnail
      {511, 0, true},
      {254, 0, false},
      {256, 0, false},
      {3, THUMB_CHECK_BYTES - 1, true},  // this thumbnail reaches 64 MiB
      {3, THUMB_CHECK_BYTES - 100'000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.written) + " written, " + std::to_string(c.bytes) + " bytes");
    // Every case gets its own folder and state, because a check changes both the files and the
    // counters.
    TempDir cache;
    PipelineState state({.cache_root = cache.path()});
    fill_thumbs_folder(state.cache);
    // Presetting the counters stands for hundreds of earlier thumbnails that need not be made.
    state.thumb_write_counter.store(c.written);
    state.thumb_bytes_counter.store(c.bytes);
    const Result<ThumbnailBytes> bytes = make_thumbnail(state, fixture("gradient.png"), 400);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(state.thumb_write_counter.load(), c.written + 1);
    if (c.checked) {
      // The new thumbnail is the youngest file and fits into the 2 MiB left between 190 and 192,
      // so it survives the pruning that it set off.
      EXPECT_EQ(thumbnails_stored(state.cache), 20u) << "19 old ones and the new one";
      EXPECT_EQ(state.thumb_bytes_counter.load(), 0u);
    } else {
      EXPECT_EQ(thumbnails_stored(state.cache), 31u);
      // Without a check the size of the new thumbnail is added and carried on to the next request.
      EXPECT_EQ(state.thumb_bytes_counter.load(), c.bytes + bytes->size());
    }
  }
}

// The RAW road reads a file without a usable preview in three places (the preview search, the
// baseline exposure, the brightness calibration after the plug-in's rendering): all from one opening.
TEST(PictureRoad, ARawFileWithoutAPreviewIsOpenedOnceARequest) {
  if (!fs::exists("/usr/bin/dcraw_emu")) GTEST_SKIP() << "libraw-bin is not installed";
  TempDir root;
  fs::create_directories(root / "app/plugin/raw_plugin");
  // The system's program is linked into a made-up application folder, the one that both callbacks
  // below answer, so it is found as an installed plug-in.
  fs::create_symlink("/usr/bin/dcraw_emu", root / "app/plugin/raw_plugin/dcraw_emu");
  PipelineState state({.cache_root = root / "cache",
                       .plugins = {.plugin_roots = [&root] { return std::vector<fs::path>{root / "app"}; },
                                   .program_dir = [&root] { return std::optional<fs::path>(root / "app"); },
                                   .temp_root = root.path()},
                       .probes_from = PluginProbesFrom::Host});
  // Both roads are brought to the same form, a path in and success out, so one table can drive
  // them. The display road runs without background refinement, so the count covers the whole
  // request.
  const auto thumbnail = [&](const fs::path& raw) { return make_thumbnail(state, raw, 400).ok(); };
  const auto display = [&](const fs::path& raw) {
    return prepare_display(state, raw, 2048, {.quick = true, .refine_in_background = false}).ok();
  };
  const struct {
    const char* fixture;
    const char* road;
    std::function<bool(const fs::path&)> ask;
  } cases[] = {
      {"raw/plain.dng", "thumbnail", thumbnail},
      {"raw/exposure.dng", "thumbnail", thumbnail},  // the baseline exposure is read too
      {"raw/plain.dng", "display", display},
  };
  // A new name for every case: plain.dng is used twice, and the second use must not profit from
  // what was cached for the first.
  int copy = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + ", " + c.road);
    const fs::path raw = root / ("shot" + std::to_string(copy++) + ".dng");
    fs::copy_file(fixture(c.fixture), raw);
    {
      // Counting starts after the copy was made, so the copy's own opening is left out. The block
      // ends this counter before the second one starts from zero.
      const testing::FileAccessCounter counter(raw);
      ASSERT_TRUE(c.ask(raw));
      EXPECT_EQ(counter.counted().opens, 1u);
    }
    const testing::FileAccessCounter counter(raw);
    ASSERT_TRUE(c.ask(raw));
    EXPECT_EQ(counter.counted().opens, 0u) << "answered from the cache";
  }
}

}  // namespace
}  // namespace tovrel
