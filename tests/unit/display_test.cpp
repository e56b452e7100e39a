#include "core/display/display.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>
#include <vector>

#include "core/base/text.h"
#include "core/cache/cache_records.h"
#include "core/cache/picture.h"
#include "core/decoders/decoders.h"
#include "core/display/display_background.h"
#include "core/display/display_files.h"
#include "core/display/pipeline_state.h"
#include "core/display/thumbs.h"
#include "core/image/image_loader.h"
#include "core/image/plugin_message.h"
#include "fake_plugins.h"
#include "file_access_counter.h"
#include "fixture_support.h"
#include "plugin_test_support.h"
#include "test_support.h"

// The pictures come from tests/fixtures/make-display-fixtures.sh, which CTest runs before these tests.
namespace tovrel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Counts the opens of one file: a request answered from its records never opens the picture, and a
// decode opens it once.
class OpenCounter {
 public:
  explicit OpenCounter(const fs::path& file) : counter_(file) {}
  int opens() const { return static_cast<int>(counter_.counted().opens); }

 private:
  testing::FileAccessCounter counter_;
};

enum class Kind { Itself, Preview, View };

const char* kind_name(Kind kind) { return kind == Kind::Itself ? "itself" : kind == Kind::Preview ? "preview" : "view"; }

class Display : public ::testing::Test {
 protected:
  // A copy of a fixture in a folder of this test, so records and times are the test's own.
  fs::path picture(const std::string& fixture, const std::string& name = "") {
    const fs::path copy = pictures_ / (name.empty() ? fixture : name);
    fs::create_directories(pictures_);
    fs::copy_file(testing::fixture_path(fixture), copy, fs::copy_options::overwrite_existing);
    return copy;
  }

  Kind kind_of(const fs::path& source, const std::string& file) const {
    if (file == source.native()) return Kind::Itself;
    if (fs::path(file).parent_path() == cache_ / "preview") return Kind::Preview;
    return Kind::View;
  }

  Result<DisplayImage> prepare(const fs::path& file, std::uint32_t max_long) {
    return prepare_display(*state_, file, max_long, {});
  }

  Result<std::string> view_of(const fs::path& file) {
    Picture asked = Picture::at(file);
    return convert_for_view(*state_, asked);
  }

  static bool converted(const fs::path& file) {
    Picture asked = Picture::at(file);
    return needs_conversion(asked);
  }

  std::optional<DisplayRecord> recorded(const fs::path& file, std::uint32_t max_long) const {
    return lookup_display_cache(state_->cache, state_->image, Picture::at(file), max_long);
  }

  TempDir dir_;
  const fs::path cache_ = dir_ / "cache";
  const fs::path pictures_ = dir_ / "pictures";
  // No plug-in probes: neither plug-in is installed.
  const std::shared_ptr<PipelineState> state_ = std::make_shared<PipelineState>(PipelineSetup{.cache_root = cache_});
};

struct Row {
  const char* fixture;
  std::uint32_t max_long;
  Kind kind;
  std::string_view extension;  // of the answered file
  std::uint32_t width, height;  // the answer's: the upright source size
  std::uint32_t file_width, file_height;  // of the answered file itself
};

