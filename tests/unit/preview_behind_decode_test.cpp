#include "core/display/preview_behind_decode.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/call_off.h"
#include "core/display/display.h"
#include "core/display/pipeline_state.h"
#include "core/image/image_loader.h"
#include "core/pixels/resample.h"
#include "fixture_support.h"
#include "jpeg_test_support.h"
#include "test_support.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The preview as the road that decodes the whole picture first makes it: decode (profile applied),
// resize to fit, encode.
Result<EncodedDisplayFile> whole_road(const fs::path& file, std::uint32_t wanted, std::uint32_t long_side) {
  TOVREL_TRY(ByteSource source, ByteSource::open_file(file));
  TOVREL_TRY(const SharedImage decoded, decode_raster_image(source, file, wanted));
  const PixelSize fitted = fit_within(decoded->width(), decoded->height(), long_side, long_side);
  TOVREL_TRY(const DecodedImage resized, resample(*decoded, fitted.width, fitted.height, ResampleFilter::Triangle));
  return encode_display_file(resized, PREVIEW_JPEG_QUALITY);
}

Result<EncodedDisplayFile> behind_decode(const fs::path& file, std::uint32_t wanted, std::uint32_t long_side) {
  TOVREL_TRY(ByteSource source, ByteSource::open_file(file));
  return encode_preview_behind_decode(source, file, wanted, long_side, PREVIEW_JPEG_QUALITY);
}

// The file made behind the decode is the file the whole road makes, byte for byte, and a decode
// that fails, before its first row or after many, fails with the same text.
TEST(PreviewBehindDecode, GivesTheBytesAndTheErrorsOfTheWholeRoad) {
  // A 24 MP picture cut off after half its data: hundreds of rows come before the decode fails, and
  // the helper may be reading them when it does.
  TempDir dir;
  const std::string large = testing::read_text(testing::fixture_path("large.jpg"));
  testing::write_text(dir / "cut.jpg", large.substr(0, large.size() / 2));
  const struct {
    const char* fixture;
    std::uint32_t wanted, long_side;
  } cases[] = {
      {"large.jpg", 1920, 2048},            // 24 MP reduced to 1/2 in the DCT, then to 2048
      {"odd.jpg", 187, 200},                // odd sides, reduced to 1/2
      {"odd.jpg", 601, 600},                // not reduced, resized by a pixel
      {"card-p3.jpg", 187, 200},            // an RGB profile converted row by row
      {"card-adobe.jpg", 300, 320},
      {"card-gray22.jpg", 30, 32},          // gray with a gray profile
      {"card-cmyk.jpg", 187, 200},          // CMYK, converted at the end of its decode
      {"known-progressive.jpg", 2, 2},      // every scan read before the first row comes
      {"jpeg-sampling-410.jpg", 30, 32},
      {"jpeg-sampling-mixed.jpg", 30, 32},
      {"truncated.jpg", 187, 200},          // fails after rows have come
      {"cut.jpg", 1920, 2048},
      {"corrupt.jpg", 187, 200},
      {"jpeg-bad-huffman.jpg", 30, 32},
      {"corrupt-header.jpg", 30, 32},       // fails before the first row
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const fs::path file = c.fixture == std::string("cut.jpg") ? dir / c.fixture : testing::fixture_path(c.fixture);
    const Result<EncodedDisplayFile> expected = whole_road(file, c.wanted, c.long_side);
    const Result<EncodedDisplayFile> made = behind_decode(file, c.wanted, c.long_side);
    ASSERT_EQ(made.ok(), expected.ok()) << (made ? expected.error() : made.error());
    if (!expected) {
      EXPECT_EQ(made.error(), expected.error());
      continue;
    }
    EXPECT_EQ(made->extension, ".jpg");
    EXPECT_TRUE(made->bytes == expected->bytes) << made->bytes.size() << " bytes where " << expected->bytes.size();
  }
}

// Through the display request: the preview of a JPEG is the whole road's file, one that needs turning
// takes the whole road, and a decode that fails midway leaves no file in the cache.
TEST(PreviewBehindDecode, TheDisplayRequestWritesItsFileOrNone) {
  TempDir dir;
  const auto state = std::make_shared<PipelineState>(PipelineSetup{.cache_root = dir / "cache"});
  const struct {
    const char* fixture;
    std::uint32_t max_long;
    bool made;
  } cases[] = {{"large.jpg", 2048, true}, {"display-o6.jpg", 256, true}, {"truncated.jpg", 256, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const fs::path file = dir / c.fixture;
    fs::copy_file(testing::fixture_path(c.fixture), file);
    const Result<DisplayImage> answer = prepare_display(*state, file, c.max_long, {});
    const Result<EncodedDisplayFile> expected = whole_road(file, c.max_long * 15 / 16, c.max_long);
    if (!c.made) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), expected.error());
      continue;
    }
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_TRUE(expected) << expected.error();
    const std::string written = testing::read_text(answer->file);
    EXPECT_TRUE(written == std::string(expected->bytes.begin(), expected->bytes.end()));
  }
  // The two pictures made are all the preview folder holds: no half-written file of the third.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir / "cache" / "preview")) ++files;
  EXPECT_EQ(files, 2u);
}

