#include "core/plugins/raw_decoder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <thread>

#include "core/cache/picture.h"
#include "core/image/baseline_exposure.h"
#include "core/image/plugin_message.h"
#include "core/plugins/plugin_output.h"
#include "plugin_test_support.h"

namespace tovrel {
namespace {

using testing::fake_plugin;
using testing::logged_lines;
using testing::PluginDecodes;
using testing::ScopedEnv;

class RawDecodes : public PluginDecodes {
 protected:
  fs::path runs_log() const { return tmp_ / "runs.log"; }
  // Equals the number of plug-in starts only with count-runs, which adds one line for each;
  // log-args writes a line for every argument.
  std::size_t runs() const { return logged_lines(runs_log()).size(); }
  // One request's decode, with its own Picture.
  DecodeResult decode(const fs::path& file, HalfSize half_size) {
    // A new Picture for each call keeps results from being carried over in it, so a repeated
    // answer must come from the shared context.
    Picture picture = Picture::at(file);
    return decode_raw_with_plugin(context(), picture, half_size);
  }
  bool has_dims_record(const fs::path& file) const {
    // A file that does not exist has no key; the "-" then makes a name under which no record is
    // expected.
    return fs::exists(tmp_ / "cache/meta" / fmt::format("dims_{}.json", Picture::at(file).file_key().value_or("-")));
  }
};

// The real plug-in renders the fixture's four quadrants (red green / blue grey) in sRGB; half size
// halves both sides.
TEST_F(RawDecodes, TheRealPluginRendersFullAndHalfSize) {
  if (!have("/usr/bin/dcraw_emu")) GTEST_SKIP() << "libraw-bin is not installed";
  install_raw_plugin("/usr/bin/dcraw_emu");
  // Two copies are needed because the memo answers a half-size request with the full image of the
  // same file, and the half-size run would then never happen.
  const fs::path full_file = copy_fixture("raw/plain.dng", "full.dng");
  const fs::path half_file = copy_fixture("raw/plain.dng", "half.dng");

  const DecodeResult full = decode(full_file, HalfSize::No);
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ((*full)->width(), 128u);
  EXPECT_EQ((*full)->height(), 96u);
  ASSERT_EQ((*full)->layout(), PixelLayout::Rgb8);
  // Each quadrant is 64 × 48, so column 20 with rows 20 and 76 lies well inside the two left ones.
  // The factor 3 is the bytes per Rgb8 pixel, and the margin of 100 allows for colour conversion.
  const std::uint8_t* red = (*full)->row(20) + 3 * 20;
  const std::uint8_t* blue = (*full)->row(76) + 3 * 20;
  EXPECT_GT(red[0], red[1] + 100) << "red quadrant at the top left";
  EXPECT_GT(blue[2], blue[0] + 100) << "blue quadrant at the bottom left";
  EXPECT_TRUE(has_dims_record(full_file));

  const DecodeResult half = decode(half_file, HalfSize::Yes);
  ASSERT_TRUE(half) << half.error();
  EXPECT_EQ((*half)->width(), 64u);
  EXPECT_EQ((*half)->height(), 48u);
  EXPECT_FALSE(has_dims_record(half_file)) << "a half-size rendering records no size";
  EXPECT_EQ(temporary_files_left(), std::vector<std::string>{});
}

TEST_F(RawDecodes, TheMemoAnswersTheUnchangedFileInTheSameBrightnessMode) {
  if (!have("/usr/bin/dcraw_emu")) GTEST_SKIP() << "libraw-bin is not installed";
  install_raw_plugin(fake_plugin("count-runs"));
  const ScopedEnv log("FAKE_PLUGIN_LOG", runs_log().string());
  const fs::path raw = copy_fixture("raw/plain.dng", "shot.dng");

  const DecodeResult first = decode(raw, HalfSize::No);
  ASSERT_TRUE(first) << first.error();
  // Compares addresses, so a hit must return the very same image and not an equal one. first keeps
  // its image alive, so the address cannot be reused by a later decode.
  EXPECT_EQ(decode(raw, HalfSize::No)->get(), first->get());
  EXPECT_EQ(decode(raw, HalfSize::Yes)->get(), first->get()) << "half size gets the full";
  EXPECT_EQ(runs(), 1u);

  image_.BRIGHT_NATIVE = true;
  const DecodeResult native = decode(raw, HalfSize::No);
  ASSERT_TRUE(native) << native.error();
  EXPECT_NE(native->get(), first->get());
  EXPECT_EQ(runs(), 2u);

  // Only the time changes, not the contents, which shows that the memo depends on the modification
  // time. Five seconds is more than a file system with coarse timestamps would round away.
  fs::last_write_time(raw, fs::last_write_time(raw) + std::chrono::seconds(5));
  ASSERT_TRUE(decode(raw, HalfSize::No));
  EXPECT_EQ(runs(), 3u) << "a touched file misses the memo";
}

TEST_F(RawDecodes, TwoFullDecodesOfOneFileStartedTogetherRunThePluginOnce) {
  if (!have("/usr/bin/dcraw_emu")) GTEST_SKIP() << "libraw-bin is not installed";
  install_raw_plugin(fake_plugin("count-runs"));
  const ScopedEnv log("FAKE_PLUGIN_LOG", runs_log().string());
  const fs::path raw = copy_fixture("raw/plain.dng", "shot.dng");
  SharedImage answers[2];
  // Whether the second request waits for the first or arrives after it, one run must serve both. A
  // failure becomes nullptr, and since two null pointers are equal, the test rules out null before
  // comparing. The join comes first because the other thread writes answers[1].
  std::thread other([&] { answers[1] = decode(raw, HalfSize::No).value_or(nullptr); });
  answers[0] = decode(raw, HalfSize::No).value_or(nullptr);
  other.join();
  ASSERT_NE(answers[0], nullptr);
  EXPECT_EQ(answers[0], answers[1]);
  EXPECT_EQ(runs(), 1u);
}

// What the plug-in is handed: the fixed options, the output in the cache root, the brightness
// multiplier, and the input as an absolute path, or a copy under a plain name when the path is
// not plain ASCII. log-args exits 0 without writing the output, as dcraw_emu does after a failure.
TEST_F(RawDecodes, ThePluginGetsAbsolutePathsAndCopiesOfAwkwardNames) {
  install_raw_plugin(fake_plugin("log-args"));
  const ScopedEnv log("FAKE_PLUGIN_LOG", runs_log().string());
  const fs::path root = tmp_ / "cache";
  struct Case {
    fs::path file;
    std::optional<std::string> brightness;
    std::string copy_extension;  // empty: passed as it is
  };
  // The baseline exposure of 0.5 gives 2^0.5 = 1.4142. The extension of a copied file is kept but
  // lower-cased, NEF to nef, and a name without one gets raw.
  const std::vector<Case> cases = {
      {copy_fixture("raw/exposure.dng", "-x.dng"), "1.4142", ""},
      {copy_fixture("raw/plain.dng", "照片/shot.NEF"), std::nullopt, "nef"},
      {copy_fixture("raw/plain.dng", "照片/noextension"), std::nullopt, "raw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string());
    // The log has to start empty for each case, as it is compared as a whole.
    fs::remove(runs_log());
    // Asking for a number uses it up, so the decode takes the following one. Output and input copy
    // share that number, which makes the tag below predictable. A decode that drew another number
    // first would break the comparison.
    const std::uint64_t n = plugins_.host.next_temp_number() + 1;
    const DecodeResult result = decode(c.file, HalfSize::No);
    ASSERT_FALSE(result);
    // The plug-in's own message reports its working folder, which must be the cache root. It is
    // compared in canonical form because a process sees its folder with symbolic links resolved.
    EXPECT_EQ(result.error(), "RAW 解码失败: working folder " + fs::canonical(root).string());
    const std::string tag = fmt::format("{}_{}", ::getpid(), n);
    std::vector<std::string> expected = {"<-q>", "<3>", "<-w>", "<-W>", "<-o>", "<1>", "<-T>", "<-Z>",
                                         fmt::format("<{}/raw_out_{}.tiff>", root.string(), tag)};
    if (c.brightness) {
      expected.push_back("<-b>");
      expected.push_back("<" + *c.brightness + ">");
    }
    expected.push_back(c.copy_extension.empty() ? "<" + c.file.string() + ">"
                                                : fmt::format("<{}/raw_in_{}.{}>", root.string(), tag, c.copy_extension));
    EXPECT_EQ(logged_lines(runs_log()), expected);
    EXPECT_EQ(temporary_files_left(), std::vector<std::string>{});
  }
  // Made absolute, a relative name that begins with a dash can no longer be taken for an option.
  EXPECT_EQ(plugin_path_argument("-x.dng"), (fs::current_path() / "-x.dng").string());
}

TEST_F(RawDecodes, FailuresLeaveNoFileNoMemoAndNoSizeRecord) {
  const fs::path raw = copy_fixture("raw/plain.dng", "shot.dng");
  struct Case {
    std::optional<const char*> plugin;  // none: no plug-in installed
    fs::path file;
    std::string error;
  };
  // The order matters: the first case needs a context with no plug-in installed, and the later
  // ones install theirs over it. For gone.dng the message is about the file and not from the
  // plug-in, so the file is looked up before any output of the plug-in counts.
  const std::vector<Case> cases = {
      {std::nullopt, raw, std::string(RAW_PLUGIN_MISSING_TEXT)},
      {"fail-loudly", raw, "RAW 解码失败: cannot decode: unsupported file"},
      {"quiet-complaint", raw, "RAW 解码失败: warning: nothing written"},
      {"fail-loudly", tmp_ / "gone.dng", "无法读取文件信息: No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    if (c.plugin) install_raw_plugin(fake_plugin(*c.plugin));
    const DecodeResult result = decode(c.file, HalfSize::No);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(temporary_files_left(), std::vector<std::string>{});
    EXPECT_FALSE(image_.LAST_DECODE.copy().has_value());
    EXPECT_FALSE(has_dims_record(c.file));
  }
  // Every slot was given back: four more decodes do not block.
  for (int i = 0; i < 4; ++i) plugins_.host.acquire_convert_slot();
}

TEST(RawPluginArguments, BrightnessFromTheBaselineExposure) {
  const double inf = std::numeric_limits<double>::infinity();
  // The multiplier is 2^exposure with four decimals, the exposure being held to ±6: -10 gives 2^-6
  // = 0.0156 and 10 gives 2^6 = 64. Zero needs no argument, as it would multiply by 1. Infinity
  // and NaN are treated as absent, not clamped.
  const std::vector<std::pair<std::optional<double>, std::optional<std::string>>> cases = {
      {0.5, "1.4142"}, {-10.0, "0.0156"}, {10.0, "64.0000"}, {-1.0, "0.5000"},
      {0.0, std::nullopt}, {std::nullopt, std::nullopt}, {inf, std::nullopt}, {std::nan(""), std::nullopt},
  };
  for (const auto& [exposure, argument] : cases) EXPECT_EQ(brightness_argument(exposure), argument);
  // The output path must directly follow -Z and the input must come last; the optional -h and -b
  // go between them.
  EXPECT_EQ(raw_plugin_arguments("/c/out.tiff", HalfSize::Yes, "2.0000", "/p/a.dng"),
            (std::vector<std::string>{"-q", "3", "-w", "-W", "-o", "1", "-T", "-Z", "/c/out.tiff", "-h", "-b",
                                      "2.0000", "/p/a.dng"}));
  EXPECT_EQ(raw_plugin_arguments("/c/out.tiff", HalfSize::No, std::nullopt, "/p/a.dng"),
            (std::vector<std::string>{"-q", "3", "-w", "-W", "-o", "1", "-T", "-Z", "/c/out.tiff", "/p/a.dng"}));
}

TEST(BaselineExposure, IsReadFromTheDngsPrimaryImage) {
  EXPECT_EQ(read_baseline_exposure(testing::fixture_path("raw/exposure.dng")), 0.5);
  EXPECT_EQ(read_baseline_exposure(testing::fixture_path("raw/plain.dng")), std::nullopt);
  // An unreadable file looks the same as one without the tag, so a decode goes on without a
  // brightness argument.
  EXPECT_EQ(read_baseline_exposure("/no/such/file.dng"), std::nullopt);
}

// Needed because the string constructor that repeats can only repeat a single byte, and 字 takes
// three in UTF-8.
std::string repeated(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(PluginOutput, TheFirstLineOfTheComplaint) {
  // The limit is 300 bytes, so 300 letters pass whole. In the long line, "a" and 99 characters
  // make 1 + 3 × 99 = 298 bytes; the next character would end at 301, so the cut moves back to 298
  // and the ellipsis is added. A byte that is not UTF-8 becomes U+FFFD, and blank output gives a
  // fixed text.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  first\r\nsecond\n", "first"}, {"\n\n only \n", "only"}, {"", "未知错误"}, {" \r\n\t", "未知错误"},
      {"bad \xff byte\n", "bad \xef\xbf\xbd byte"},
      // A long line is cut where a character begins.
      {"a" + repeated("字", 1000) + "\nnext", "a" + repeated("字", 99) + "…"},
      {std::string(300, 'x'), std::string(300, 'x')},
  };
  for (const auto& [stderr_bytes, line] : cases) EXPECT_EQ(first_error_line(stderr_bytes), line);
}

}  // namespace
}  // namespace tovrel