// A picture that fits is shown as it is, unless the web view cannot show its format (SVG, TIFF and
// JPEG XL are converted) or would show it without its colour profile (that of a WebP, a gray one,
// CMYK); one that does not fit is scaled into a preview, PNG when it has alpha.
const Row ROWS[] = {
    {"display.png", 1024, Kind::Itself, ".png", 640, 480, 640, 480},
    {"display.png", 256, Kind::Preview, ".jpg", 640, 480, 256, 192},
    {"display-alpha.png", 1024, Kind::Itself, ".png", 640, 480, 640, 480},
    {"display-alpha.png", 256, Kind::Preview, ".png", 640, 480, 256, 192},
    {"display-o6.jpg", 1024, Kind::Itself, ".jpg", 480, 640, 640, 480},  // the web view turns it
    {"display-o6.jpg", 256, Kind::Preview, ".jpg", 480, 640, 192, 256},
    {"display.gif", 1024, Kind::Itself, ".gif", 640, 480, 640, 480},
    {"display.gif", 256, Kind::Itself, ".gif", 640, 480, 640, 480},  // animated: always the file
    {"display.svg", 1024, Kind::View, ".png", 640, 480, 640, 480},
    {"display.svg", 256, Kind::Preview, ".png", 640, 480, 256, 192},
    {"display.tif", 1024, Kind::View, ".jpg", 640, 480, 640, 480},
    {"display.tif", 256, Kind::Preview, ".jpg", 640, 480, 256, 192},
    {"display.jxl", 1024, Kind::View, ".jpg", 640, 480, 640, 480},
    {"display.jxl", 256, Kind::Preview, ".jpg", 640, 480, 256, 192},
    {"card-p3.png", 1024, Kind::Itself, ".png", 512, 384, 512, 384},
    {"card-p3.jpg", 1024, Kind::Itself, ".jpg", 512, 384, 512, 384},
    {"card-p3.webp", 1024, Kind::View, ".jpg", 512, 384, 512, 384},
    {"card-srgb.webp", 1024, Kind::Itself, ".webp", 512, 384, 512, 384},
    {"card-gray22.png", 1024, Kind::View, ".jpg", 80, 16, 80, 16},
    {"card-gray22.jpg", 1024, Kind::View, ".jpg", 80, 16, 80, 16},
    {"card-cmyk.jpg", 1024, Kind::View, ".jpg", 512, 384, 512, 384},
    {"known-cmyk.jpg", 1024, Kind::View, ".jpg", 3, 2, 3, 2},
};

TEST_F(Display, EachFormatAndSizeTakesItsRoad) {
  for (const Row& row : ROWS) {
    SCOPED_TRACE(::testing::Message() << row.fixture << " at " << row.max_long);
    const fs::path source = picture(row.fixture);
    const Result<DisplayImage> answer = prepare(source, row.max_long);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(kind_name(kind_of(source, answer->file)), std::string(kind_name(row.kind)));
    EXPECT_EQ(fs::path(answer->file).extension(), row.extension);
    EXPECT_EQ(answer->is_preview, row.kind == Kind::Preview);
    EXPECT_FALSE(answer->quick);
    EXPECT_EQ(answer->width, row.width);
    EXPECT_EQ(answer->height, row.height);
    const Result<ImageHeader> shown = read_image_header(answer->file, FormatBy::SignatureThenExtension);
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ(shown->width, row.file_width);
    EXPECT_EQ(shown->height, row.file_height);

    const std::optional<DisplayRecord> record = recorded(source, row.max_long);
    if (std::string_view(row.fixture) == "display.gif") {
      EXPECT_FALSE(record) << "a GIF is never recorded";
    } else {
      ASSERT_TRUE(record);
      EXPECT_EQ(*record, (DisplayRecord{answer->file, answer->height, answer->is_preview, answer->width}));
    }
  }
}

