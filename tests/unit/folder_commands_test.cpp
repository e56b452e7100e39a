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

TEST_F(ImageCommands, ScanFolderAnswersTheEntriesAsListsInNaturalOrder) {
  TempDir tmp;
  write_text(tmp / "IMG_10.jpg", "abc");
  write_text(tmp / "IMG_2.jpg", "x");
  write_text(tmp / "notes.txt", "x");
  const auto answer = scan({{"dir", tmp.path().string()}});
  ASSERT_TRUE(answer) << answer.error();
  const json& lists = std::get<json>(*answer);
  EXPECT_EQ(lists["prefix"], tmp.path().string() + "/");
  EXPECT_EQ(lists["names"], (json{"IMG_2.jpg", "IMG_10.jpg"}));
  EXPECT_EQ(lists["sizes"], (json{1, 3}));
  ASSERT_EQ(lists["modified"].size(), 2u);
  EXPECT_TRUE(lists["modified"][1].is_number_integer());
  EXPECT_EQ(lists["paths"], json::object());

  fs::create_directory(tmp / "empty");
  const auto empty = scan({{"dir", (tmp / "empty").string()}});
  ASSERT_TRUE(empty);
  EXPECT_EQ(dump_json(std::get<json>(*empty)),
            R"({"modified":[],"names":[],"paths":{},"prefix":")" + (tmp / "empty").string() + R"(/","sizes":[]})");
}

// Every entry's path comes back exactly: from the prefix and the name where they make it, and
// spelled out where they do not.
TEST(FolderAnswer, GivesEveryPathExactly) {
  const std::string lossy = "/p/\xEF\xBF\xBD.jpg";  // a name that is not UTF-8: "" and a lossy path
  const struct {
    std::string dir;
    std::vector<FolderEntry> entries;
    std::string expected;
  } cases[] = {
      {"/p", {{"/p/a.jpg", "a.jpg", 5, 1700000000}, {lossy, "", 1, std::nullopt}, {"/p/<b>&'.jpg", "<b>&'.jpg", 2, 0}},
       R"({"modified":[1700000000,null,0],"names":["a.jpg","","<b>&'.jpg"],"paths":{"1":")" + lossy +
           R"("},"prefix":"/p/","sizes":[5,1,2]})"},
      {"/p/", {{"/p/a.jpg", "a.jpg", 5, 7}}, R"({"modified":[7],"names":["a.jpg"],"paths":{},"prefix":"/p/","sizes":[5]})"},
      {"/", {{"/a.jpg", "a.jpg", 5, 7}}, R"({"modified":[7],"names":["a.jpg"],"paths":{},"prefix":"/","sizes":[5]})"},
      // A path that the prefix and name would not make is never made from them.
      {"/p", {{"/q/a.jpg", "a.jpg", 5, 7}},
       R"({"modified":[7],"names":["a.jpg"],"paths":{"0":"/q/a.jpg"},"prefix":"/p/","sizes":[5]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump_json(folder_answer(c.dir, c.entries)), c.expected) << c.dir;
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
