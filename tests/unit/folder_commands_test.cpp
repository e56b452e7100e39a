#include "app/commands/folder_commands.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace tovrel {
namespace {

using testing::TempDir;
using testing::write_text;

class ImageCommands : public ::testing::Test {
 protected:
  Result<Reply> scan(json args) { return scan_folder(Args("scan_folder", std::move(args)), context_); }

  AppState app_;
  CommandContext context_{app_, {}};
};

TEST_F(ImageCommands, ScanFolderAnswersTheEntriesAsAnArray) {
  TempDir tmp;
  write_text(tmp / "IMG_10.jpg", "abc");
  write_text(tmp / "IMG_2.jpg", "x");
  write_text(tmp / "notes.txt", "x");
  const auto answer = scan({{"dir", tmp.path().string()}});
  ASSERT_TRUE(answer) << answer.error();
  const ordered_json& list = std::get<ordered_json>(*answer);
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["name"], "IMG_2.jpg");
  EXPECT_EQ(list[1]["path"], (tmp / "IMG_10.jpg").string());
  EXPECT_EQ(list[1]["size"], 3);
  EXPECT_TRUE(list[1]["modified"].is_number_integer());
  // Members keep their declared order on the way to the page.
  EXPECT_EQ(list[0].begin().key(), "path");

  fs::create_directory(tmp / "empty");
  const auto empty = scan({{"dir", (tmp / "empty").string()}});
  ASSERT_TRUE(empty);
  EXPECT_EQ(std::get<ordered_json>(*empty).dump(), "[]");
}

TEST_F(ImageCommands, ScanFolderRejectsWithTheErrorText) {
  const auto missing = scan({{"dir", "/no/such/folder"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "不是文件夹: /no/such/folder");
  const auto no_dir = scan(json::object());
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error(), "invalid args `dir` for command `scan_folder`: missing required key");
  EXPECT_FALSE(scan({{"dir", 5}}));
}

}  // namespace
}  // namespace tovrel