// The web view turns only JPEGs by their EXIF orientation: a PNG or WebP that needs turning gets a
// view file even when it fits, and 1:1 shows that file too. The pictures are the orientation
// pictures at 16 × 16 pixels a cell (48 × 32 stored); where the red top-left cell lands once upright.
TEST_F(Display, PngAndWebpThatNeedTurningAreShownFromAnUprightFile) {
  const struct {
    std::uint16_t orientation;
    std::uint32_t red_x, red_y;  // in cells
  } turns[] = {{1, 0, 0}, {2, 2, 0}, {3, 2, 1}, {4, 0, 1}, {5, 0, 0}, {6, 1, 0}, {7, 1, 2}, {8, 0, 2}};
  for (const char* format : {"jpg", "png", "webp"}) {
    for (const auto& turn : turns) {
      SCOPED_TRACE(::testing::Message() << format << " orientation " << turn.orientation);
      const std::string name = fmt::format("orientation-{}.{}", turn.orientation, format);
      const fs::path source = picture("orientation-16/" + name, name);
      const bool turned_by_us = std::string_view(format) != "jpg" && turn.orientation != 1;
      EXPECT_EQ(converted(source), turned_by_us);
      const Result<DisplayImage> answer = prepare(source, 1024);
      ASSERT_TRUE(answer) << answer.error();
      const bool swapped = turn.orientation >= 5;
      EXPECT_EQ(answer->width, swapped ? 32u : 48u);
      EXPECT_EQ(answer->height, swapped ? 48u : 32u);
      EXPECT_FALSE(answer->is_preview);
      const Result<std::string> full = view_of(source);
      ASSERT_TRUE(full) << full.error();
      EXPECT_EQ(*full, answer->file);
      if (!turned_by_us) {
        EXPECT_EQ(answer->file, source.native());
        continue;
      }
      EXPECT_EQ(kind_name(kind_of(source, answer->file)), std::string(kind_name(Kind::View)));
      const DecodeResult shown = decode_image(answer->file);
      ASSERT_TRUE(shown) << shown.error();
      ASSERT_EQ((*shown)->width(), answer->width);
      const std::uint32_t x = 16 * turn.red_x + 8, y = 16 * turn.red_y + 8;
      EXPECT_GT(testing::sample_255(**shown, x, y, 0), 230);
      EXPECT_LT(testing::sample_255(**shown, x, y, 1), 25);
      EXPECT_LT(testing::sample_255(**shown, x, y, 2), 25);
    }
  }
}

// A picture with a colour profile keeps its colour in every file made of it: the interior of each
// patch of the card stays within 2 levels of ImageMagick's conversion of the same file to sRGB in a
// preview (half the card's size), in thumbnails at the grid's and the filmstrip's sizes, and in the
// view file of a picture the web view cannot show itself. Those files are JPEGs, whose rounding
// through YCbCr costs about a level of its own (as the card without a profile shows); shown
// unconverted, the P3 red alone would be 18 levels off. CMYK paper keeps the tint its profile gives it.
TEST_F(Display, ProfiledPicturesKeepTheirColourInEveryFileMadeOfThem) {
  const struct {
    const char* fixture;
    const char* reference;  // none: the card's own colours
    bool half_turned = false;
  } cards[] = {
      {"card.png", nullptr},
      {"card-p3.png", "ref-card-p3-png.png"},
      {"card-p3-turned.png", "ref-card-p3-png.png", true},
      {"card-p3.webp", "ref-card-p3-png.png"},
      {"card-p3.jpg", "ref-card-p3-jpg.png"},
      {"card-p3.jxl", "ref-card-p3-png.png"},
      {"card-p3-lossy.jxl", "ref-card-p3-lossy-jxl.png"},
      {"card-p3-16.tif", "ref-card-p3-16-tif.png"},
      {"card-adobe.png", "ref-card-adobe-png.png"},
      {"card-adobe.jpg", "ref-card-adobe-jpg.png"},
      {"card-adobe-16.tif", "ref-card-adobe-16-tif.png"},
      {"card-prophoto-16.tif", "ref-card-prophoto-16-tif.png"},
      {"card-cmyk.jpg", "ref-card-cmyk-jpg.png"},
  };
  constexpr double TOLERANCE = 2;
  for (const auto& card : cards) {
    SCOPED_TRACE(card.fixture);
    const fs::path source = picture(card.fixture);
    SharedImage reference;
    if (card.reference) {
      const DecodeResult decoded = decode_image(testing::fixture_path(card.reference));
      ASSERT_TRUE(decoded) << decoded.error();
      reference = *decoded;
    }
    const auto expect_colours = [&](const char* kind, const DecodedImage& shown) {
      EXPECT_LE(testing::card_delta(shown, reference.get(), card.half_turned), TOLERANCE) << kind;
    };

    const Result<DisplayImage> preview = prepare(source, 256);
    ASSERT_TRUE(preview) << preview.error();
    ASSERT_EQ(kind_name(kind_of(source, preview->file)), std::string(kind_name(Kind::Preview)));
    const DecodeResult preview_pixels = decode_image(preview->file);
    ASSERT_TRUE(preview_pixels) << preview_pixels.error();
    expect_colours("preview", **preview_pixels);

    for (const std::uint32_t size : {DEFAULT_THUMB_SIZE, std::uint32_t{160}}) {
      const Result<ThumbnailBytes> thumbnail = make_thumbnail(*state_, source, size);
      ASSERT_TRUE(thumbnail) << thumbnail.error();
      ByteSource bytes = ByteSource::from_memory(*thumbnail);
      const Result<DecodedImage> thumbnail_pixels = JPEG_DECODER.decode(bytes, FULL_SIZE);
      ASSERT_TRUE(thumbnail_pixels) << thumbnail_pixels.error();
      expect_colours(size == DEFAULT_THUMB_SIZE ? "thumbnail" : "filmstrip thumbnail", *thumbnail_pixels);
    }

    const Result<std::string> view = view_of(source);
    ASSERT_TRUE(view) << view.error();
    if (!converted(source)) continue;  // the web view shows the picture itself, colour-managed
    const DecodeResult view_pixels = decode_image(*view);
    ASSERT_TRUE(view_pixels) << view_pixels.error();
    ASSERT_EQ(view_pixels->get()->width(), 512u);
    expect_colours("view file", **view_pixels);
  }
}