// A display request called off midway (the user stepped on) stops its decode between rows, fails
// with that, and leaves no file; asked again, the picture is made as ever.
TEST(PreviewBehindDecode, ARequestCalledOffStopsItsDecodeAndLeavesNoFile) {
  TempDir dir;
  const auto state = std::make_shared<PipelineState>(PipelineSetup{.cache_root = dir / "cache"});
  const fs::path file = dir / "large.jpg";
  fs::copy_file(testing::fixture_path("large.jpg"), file);
  int asked = 0;
  {
    const CallOffScope scope([&] { return ++asked > 3; });
    const Result<DisplayImage> answer = prepare_display(*state, file, 2048, {});
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().find(CALLED_OFF_TEXT), std::string::npos) << answer.error();
  }
  EXPECT_EQ(asked, 4) << "the decode went on after it was called off";
  EXPECT_TRUE(!fs::exists(dir / "cache" / "preview") || fs::is_empty(dir / "cache" / "preview"));
  const Result<DisplayImage> again = prepare_display(*state, file, 2048, {});
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(fs::exists(again->file));
}

// A reader of every display file the state streams, from the moment its writing begins, as the
// web view reads it: each file's picture, its path, and the bytes read until the end or the error.
class StreamReaders {
 public:
  struct Read {
    std::string picture, file, bytes;
    std::optional<std::string> error;
  };

  explicit StreamReaders(DisplayStreams& streams) : streams_(streams) {
    streams.on_open([this, &streams](const std::string& picture, const std::string& file) {
      const std::shared_ptr<GrowingBytes> bytes = streams.find(file);
      const std::scoped_lock held(lock_);
      reads_.push_back(Read{picture, file, {}, {}});
      threads_.emplace_back([this, bytes, index = reads_.size() - 1] { read_all(*bytes, index); });
    });
  }
  ~StreamReaders() { finish(); }

  std::vector<Read> finish() {
    streams_.on_open({});
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    return reads_;
  }

 private:
  void read_all(GrowingBytes& bytes, std::size_t index) {
    std::string got;
    std::vector<std::uint8_t> piece(8192);
    for (;;) {
      const Result<std::size_t> n = bytes.read_at(got.size(), piece, nullptr);
      const std::scoped_lock held(lock_);
      if (!n) {
        reads_[index].error = n.error();
        return;
      }
      if (*n == 0) break;
      got.append(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(*n));
    }
    const std::scoped_lock held(lock_);
    reads_[index].bytes = std::move(got);
  }

  DisplayStreams& streams_;
  std::mutex lock_;
  std::vector<Read> reads_;
  std::vector<std::thread> threads_;
};

// A preview and a RAW file's quick file made behind their decode are served while they are written:
// a reader that begins as the writing does gets the file's bytes exactly, and the cache serves the
// file once it is there. A decode that fails midway leaves its reader with an error, not a short file.
TEST(PreviewBehindDecode, ItsFileIsReadWhileItIsWritten) {
  TempDir dir;
  const PluginProbes installed{[] { return true; }, [] { return true; }};
  const auto state = std::make_shared<PipelineState>(
      PipelineSetup{.cache_root = dir / "cache", .image = {.plugin_probes = installed}});
  fs::copy_file(testing::fixture_path("large.jpg"), dir / "large.jpg");
  fs::copy_file(testing::fixture_path("truncated.jpg"), dir / "truncated.jpg");
  testing::write_text(dir / "upright.dng",
                      testing::tiff_with_orientation(1) + testing::flat_jpeg(3000, 2000, {90, 140, 200}));
  const struct {
    const char* file;
    std::uint32_t max_long;
    bool made;
  } cases[] = {{"large.jpg", 2048, true}, {"upright.dng", 1024, true}, {"truncated.jpg", 256, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path picture = dir / c.file;
    StreamReaders readers(state->display_streams);
    const Result<DisplayImage> answer = prepare_display(*state, picture, c.max_long, {.quick = true});
    const std::vector<StreamReaders::Read> reads = readers.finish();
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].picture, picture.native());
    EXPECT_EQ(state->display_streams.find(reads[0].file), nullptr) << "still served from its bytes once written";
    if (!c.made) {
      ASSERT_FALSE(answer);
      EXPECT_TRUE(reads[0].error) << "a reader of a failed file got " << reads[0].bytes.size() << " bytes as whole";
      continue;
    }
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(reads[0].file, answer->file);
    ASSERT_FALSE(reads[0].error) << *reads[0].error;
    EXPECT_TRUE(reads[0].bytes == testing::read_text(answer->file)) << reads[0].bytes.size() << " bytes read";
  }
}

}  // namespace
}  // namespace tovrel
