/*
 * Tests the steps that put a file into the cache: fitting its name to the length limit, choosing a
 * temporary name beside the target, writing there and renaming into place. It also tests the check
 * that tells a complete cached picture from a damaged one. The failure cases make sure that a
 * write that goes wrong reports an error and leaves no temporary file.
 */
#include "core/cache/cache_write.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/base/text.h"
#include "test_support.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;

TEST(CacheWrite, LongNamesLoseTheEndOfTheirHeadAtACharacterBoundary) {
  // The tail has 28 bytes and is never shortened, so 227 remain for the head under a limit of 255.
  // For 3-byte characters that is 75 whole ones, 225 bytes; with a leading "a" it is 226.
  const std::string tail = "_1234567890_view.tmp99-1.jpg";
  const struct {
    std::string head;
    std::size_t expected_size;
  } cases[] = {
      {"short", 5 + tail.size()},
      {std::string(300, 'a'), FILE_NAME_LIMIT},
      {std::string(227, 'a'), 227 + tail.size()},  // exactly at the limit: kept whole
      // 3-byte characters: the cut backs off to the last whole one.
      {[] { std::string s; for (int i = 0; i < 90; ++i) s += "岚"; return s; }(), 225 + tail.size()},
      {"a" + [] { std::string s; for (int i = 0; i < 90; ++i) s += "舟"; return s; }(), 226 + tail.size()},
  };
  for (const auto& c : cases) {
    const std::string name = fit_file_name(c.head, tail);
    EXPECT_EQ(name.size(), c.expected_size) << c.head.size();
    EXPECT_TRUE(name.ends_with(tail));
    EXPECT_TRUE(is_valid_utf8(name));
    EXPECT_LE(name.size(), FILE_NAME_LIMIT);
  }
}

TEST(CacheWrite, TemporaryTagsDifferWithinOneProcess) {
  // Two writers of the same target need different temporary files, or one could rename or
  // overwrite the other's half-written bytes.
  EXPECT_NE(temporary_tag(), temporary_tag());
  // The usual temporary name stays in the target's folder and holds ".tmp", which the sweeps know.
  const fs::path first = temporary_beside("/cache/thumbs/0123456789abcdef");
  EXPECT_NE(first, temporary_beside("/cache/thumbs/0123456789abcdef"));
  EXPECT_EQ(first.parent_path(), "/cache/thumbs");
  EXPECT_TRUE(first.filename().native().starts_with("0123456789abcdef.tmp")) << first;
}

TEST(CacheWrite, AFailedRenameIsAnErrorUnlessTheTargetStands) {
  TempDir dir;
  const std::string bytes = "content";
  // The span only borrows the bytes, so the string must stay alive and unchanged during the
  // writes.
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());

  ASSERT_TRUE(write_cache_file(dir / "ok.jpg", dir / "ok.tmp1", data));
  EXPECT_EQ(testing::read_text(dir / "ok.jpg"), bytes);
  EXPECT_FALSE(fs::exists(dir / "ok.tmp1"));

  // A folder under the target's name: the rename fails and nothing usable stands there.
  fs::create_directories(dir / "blocked.jpg" / "inside");
  // A file cannot be renamed over a folder, so the data reaches the temporary file but not its
  // target. The error carries the system's reason, and the temporary file is removed again.
  const Status blocked = write_cache_file(dir / "blocked.jpg", dir / "blocked.tmp1", data);
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().find("os error"), std::string::npos) << blocked.error();
  EXPECT_FALSE(fs::exists(dir / "blocked.tmp1"));

  // The temporary file cannot be created: a write error, nothing left behind.
  EXPECT_FALSE(write_cache_file(dir / "x.jpg", dir / "no-such-folder" / "x.tmp1", data));
  EXPECT_FALSE(fs::exists(dir / "x.jpg"));
}

TEST(CacheWrite, OnlyWholeJpegAndPngFilesCountAsCachedPictures) {
  // The lengths are passed explicitly because the PNG ending holds zero bytes, at which a plain C
  // string would stop.
  const std::string jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "body" + std::string("\xFF\xD9", 2);
  const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + "chunks" +
                          std::string("\x00\x00\x00\x00IEND\xAE\x42\x60\x82", 12);
  // The check looks at both ends, so a file that lost its last bytes fails despite a good
  // beginning. In the four-byte row the start and end markers share one 0xFF, so matching both is
  // not enough without a minimum length.
  const struct {
    const char* name;
    std::string bytes;
    bool whole;
  } cases[] = {
      {"a whole JPEG", jpeg, true},
      {"a whole PNG", png, true},
      {"empty", "", false},
      {"a JPEG cut short", jpeg.substr(0, jpeg.size() - 1), false},
      {"a PNG cut short", png.substr(0, png.size() - 4), false},
      {"only the JPEG markers", std::string("\xFF\xD8\xFF\xD9", 4), false},
      {"text under a picture's name", "<html>not a picture</html>", false},
      {"zeros where the blocks were lost", std::string(4096, '\0'), false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / "picture.jpg";
    write_text(file, c.bytes);
    EXPECT_EQ(is_whole_cache_picture(file), c.whole);
    // The overload for bytes in memory must agree with the one that reads the file.
    EXPECT_EQ(is_whole_cache_picture({reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()}), c.whole);
  }
  EXPECT_FALSE(is_whole_cache_picture(dir / "missing.jpg"));
  EXPECT_FALSE(is_whole_cache_picture(dir.path()));
}

}  // namespace
}  // namespace tovrel