TEST_F(Display, ARecordAnswersWithoutOpeningThePictureUntilThePictureChanges) {
  for (const char* fixture : {"display.png", "display.tif"}) {
    SCOPED_TRACE(fixture);
    const fs::path source = picture(fixture);
    const Result<DisplayImage> first = prepare(source, 1024);
    ASSERT_TRUE(first) << first.error();

    OpenCounter counter(source);
    const Result<DisplayImage> again = prepare(source, 1024);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(counter.opens(), 0);

    // Saved again: a new last-write time is a new identity, so nothing recorded for the old one counts.
    const timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    const Result<DisplayImage> changed = prepare(source, 1024);
    ASSERT_TRUE(changed);
    EXPECT_GT(counter.opens(), 0);
    EXPECT_EQ(changed->width, first->width);
    if (kind_of(source, first->file) == Kind::View) {
      EXPECT_NE(changed->file, first->file);
    }
  }
}

TEST_F(Display, ARecordWhoseFileIsGoneIsMadeAgain) {
  const fs::path source = picture("display.tif");
  const Result<DisplayImage> first = prepare(source, 256);
  ASSERT_TRUE(first);
  fs::remove(first->file);
  const Result<DisplayImage> again = prepare(source, 256);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  EXPECT_TRUE(fs::is_regular_file(again->file));
}

// Requests of one picture at one size wait for each other, and the later ones answer from the first
// one's record: the picture is decoded once, however many ask.
TEST_F(Display, SimultaneousRequestsDecodeOnce) {
  for (const auto& [fixture, max_long] : {std::pair{"display.svg", 1024u}, std::pair{"display.tif", 256u}}) {
    SCOPED_TRACE(fixture);
    const fs::path source = picture(fixture);
    OpenCounter counter(source);
    constexpr int THREADS = 4;
    std::latch start(THREADS);
    std::vector<Result<DisplayImage>> answers(THREADS, Result<DisplayImage>(fail("not run")));
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        answers[i] = prepare(source, max_long);
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (const auto& answer : answers) {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(*answer, *answers[0]);
    }
    EXPECT_EQ(counter.opens(), 1);
  }
}

