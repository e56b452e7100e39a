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
  const auto list = parse_json_strict(std::get<shell::JsonText>(*answer).text);
  ASSERT_TRUE(list) << list.error();
  ASSERT_TRUE(list->is_array());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0]["name"], "IMG_2.jpg");
  EXPECT_EQ((*list)[1]["path"], (tmp / "IMG_10.jpg").string());
  EXPECT_EQ((*list)[1]["size"], 3);
  EXPECT_TRUE((*list)[1]["modified"].is_number_integer());
  // Members keep their declared order on the way to the page.
  EXPECT_EQ((*list)[0].begin().key(), "path");

  fs::create_directory(tmp / "empty");
  const auto empty = scan({{"dir", (tmp / "empty").string()}});
  ASSERT_TRUE(empty);
  EXPECT_EQ(std::get<shell::JsonText>(*empty).text, "[]");
}

// The answer written field by field is byte for byte what the generic writer makes of the same
// records as ordered objects.
TEST(FolderEntriesJson, WritesWhatTheGenericWriterWrites) {
  const auto generic = [](const std::vector<FolderEntry>& entries) {
    ordered_json list = ordered_json::array();
    for (const FolderEntry& entry : entries) {
      list.push_back({{"path", entry.path},
                      {"name", entry.name},
                      {"size", entry.size},
                      {"modified", entry.modified ? ordered_json(*entry.modified) : ordered_json(nullptr)}});
    }
    return dump_json(list);
  };
  const std::string odd = "a \"q\" \\ \t\n\x01\x1F\x7F <b>&amp;'</b> 岚.jpg";
  const std::vector<std::vector<FolderEntry>> cases = {
      {},
      {{"/p/a.jpg", "a.jpg", 5, 1700000000}},
      {{"/p/a.jpg", "a.jpg", 5, 1700000000},
       {"/p/\xEF\xBF\xBD.jpg", "", 1, std::nullopt},  // a name that is not UTF-8: "" and a lossy path
       {"/p/" + odd, odd, UINT64_MAX, 0},
       {"", "", 0, INT64_MAX},
       {"/p/\x7F 岚 é.jpg", "\x7F 岚 é.jpg", 3, 4}},  // nothing to escape: copied whole
      // Bytes that are not UTF-8 never reach the writer, but would come out as the generic writer gives them.
      {{"/p/\xFF\xC3(.jpg", "\xE2\x82", 2, -1}},
  };
  for (const auto& entries : cases) EXPECT_EQ(folder_entries_json(entries), generic(entries)) << entries.size();
  EXPECT_EQ(folder_entries_json(cases[1]), R"([{"path":"/p/a.jpg","name":"a.jpg","size":5,"modified":1700000000}])");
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
