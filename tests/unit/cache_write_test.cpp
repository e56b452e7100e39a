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

TEST(CacheWrite, LongNamesLoseTheEndOfTheirHeadAtACharacterBoundary) {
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
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());

  ASSERT_TRUE(write_cache_file(dir / "ok.jpg", dir / "ok.tmp1", data));
  EXPECT_EQ(testing::read_text(dir / "ok.jpg"), bytes);
  EXPECT_FALSE(fs::exists(dir / "ok.tmp1"));

  // A folder under the target's name: the rename fails and nothing usable stands there.
  fs::create_directories(dir / "blocked.jpg" / "inside");
  const Status blocked = write_cache_file(dir / "blocked.jpg", dir / "blocked.tmp1", data);
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().find("os error"), std::string::npos) << blocked.error();
  EXPECT_FALSE(fs::exists(dir / "blocked.tmp1"));

  // The temporary file cannot be created: a write error, nothing left behind.
  EXPECT_FALSE(write_cache_file(dir / "x.jpg", dir / "no-such-folder" / "x.tmp1", data));
  EXPECT_FALSE(fs::exists(dir / "x.jpg"));
}

}  // namespace
}  // namespace tovrel