// A GIF whose screen the web view could not hold (it keeps the whole screen for every frame) is
// shown as a still of its first image, no larger than the limit allows and recorded like any
// preview, and has no full-resolution view; up to the limit a GIF is the file itself.
TEST_F(Display, AGifScreenTooLargeForTheWebViewBecomesAStill) {
  fs::create_directories(pictures_);
  const struct {
    std::uint16_t width, height;
    std::uint32_t max_long;
    bool still;
    std::uint32_t file_long;  // of the answered file
  } cases[] = {
      {16384, 16384, 2048, true, 2048},
      {4097, 4096, 8192, true, 4096},
      {4096, 4096, 2048, false, 4096},
      {65535, 256, 2048, false, 65535},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
    const fs::path gif = pictures_ / fmt::format("screen-{}x{}.gif", c.width, c.height);
    testing::write_text(gif, testing::gif_with_screen(c.width, c.height));
    const Result<DisplayImage> answer = prepare(gif, c.max_long);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->is_preview, c.still);
    EXPECT_EQ(answer->width, c.width);
    EXPECT_EQ(answer->height, c.height);
    const Result<ImageHeader> shown = read_image_header(answer->file, FormatBy::SignatureThenExtension);
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ(std::max(shown->width, shown->height), c.file_long);
    EXPECT_EQ(recorded(gif, c.max_long).has_value(), c.still);
    const Result<std::string> full = view_of(gif);
    if (c.still) {
      ASSERT_FALSE(full);
      EXPECT_EQ(full.error().rfind("打开图片失败: image too large: a GIF screen of", 0), 0u) << full.error();
    } else {
      EXPECT_EQ(full.value_or(""), gif.native());
    }
  }
}

TEST_F(Display, FailuresAnswerTheUsersTexts) {
  testing::write_text(pictures_ / "broken.gif", "no picture");
  testing::write_text(pictures_ / "broken.png", "no picture");
  testing::write_text(pictures_ / "shot.cr2", "RAW bytes");
  testing::write_text(pictures_ / "phone.heic", "HEIC bytes");
  const fs::path truncated_jxl = picture("truncated.jxl");

  const struct {
    fs::path file;
    std::string expected_prefix;
  } cases[] = {
      {pictures_ / "broken.gif", "打开图片失败: "},
      {pictures_ / "broken.png", "打开图片失败: "},
      {pictures_ / "missing.png", "打开图片失败: "},
      {truncated_jxl, "JXL 解码失败: "},
      {pictures_ / "shot.cr2", std::string(RAW_PLUGIN_MISSING_TEXT)},
      {pictures_ / "phone.heic", std::string(FFMPEG_PLUGIN_MISSING_TEXT)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.filename().native());
    const Result<DisplayImage> answer =
        prepare_display(*state_, c.file, 2048, {.quick = true, .refine_in_background = true});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().substr(0, c.expected_prefix.size()), c.expected_prefix);
  }
  EXPECT_EQ(view_of(pictures_ / "phone.heic").error(), FFMPEG_PLUGIN_MISSING_TEXT);
  EXPECT_EQ(view_of(pictures_ / "shot.cr2").error(), RAW_PLUGIN_MISSING_TEXT);
  EXPECT_FALSE(state_->DISPLAY_BUSY.load());
  EXPECT_FALSE(state_->DECODE_BUSY.load());
}

TEST_F(Display, NeedsConversionWhereTheWebViewCannotShowTheFile) {
  for (const char* name : {"a.svg", "a.SVGZ", "a.heic", "a.avif", "a.cr2", "a.dng", "a.tif", "a.TIFF", "a.jxl"}) {
    EXPECT_TRUE(converted(name)) << name;
  }
  for (const char* name : {"a.jpg", "a.png", "a.gif", "a.webp", "a.bmp", "a.ico", "a.jxl.txt", "jxl"}) {
    EXPECT_FALSE(converted(name)) << name;
  }
}

