/*
 * Tests how cached results are named, stored and found again: keys built from a picture's path,
 * size and last-write time, the JSON records filed under those keys, and the folder that holds
 * them. Fixed keys pin the hash input byte for byte, so a changed key format, which would make
 * existing cache entries unfindable, fails here. The record tests share a fixture that writes a
 * picture, gives the cache a folder of its own and derives record names from the picture's current
 * key. Many tests set file times by hand, and a picture's key follows its time, so the order of
 * writing a file, setting its time and asking for its key matters.
 */
#include "core/cache/cache_keys.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/cache/cache_records.h"
#include "core/cache/cache_root.h"
#include "core/cache/cache_state.h"
#include "core/cache/picture.h"
#include "core/image/image_state.h"
#include "core/image/plugin_message.h"
#include "core/platform/known_folders.h"
#include "core/platform/path_names.h"
#include "test_support.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;

// The shortest bytes a cached display file may hold: a JPEG from its first marker to its last.
const std::string WHOLE_JPEG = std::string("\xFF\xD8\xFF", 3) + "cached" + std::string("\xFF\xD9", 2);
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Leaves the access time alone through UTIME_OMIT. The flags of 0 follow a link to its target.
// Call it after writing the file, since a write sets the time to now again.
void set_modified(const fs::path& file, std::int64_t seconds, long nanoseconds) {
  const timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// Follows links. If the stat fails, the test is marked as failed and the zeroed struct makes the
// result 0.
std::int64_t modified_seconds(const fs::path& file) {
  struct stat info {};
  EXPECT_EQ(::stat(file.c_str(), &info), 0);
  return info.st_mtim.tv_sec;
}

// Sets an environment variable for the lifetime of the object and puts the former state back on
// destruction, even when an ASSERT leaves the test early. Two objects for the same name may
// overlap: they are destroyed in reverse order, so the inner one restores the outer one's value
// first.
class EnvironmentVariable {
 public:
  EnvironmentVariable(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before setenv runs, because the pointer from getenv may no longer be
    // valid once the variable is changed.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvironmentVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Kept as a bare pointer, so the name must outlive the object; the callers here pass string
  // literals.
  const char* name_;
  // Empty means the variable was not set at all, which the destructor restores with unsetenv; a
  // variable set to an empty string is held as an empty string.
  std::optional<std::string> old_;
};

// Expected keys derived outside this code base: the byte feed written out in Python from the rules
// (components without separators, "." after a separator skipped, the folded length count
// c = rotr64(c + len, 2), then size as 8 and nanoseconds as 16 little-endian bytes) and hashed with
// CPython 3.11's siphash13 under PYTHONHASHSEED=0, whose key is all zero: `hash(feed) & (2**64 - 1)`.
TEST(FileCacheKey, MatchesGoldenKeys) {
  // The nanoseconds are a 128-bit count split in two 64-bit halves, so ns_high = 1 with ns_low = 7
  // stands for 2^64 + 7.
  const struct {
    const char* path;
    std::uint64_t size;
    std::uint64_t ns_low, ns_high;
    const char* key;
  } cases[] = {
      {"/home/user/Photos/IMG_1.CR2", 24000000, 1700000000123456789ULL, 0, "517f1796c93510b5"},
      {"/a/b/c.jpg", 5, 0, 0, "26896c6d6cd39cd0"},
      {"/a/./b//c.jpg", 5, 0, 0, "26896c6d6cd39cd0"},  // the same components, the same key
      {"./a/b.jpg", 1, 1, 0, "e7eaf3d24fcb0f18"},        // a leading "." is a component
      {"/照片/猫.jpg", 123456, 1000000000, 0, "d6a8163c310f10c6"},
      {"/x/y.png", 0, 7, 1, "78cab93334869357"},  // the high half of the nanoseconds counts
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_cache_key(c.path, FileIdentity{c.size, c.ns_low, c.ns_high}), c.key) << c.path;
  }
}

// The identity must be that of the file a link points to. The link's own size would be the length
// of its target path, not the 5 bytes written here.
TEST(FileCacheKey, ComesFromTheFilesMetadataFollowingLinks) {
  TempDir tmp;
  const fs::path photo = tmp / "photo.jpg", link = tmp / "link.jpg";
  write_text(photo, "12345");
  set_modified(photo, 1700000000, 123456789);
  fs::create_symlink(photo, link);

  const auto identity = Picture::at(link).identity();
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->size, 5u);
  // 1,700,000,000 s times 10^9 plus 123,456,789 ns. The value fits in 64 bits, so the high half
  // stays 0.
  EXPECT_EQ(identity->modified_ns_low, 1700000000123456789ULL);
  EXPECT_EQ(identity->modified_ns_high, 0u);
  // The identity was read through the link but the key is built with the photo's own path: the two
  // names share an identity, while the path is hashed as well.
  EXPECT_EQ(Picture::at(photo).file_key(), file_cache_key(photo, *identity));

  // Saving the file again gives it a new key, and with it new display keys.
  const auto before = Picture::at(photo).file_key();
  set_modified(photo, 1700000001, 0);
  EXPECT_NE(Picture::at(photo).file_key(), before);

  // Before 1970 the time counts as 0.
  set_modified(photo, -5, 0);
  EXPECT_EQ(Picture::at(photo).identity()->modified_ns_low, 0u);

  // Without metadata there is no identity to hash, so both keys come back empty instead of being
  // built from the path alone.
  EXPECT_FALSE(Picture::at(tmp / "missing.jpg").file_key());
  EXPECT_FALSE(display_cache_key(ImageState(), Picture::at(tmp / "missing.jpg")));
}