TEST_F(Display, ViewFilesKeepTheFileNameAndTheirKey) {
  const fs::path jpeg = picture("display-o6.jpg");
  ASSERT_TRUE(view_of(jpeg));
  EXPECT_EQ(*view_of(jpeg), jpeg.native()) << "shown as it is";

  // Two pictures that differ only after the first dot keep apart.
  const Result<std::string> first = view_of(picture("display.tif", "a.b.tif"));
  const Result<std::string> second = view_of(picture("display.tif", "a.c.tif"));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(fs::path(*first).parent_path(), cache_);
  EXPECT_EQ(fs::path(*first).filename().native().substr(0, 4), "a.b_");
  EXPECT_EQ(fs::path(*second).filename().native().substr(0, 4), "a.c_");
  EXPECT_TRUE(fs::path(*first).filename().native().ends_with("_view.jpg"));

  // A name near the file-name limit still makes a view file: the stem is shortened, never the key,
  // and never in the middle of a character.
  const std::string long_stem = [] {
    std::string stem;
    while (stem.size() < 249) stem += "岚";
    return stem;
  }();
  const Result<std::string> long_view = view_of(picture("display.tif", long_stem + ".tif"));
  ASSERT_TRUE(long_view) << long_view.error();
  const std::string name = fs::path(*long_view).filename().native();
  EXPECT_LE(name.size(), 255u);
  EXPECT_TRUE(is_valid_utf8(name));
  EXPECT_EQ(name.substr(0, 30), long_stem.substr(0, 30));
  EXPECT_TRUE(name.ends_with("_view.jpg"));
  EXPECT_EQ(*view_of(pictures_ / (long_stem + ".tif")), *long_view) << "found again";

  // Nothing is left under a temporary name.
  for (const auto& entry : fs::recursive_directory_iterator(cache_)) {
    EXPECT_EQ(entry.path().filename().native().find(".tmp"), std::string::npos) << entry.path();
  }
}

// A rename that fails while nothing stands under the target's name is a failed write, not a
// preview: here a folder blocks the name.
TEST_F(Display, APreviewWhoseRenameFailsAnswersTheWriteError) {
  const fs::path source = picture("display.png");
  const Picture asked = Picture::at(source);
  const Result<FileIdentity> identity = asked.identity();
  ASSERT_TRUE(identity);
  const std::uint64_t key = preview_cache_key(state_->image, asked, *identity, 256);
  const fs::path blocked = cache_ / "preview" / fmt::format("prev_{:016x}.jpg", key);
  fs::create_directories(blocked / "inside");

  const Result<DisplayImage> answer = prepare(source, 256);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().substr(0, std::string("写入预览缓存失败: ").size()), "写入预览缓存失败: ");
  EXPECT_FALSE(recorded(source, 256));
  for (const auto& entry : fs::directory_iterator(cache_ / "preview")) {
    EXPECT_EQ(entry.path(), blocked) << "the temporary file is removed";
  }
}

TEST_F(Display, TheRefinementThreadRecordsTheFullDisplayFile) {
  const fs::path source = picture("display.svg");
  spawn_display_refine(*state_, source, 1024);
  // The thread holds the busy flag for its whole run; it ends by itself.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (state_->DISPLAY_BUSY.load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(state_->DISPLAY_BUSY.load());
  const std::optional<DisplayRecord> record = recorded(source, 1024);
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->is_preview);
  EXPECT_EQ(record->w, 640u);
}

// The caller may let go of the state as soon as the refinement is started: the state's end waits
// for the refinement, which finishes its work.
TEST_F(Display, TheRefinementEndsBeforeItsStateDoes) {
  const fs::path source = picture("display.svg");
  auto state = std::make_shared<PipelineState>(PipelineSetup{.cache_root = cache_});
  spawn_display_refine(*state, source, 1024);
  state.reset();
  EXPECT_TRUE(recorded(source, 1024)) << "the refinement finished its work on the state it was given";
}