// RAW names get "ba" or "bn" after the file key, depending on BRIGHT_NATIVE, so renderings of both
// modes can lie side by side. JPEG and HEIC get no tag even with the flag on, as their rows set it
// to true and expect the bare key.
TEST(DisplayCacheKey, TagsRawFilesWithTheBrightnessMode) {
  TempDir tmp;
  const struct {
    const char* name;
    bool native_brightness;
    const char* tag;
  } cases[] = {{"a.CR2", false, "ba"}, {"a.dng", true, "bn"}, {"a.jpg", true, ""}, {"a.heic", true, ""}};
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    // The file has to exist before its key is taken: the key needs its metadata, and the
    // expectation below dereferences it unchecked.
    write_text(tmp / item.name, "x");
    ImageState image;
    image.BRIGHT_NATIVE = item.native_brightness;
    const Picture picture = Picture::at(tmp / item.name);
    EXPECT_EQ(display_cache_key(image, picture), *picture.file_key() + item.tag);
  }
}

TEST(CacheRoot, UnsetFallsBackToAPrivateGlimraFolderInTheTemporaryFolder) {
  TempDir tmp;
  const EnvironmentVariable tmpdir("TMPDIR", tmp.path().string());
  // Built without a folder, so path() works out the answer from TMPDIR, which must therefore be
  // set first.
  const CacheRoot unset;
  EXPECT_EQ(unset.path(), tmp / "glimra");
  struct stat info {};
  // lstat does not follow links, so a link to a folder would fail the S_ISDIR check here.
  ASSERT_EQ(::lstat((tmp / "glimra").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // Someone else's link in our place: this run gets a fresh private folder instead of following it.
  TempDir other;
  fs::remove(tmp / "glimra");
  fs::create_directory_symlink(other.path(), tmp / "glimra");
  // The same object is asked again and now gives another answer, so path() looks at the disk on
  // the second call too instead of repeating its first result.
  const fs::path root = unset.path();
  EXPECT_NE(root, tmp / "glimra");
  EXPECT_EQ(root.parent_path(), tmp.path());
  EXPECT_TRUE(root.filename().string().starts_with("glimra-"));
  ASSERT_EQ(::lstat(root.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // Nothing was created through the link, so the folder it points to is still empty.
  EXPECT_TRUE(fs::is_empty(other.path()));
}

// A folder that already exists with mode 0777 is kept under its name but narrowed to 0700 when
// path() is called.
TEST(CacheRoot, AChosenRootInTheTemporaryFolderIsMadePrivate) {
  TempDir tmp;
  const EnvironmentVariable tmpdir("TMPDIR", tmp.path().string());
  fs::create_directory(tmp / "tovrel-cache");
  fs::permissions(tmp / "tovrel-cache", fs::perms::all);
  EXPECT_EQ(CacheRoot(tmp / "tovrel-cache").path(), tmp / "tovrel-cache");
  EXPECT_EQ(fs::status(tmp / "tovrel-cache").permissions(), fs::perms::owner_all);

  // Outside the temporary folder the chosen root is used as it is.
  TempDir data;
  // Points TMPDIR away from the folder that holds data, so the chosen root no longer counts as
  // lying in the temporary folder. This object is destroyed before tmpdir, which then restores the
  // value from before the test.
  const EnvironmentVariable elsewhere("TMPDIR", (tmp / "unrelated").string());
  EXPECT_EQ(CacheRoot(data / "tovrel-cache").path(), data / "tovrel-cache");
}

// An absolute second part must not replace the folder. The / operator of std::filesystem::path
// would turn "/cache" and "/etc/passwd" into "/etc/passwd"; join_path gives "/cache/etc/passwd".
// An empty folder adds no leading slash.
TEST(JoinPath, KeepsTheNameInsideTheFolder) {
  EXPECT_EQ(join_path("/cache/meta", "dims_1.json"), fs::path("/cache/meta/dims_1.json"));
  EXPECT_EQ(join_path("/cache/meta/", "dims_1.json"), fs::path("/cache/meta/dims_1.json"));
  EXPECT_EQ(join_path("/cache", "/etc/passwd"), fs::path("/cache/etc/passwd"));
  EXPECT_EQ(join_path("", "a.jpg"), fs::path("a.jpg"));
}

// Names are compared by whole components after "." and ".." are resolved. "/ux/Tovrel" shares the
// letters of "/u" but not the component, "/u/../etc/passwd" becomes "/etc/passwd", and a folder is
// not inside itself, with or without a trailing slash.
TEST(IsInside, JudgesStrictContainmentOnNormalisedNames) {
  const struct {
    const char* path;
    const char* folder;
    bool inside;
  } cases[] = {
      {"/u/1.3.0/Tovrel", "/u", true},
      {"/u/1.3.0/Tovrel", "/u/", true},
      {"/u", "/u", false},
      {"/u/", "/u", false},
      {"/ux/Tovrel", "/u", false},
      {"/u/../etc/passwd", "/u", false},
      {"/a/b/../u/Tovrel", "/a/u", true},
      {"/u/Tovrel", "/a/../u", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_inside(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
}

TEST(TouchFile, SetsOnlyTheLastWriteTimeToNowAndNeverCreates) {
  TempDir tmp;
  const fs::path file = tmp / "thumb";
  write_text(file, "x");
  // Puts the time far in the past, so that the later comparison with 1,700,000,000 can succeed
  // only if touch_file moved it.
  set_modified(file, 1000, 0);
  touch_file(file);
  EXPECT_GT(modified_seconds(file), 1700000000);
  EXPECT_EQ(read_text(file), "x");
  touch_file(tmp / "missing");
  EXPECT_FALSE(fs::exists(tmp / "missing"));
}

TEST(PluginMissingMessage, NamesTheMissingPluginByFileKind) {
  // The exact byte lengths catch an accidental edit of either text, such as a lost space or a
  // changed character.
  EXPECT_EQ(RAW_PLUGIN_MISSING_TEXT.size(), 150u);
  EXPECT_EQ(FFMPEG_PLUGIN_MISSING_TEXT.size(), 82u);
  // Default probes count both plug-ins as missing, as the rows using them show. In the two below,
  // the first function answers for RAW and the second for FFmpeg.
  const PluginProbes none{};
  const PluginProbes raw_only{[] { return true; }, [] { return false; }};
  const PluginProbes ffmpeg_only{[] { return false; }, [] { return true; }};
  const struct {
    const char* file;
    // A reference, so the probe objects above must stay alive as long as the table.
    const PluginProbes& probes;
    std::optional<std::string_view> text;
  } cases[] = {
      {"/p/a.CR3", none, RAW_PLUGIN_MISSING_TEXT},
      {"/p/a.cr3", raw_only, std::nullopt},
      // In FFmpeg's list too, but a RAW file: only the RAW plug-in counts.
      {"/p/a.dng", ffmpeg_only, RAW_PLUGIN_MISSING_TEXT},
      {"/p/a.HEIC", none, FFMPEG_PLUGIN_MISSING_TEXT},
      {"/p/a.avif", raw_only, FFMPEG_PLUGIN_MISSING_TEXT},
      {"/p/a.heif", ffmpeg_only, std::nullopt},
      {"/p/a.jpg", none, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto text = plugin_missing_message(c.file, c.probes);
    // The result is turned into an optional view so that an absent message and a text compare in
    // one step. The view borrows from text, which lives until the end of the loop body.
    EXPECT_EQ(text ? std::optional<std::string_view>(*text) : std::nullopt, c.text) << c.file;
  }
}

// Gives each test a fresh cache folder and a separate folder with one picture, so files counted or
// checked in the cache are never the picture itself.
class CacheRecords : public ::testing::Test {
 protected:
  void SetUp() override { write_text(photo_, "jpeg bytes"); }

  // Takes the key anew on each call, so the name follows the picture's present size and time.
  // After the photo is touched, an earlier record lies under a name this no longer returns. The
  // photo must exist, as the key is dereferenced unchecked.
  fs::path record_of(const std::string& prefix, const std::string& suffix) const {
    return root_ / ("meta/" + prefix + *Picture::at(photo_).file_key() + suffix);
  }

  // Members are initialised in this order: photo_ needs pictures_, and cache_ needs root_, so the
  // folders have to be declared first.
  TempDir root_;
  TempDir pictures_;
  fs::path photo_ = pictures_ / "photo.jpg";
  CacheState cache_{root_.path()};
  ImageState image_;  // aligned brightness, no plug-ins
};

TEST_F(CacheRecords, SizeRecordsRoundTripAndReadModulo32Bits) {
  write_dims_cache(cache_, Picture::at(photo_), 6000, 4000);
  EXPECT_EQ(read_text(record_of("dims_", ".json")), R"({"w":6000,"h":4000})");
  EXPECT_EQ(read_dims_cache(cache_, image_, Picture::at(photo_)), (SizeRecord{6000, 4000}));

  // 4294967301 is 2^32 + 5, so the width is read as 5 rather than refused.
  write_text(record_of("dims_", ".json"), R"({"w":4294967301,"h":2})");
  EXPECT_EQ(read_dims_cache(cache_, image_, Picture::at(photo_)), (SizeRecord{5, 2}));

  // A negative number, a fraction, a missing height, an unclosed object and an empty file each
  // make the whole record count as absent.
  for (const char* broken : {R"({"w":-1,"h":2})", R"({"w":1.5,"h":2})", R"({"w":1})", R"({"w":1,"h":2)", ""}) {
    write_text(record_of("dims_", ".json"), broken);
    EXPECT_FALSE(read_dims_cache(cache_, image_, Picture::at(photo_))) << broken;
  }
}

TEST_F(CacheRecords, SizeRecordsAreNotWrittenForZeroSizesOrUnreadableFiles) {
  write_dims_cache(cache_, Picture::at(photo_), 0, 4000);
  EXPECT_FALSE(fs::exists(record_of("dims_", ".json")));
  write_dims_cache(cache_, Picture::at(pictures_ / "missing.jpg"), 10, 10);
  // Holds whether the meta folder was never made or was made and left empty; what matters is that
  // no record appeared under any name.
  EXPECT_FALSE(fs::exists(root_ / "meta") && !fs::is_empty(root_ / "meta"));
  EXPECT_FALSE(read_dims_cache(cache_, image_, Picture::at(pictures_ / "missing.jpg")));
}

TEST_F(CacheRecords, ASizeRecordOfARawFileIsIgnoredWhileItsPluginIsMissing) {
  const fs::path raw = pictures_ / "shot.cr2";
  write_text(raw, "raw bytes");
  write_dims_cache(cache_, Picture::at(raw), 6000, 4000);
  // Writing does not depend on the plug-in. Checking that the record is there proves that the
  // empty result below comes from the missing plug-in and not from a missing file.
  ASSERT_TRUE(fs::exists(root_ / ("meta/dims_" + *Picture::at(raw).file_key() + ".json")));
  EXPECT_FALSE(read_dims_cache(cache_, image_, Picture::at(raw)));
}

TEST_F(CacheRecords, DisplayRecordsRoundTripInTheirCompactForm) {
  const fs::path view = root_ / "preview" / "prev_1.jpg";
  // The view must hold a complete JPEG, because a lookup rejects a display file that is not one.
  write_text(view, WHOLE_JPEG);
  write_display_record(cache_, image_, Picture::at(photo_), 2048, view.string(), 6000, 4000, true);
  // The keys stand in alphabetical order without spaces, and the text is compared as a whole, so a
  // reordered or added field fails here.
  EXPECT_EQ(read_text(record_of("disp_", "_2048.json")),
            R"({"file":")" + view.string() + R"(","h":4000,"prev":true,"v":7,"w":6000})");
  EXPECT_EQ(lookup_display_cache(cache_, image_, Picture::at(photo_), 2048),
            (DisplayRecord{view.string(), 4000, true, 6000}));
  // The display size is part of the record's name, so a record for 2048 does not answer a request
  // for 1024.
  EXPECT_FALSE(lookup_display_cache(cache_, image_, Picture::at(photo_), 1024));
}

TEST_F(CacheRecords, AHitTouchesRecordAndCacheFileButNeverThePictureItself) {
  const fs::path view = root_ / "preview" / "prev_1.jpg";
  write_text(view, WHOLE_JPEG);
  write_display_record(cache_, image_, Picture::at(photo_), 2048, view.string(), 10, 20, true);
  // Both files were just written, so their times are pushed back to make the touch visible.
  set_modified(view, 1000, 0);
  set_modified(record_of("disp_", "_2048.json"), 1000, 0);
  ASSERT_TRUE(lookup_display_cache(cache_, image_, Picture::at(photo_), 2048));
  EXPECT_GT(modified_seconds(view), 1000);
  EXPECT_GT(modified_seconds(record_of("disp_", "_2048.json")), 1000);

  // A raster picture shown as it is: the record names the picture, whose time must stay.
  set_modified(photo_, 1000, 0);
  // Written after the photo's time was changed, as that change gave the photo a new key; a record
  // made earlier would not be found.
  write_display_record(cache_, image_, Picture::at(photo_), 1024, photo_.string(), 10, 20, false);
  const auto hit = lookup_display_cache(cache_, image_, Picture::at(photo_), 1024);
  ASSERT_TRUE(hit);
  EXPECT_FALSE(hit->is_preview);
  EXPECT_EQ(modified_seconds(photo_), 1000);
}

// Rewrites one record or its display file step by step and keeps the rest valid, so each failure
// has one cause. The order matters from the "prev" step on: its good record stays in place while
// just the view changes.
TEST_F(CacheRecords, StaleOrIncompleteDisplayRecordsAreNoHit) {
  const fs::path view = root_ / "view.jpg";
  write_text(view, WHOLE_JPEG);
  const fs::path record = record_of("disp_", "_2048.json");
  const std::string file = R"("file":")" + view.string() + R"(")";

  // Complete apart from "v": 6, where the current version is 7.
  write_text(record, "{" + file + R"(,"h":2,"prev":true,"v":6,"w":1})");
  EXPECT_FALSE(lookup_display_cache(cache_, image_, Picture::at(photo_), 2048)) << "an older cache version";

  // "w": 3.5 is no hit, but the record was touched before its size was looked at.
  write_text(record, "{" + file + R"(,"h":2,"prev":true,"v":7,"w":3.5})");
  set_modified(record, 1000, 0);
  EXPECT_FALSE(lookup_display_cache(cache_, image_, Picture::at(photo_), 2048));
  EXPECT_GT(modified_seconds(record), 1000);

  // A "prev" that is not a boolean reads as false.
  write_text(record, "{" + file + R"(,"h":2,"prev":"yes","v":7,"w":1})");
  ASSERT_TRUE(lookup_display_cache(cache_, image_, Picture::at(photo_), 2048));
  EXPECT_FALSE(lookup_display_cache(cache_, image_, Picture::at(photo_), 2048)->is_preview);

  write_text(view, "");
  EXPECT_FALSE(lookup_display_cache(cache_, image_, Picture::at(photo_), 2048)) << "an empty display file";
  write_text(view, "<html>");
  EXPECT_FALSE(lookup_display_cache(cache_, image_, Picture::at(photo_), 2048)) << "not the JPEG it claims to be";
  fs::remove(view);
  EXPECT_FALSE(lookup_display_cache(cache_, image_, Picture::at(photo_), 2048)) << "the display file is gone";
  fs::create_directory(view);
  EXPECT_FALSE(lookup_display_cache(cache_, image_, Picture::at(photo_), 2048)) << "a folder is no display file";
}

TEST_F(CacheRecords, ARawFileHasOneDisplayRecordPerBrightnessMode) {
  const fs::path raw = pictures_ / "shot.NEF";
  write_text(raw, "raw");
  const std::string fkey = *Picture::at(raw).file_key();
  // The file named in a record is not checked when it is written, so paths that do not exist will
  // do here.
  write_display_record(cache_, image_, Picture::at(raw), 2048, "/x", 1, 1, false);
  // The file key stays the same; switching the mode changes the tag from "ba" to "bn", and the
  // second record joins the first instead of replacing it.
  image_.BRIGHT_NATIVE.store(true);
  write_display_record(cache_, image_, Picture::at(raw), 2048, "/y", 1, 1, false);
  EXPECT_TRUE(fs::exists(root_ / ("meta/disp_" + fkey + "ba_2048.json")));
  EXPECT_TRUE(fs::exists(root_ / ("meta/disp_" + fkey + "bn_2048.json")));
}

TEST_F(CacheRecords, QuickRenderingNamesCarryKeySizeAndVersion) {
  const auto quick = quick_preview_path(cache_, image_, Picture::at(photo_), 2048);
  ASSERT_TRUE(quick);
  EXPECT_EQ(*quick, root_ / ("quick/quick_" + *Picture::at(photo_).file_key() + "_2048_7.jpg"));
  // The folder is there by the time the name is returned, so a caller can write to the path
  // straight away.
  EXPECT_TRUE(fs::is_directory(root_ / "quick"));
  EXPECT_FALSE(quick_preview_path(cache_, image_, Picture::at(pictures_ / "missing.jpg"), 2048));
  EXPECT_FALSE(lookup_display_cache(cache_, image_, Picture::at(pictures_ / "missing.jpg"), 2048));
}

// The memo holds 256 entries. Adding a 257th drops the old ones and keeps just the new one, so
// memory stays bounded without tracking which entry is oldest. Key i holds width i + 1, hence 8
// for "key7".
TEST(InfoDimsMemo, FindsByKeyAndStartsOverPast256Entries) {
  InfoDimsList memo;
  for (int i = 0; i < 256; ++i) memo.add("key" + std::to_string(i), {static_cast<std::uint32_t>(i + 1), 1});
  EXPECT_EQ(memo.find("key7"), (SizeRecord{8, 1}));
  EXPECT_FALSE(memo.find("other"));
  memo.add("key256", {9, 9});
  EXPECT_EQ(memo.size(), 1u);
  EXPECT_FALSE(memo.find("key7"));
  EXPECT_EQ(memo.find("key256"), (SizeRecord{9, 9}));

  CacheState cache;
  // The callback works on the shared list itself, so what the first call adds is found by the
  // second.
  cache.INFO_DIMS_MEMO.with([](InfoDimsList& shared) { shared.add("abc", {1, 2}); });
  EXPECT_EQ(cache.INFO_DIMS_MEMO.with([](InfoDimsList& shared) { return shared.find("abc"); }), (SizeRecord{1, 2}));
}

// Golden keys: the byte feed written out in Python (path bytes and 0xFF, the size as u32, the file's
// size, 1 and its last-write time in 100 ns ticks since 1601 as u64, the cache version 7 as u64, the
// brightness tag and 0xFF, integers little-endian) and hashed with CPython 3.11's siphash13 under
// PYTHONHASHSEED=0, whose key is all zero: `hash(feed) & (2**64 - 1)`.
TEST(ThumbCacheKey, MatchesGoldenKeys) {
  // The metadata is made up and passed in, so no such file has to exist. The whole seconds give
  // (1,700,000,000 + 11,644,473,600) * 10^7 = 133,444,736,000,000,000 ticks, to which the part
  // below a second is added.
  struct stat info {};
  info.st_size = 5;
  info.st_mtim = {1'700'000'000, 123'456'789};
  EXPECT_EQ(thumb_cache_key("/a/b/c.jpg", 400, info, false), "a02a9936bb5ebb35");
  EXPECT_EQ(thumb_cache_key("/a/b/c.jpg", 400, info, true), "a02a9936bb5ebb35") << "only RAW keys know the mode";
  // Missing metadata still yields a key, unlike file_cache_key's callers, which get none; it
  // differs from the key with metadata.
  EXPECT_EQ(thumb_cache_key("/a/b/c.jpg", 400, std::nullopt, false), "85837fe3e89ab753");
  info.st_size = 24'000'000;
  EXPECT_EQ(thumb_cache_key("/a/b/c.cr2", 160, info, true), "0ed6aa16634526cf");
  EXPECT_EQ(thumb_cache_key("/a/b/c.cr2", 160, info, false), "fdccc7aa477e5e75");
}

// A file that changes between the request's stat and its opening is keyed as opened, so nothing
// made from the new bytes is stored under the old version's key; one that cannot be opened keeps
// its failure without opening again.
TEST(Picture, KeysFollowTheFileAsItWasOpened) {
  TempDir dir;
  const fs::path file = dir / "shot.jpg";
  write_text(file, "first");
  set_modified(file, 1'700'000'000, 0);
  Picture picture = Picture::at(file);
  EXPECT_EQ(picture.kind(), PictureKind::Raster);
  // Taken before the file changes, so it describes the first version.
  const std::optional<std::string> before = picture.file_key();
  EXPECT_EQ(before, Picture::at(file).file_key());

  write_text(file, "second, longer");
  set_modified(file, 1'700'000'100, 0);
  // Opening the file refreshes the metadata held by the picture: the size becomes the 14 bytes of
  // the new text, and the key now equals that of a Picture made afresh.
  ASSERT_TRUE(picture.source());
  EXPECT_EQ(picture.metadata()->st_size, 14);
  EXPECT_NE(picture.file_key(), before);
  EXPECT_EQ(picture.file_key(), Picture::at(file).file_key());

  Picture missing = Picture::at(dir / "gone.dng");
  // The kind comes from the name, so it is known even though the file does not exist.
  EXPECT_TRUE(missing.is_raw());
  EXPECT_FALSE(missing.file_key());
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the system's reason after it open.
  EXPECT_EQ(missing.identity().error().rfind("无法读取文件信息: ", 0), 0u);
  EXPECT_FALSE(missing.source());
  write_text(dir / "gone.dng", "made since");
  EXPECT_FALSE(missing.source()) << "the first failure stays for the request";
}

}  // namespace
}  // namespace tovrel