TEST_F(Display, ABusyFlagIsClaimedByOneHolderAtATime) {
  std::atomic<bool> flag{false};
  {
    std::optional<BusyMark> first = BusyMark::claim(flag);
    ASSERT_TRUE(first);
    EXPECT_TRUE(flag.load());
    EXPECT_FALSE(BusyMark::claim(flag));
    EXPECT_TRUE(flag.load()) << "a refused claim leaves the holder's flag set";
  }
  EXPECT_FALSE(flag.load());
  EXPECT_TRUE(BusyMark::claim(flag));
}

// Background work on a picture is called off once the user is on a third picture: the rendering of
// the picture left ends with its plug-in run and frees the busy flag for the next picture's own; one
// made for the picture after the one on screen (a prewarm's) runs on as the user steps onto it.
TEST_F(Display, BackgroundRenderingsOfAPictureLeftAreCalledOff) {
  const fs::path app = dir_ / "app";
  fs::create_directories(app / "plugin/raw_plugin");
  fs::create_symlink(testing::fake_plugin("hang-and-log"), app / "plugin/raw_plugin/dcraw_emu");
  const fs::path runs = dir_ / "runs.log";
  const testing::ScopedEnv log("FAKE_PLUGIN_LOG", runs.string());
  const auto state = std::make_shared<PipelineState>(
      PipelineSetup{.cache_root = dir_ / "raw-cache",
                    .plugins = {.plugin_roots = [app] { return std::vector<fs::path>{app}; }},
                    .probes_from = PluginProbesFrom::Host});
  const fs::path a = picture("raw/plain.dng", "a.dng");
  const fs::path b = picture("raw/plain.dng", "b.dng");
  const auto started = [&](std::size_t count) {
    for (int waited_ms = 0; waited_ms < 5000; waited_ms += 10) {
      if (testing::logged_lines(runs).size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  const auto ends = [&] {
    for (int waited_ms = 0; waited_ms < 5000 && state->DISPLAY_BUSY.load(); waited_ms += 10) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !state->DISPLAY_BUSY.load();
  };

  state->on_screen.show(a.native());
  spawn_display_refine(*state, a, 1024);
  ASSERT_TRUE(started(1));
  state->on_screen.show(b.native());
  EXPECT_TRUE(ends()) << "the plug-in hangs for 1000 s unless the rendering is called off";
  EXPECT_TRUE(testing::ends_soon(std::stoi(testing::logged_lines(runs)[0])));

  state->on_screen.show(a.native());
  spawn_display_refine(*state, b, 1024);
  ASSERT_TRUE(started(2));
  state->on_screen.show(b.native());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(state->DISPLAY_BUSY.load()) << "made for the picture the user stepped onto";
  state->on_screen.show((pictures_ / "c.dng").native());
  EXPECT_TRUE(ends());
}

// The delayed full decode, once its time has come: only the newest request decodes, and it leaves the
// picture's size behind.
TEST_F(Display, ADelayedFullDecodeRunsOnlyForTheNewestRequest) {
  const fs::path older = picture("display.tif", "older.tif");
  const fs::path newest = picture("display.svg", "newest.svg");
  const std::string older_key = *Picture::at(older).file_key();
  const std::string newest_key = *Picture::at(newest).file_key();
  state_->LATEST_FULL_DECODE.with([&](std::optional<std::string>& latest) { latest = newest_key; });

  prewarm_decode_job(*state_, older_key, older);
  EXPECT_FALSE(read_dims_cache(state_->cache, state_->image, Picture::at(older))) << "overtaken";
  prewarm_decode_job(*state_, newest_key, newest);
  EXPECT_EQ(read_dims_cache(state_->cache, state_->image, Picture::at(newest)), (SizeRecord{640, 480}));
  EXPECT_FALSE(state_->DECODE_BUSY.load());
}

}  // namespace
}  // namespace tovrel
