/*
 * Covers the settings record from its JSON text through the file on disk to the commands that
 * change it. The text tests fix the written form and the strict reading rules. The load and save
 * tests use a temporary folder and check that damaged files are set aside under free names and
 * that errors name the failed step. The command tests share one AppState, where a change must
 * reach three places: the settings in memory, settings.json and the pipeline's brightness flag.
 */
#include "app/state/settings.h"

#include <gtest/gtest.h>

#include "app/commands/settings_commands.h"
#include "test_support.h"

namespace tovrel {
namespace {

using testing::TempDir;
using testing::read_text;
using testing::write_text;

// The exact text, with member order, two-space indent and no line break at the end. A new member
// has to be added here in its place and also changes the count of 19 checked in the command test.
const char* const kAllNull = R"({
  "last_dir": null,
  "move_target": null,
  "move_mode": null,
  "panel_left_open": null,
  "panel_right_open": null,
  "theme": null,
  "accent": null,
  "collapsed_sections": null,
  "key_keep": null,
  "key_reject": null,
  "key_none": null,
  "silent_delete": null,
  "photoshop_path": null,
  "lightroom_path": null,
  "ws_frame": null,
  "strip_frame": null,
  "play_speed": null,
  "mem_cap_mb": null,
  "bright_mode": null
})";

TEST(SettingsFile, DefaultsWriteAllNineteenMembersAsNull) { EXPECT_EQ(serialize_settings({}), kAllNull); }

TEST(SettingsFile, ValuesKeepTheirFormAndOrder) {
  TovrelSettings s;
  s.last_dir = "/photos/汉 \"x\"";
  // An empty list is a value of its own and is written as [], unlike an unset one, which is null.
  s.collapsed_sections = std::vector<std::string>{};
  s.ws_frame = 2;
  s.play_speed = 0.3;
  s.strip_frame = std::numeric_limits<double>::infinity();
  s.mem_cap_mb = 2048;
  s.silent_delete = false;
  const std::string text = serialize_settings(s);
  EXPECT_NE(text.find("  \"last_dir\": \"/photos/汉 \\\"x\\\"\",\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"collapsed_sections\": [],"), std::string::npos);
  EXPECT_NE(text.find("\"ws_frame\": 2.0,"), std::string::npos);
  EXPECT_NE(text.find("\"play_speed\": 0.3,"), std::string::npos);
  EXPECT_NE(text.find("\"strip_frame\": null,"), std::string::npos) << "not finite is written as null";
  EXPECT_NE(text.find("\"mem_cap_mb\": 2048,"), std::string::npos);
  EXPECT_EQ(text.back(), '}');
  // Infinity was written as null and would be read back as unset, so the records could only be
  // equal after this reset.
  s.strip_frame.reset();
  EXPECT_EQ(*parse_settings(serialize_settings(s)), s);
}

TEST(SettingsFile, ReaderAcceptsPartialRecordsAndSkipsUnknownMembers) {
  // An explicit null reads the same as a missing member, so accent stays unset.
  const auto only_theme = parse_settings(R"({"theme": "light", "foo": 1, "accent": null})");
  ASSERT_TRUE(only_theme.ok()) << only_theme.error();
  TovrelSettings expected;
  expected.theme = "light";
  EXPECT_EQ(*only_theme, expected);
  EXPECT_EQ(*parse_settings("{}"), TovrelSettings{});
}

TEST(SettingsFile, ReaderRejectsWholeRecordsOnAnyFault) {
  // One bad member rejects the whole record. The memory cap must be written as an integer, so
  // 2048.0 fails, and 4294967296 is 2^32, one more than 32 bits can hold. A byte order mark, a
  // repeated name, a top level that is no object, and text after the closing brace are faults too.
  const char* cases[] = {
      R"({"mem_cap_mb": 2048.0})", R"({"mem_cap_mb": -1})",        R"({"mem_cap_mb": 4294967296})",
      "\xEF\xBB\xBF{}",            "",                             "  \n ",
      R"({"theme": 1})",           R"({"panel_left_open": "yes"})", R"({"collapsed_sections": ["a", 1]})",
      R"({"theme": "a", "theme": "b"})", "[]",                     "{} x",
  };
  for (const char* text : cases) EXPECT_FALSE(parse_settings(text).ok()) << text;
}

TEST(LoadSettings, MissingOrBrokenFilesGiveDefaults) {
  TempDir tmp;
  // load_settings returns no error: a missing file and an unreadable one both end in defaults.
  EXPECT_EQ(load_settings(tmp.path()), TovrelSettings{});
  write_text(tmp / "settings.json", "\xFF\xFE");
  EXPECT_EQ(load_settings(tmp.path()), TovrelSettings{});
  write_text(tmp / "settings.json", R"({"theme": "light"})");
  EXPECT_EQ(load_settings(tmp.path()).theme, "light");
}

TEST(SaveSettings, ReplacesTheFileAndKeepsAnUnparsableOneAsBroken) {
  TempDir tmp;
  write_text(tmp / "settings.json", "{ this is what the user had");
  TovrelSettings s;
  s.theme = "dark";
  ASSERT_TRUE(save_settings(tmp.path(), s).ok());
  EXPECT_EQ(read_text(tmp / "settings.json.broken"), "{ this is what the user had");
  EXPECT_EQ(load_settings(tmp.path()), s);
  // The new text is written under this name first and then takes the place of settings.json, so
  // nothing may remain here after success.
  EXPECT_FALSE(fs::exists(tmp / "settings.json.tmp"));
  // A good file is simply replaced, and the kept copy is left alone.
  s.theme = "light";
  ASSERT_TRUE(save_settings(tmp.path(), s).ok());
  EXPECT_EQ(load_settings(tmp.path()).theme, "light");
  EXPECT_EQ(read_text(tmp / "settings.json.broken"), "{ this is what the user had");
  // Later damage takes the next free name: the older copy is never replaced.
  write_text(tmp / "settings.json", "[ and later this");
  ASSERT_TRUE(save_settings(tmp.path(), s).ok());
  EXPECT_EQ(read_text(tmp / "settings.json.broken"), "{ this is what the user had");
  EXPECT_EQ(read_text(tmp / "settings.json.broken.1"), "[ and later this");
}

TEST(SaveSettings, DamageLongAfterKeepsEveryOlderCopy) {
  TempDir tmp;
  write_text(tmp / "settings.json.broken", "first");
  // Names up to .120 are taken, so the search for a free one must go on past two digits and reach
  // .121 without overwriting anything.
  for (int n = 1; n <= 120; ++n) write_text(tmp / ("settings.json.broken." + std::to_string(n)), std::to_string(n));
  write_text(tmp / "settings.json", "{ damaged again");
  ASSERT_TRUE(save_settings(tmp.path(), {}).ok());
  EXPECT_EQ(read_text(tmp / "settings.json.broken"), "first");
  EXPECT_EQ(read_text(tmp / "settings.json.broken.99"), "99");
  EXPECT_EQ(read_text(tmp / "settings.json.broken.120"), "120");
  EXPECT_EQ(read_text(tmp / "settings.json.broken.121"), "{ damaged again");
}

// Each case blocks one step of the save, in the order in which they run. A regular file stands
// where a parent folder is needed, a directory occupies the temporary name, and a non-empty
// directory occupies settings.json itself, so the finished file cannot replace it.
TEST(SaveSettings, NamesTheStepThatFailed) {
  TempDir tmp;
  write_text(tmp / "file", "");
  EXPECT_TRUE(save_settings(tmp / "file/root", {}).error().starts_with("创建数据目录失败: "));
  fs::create_directories(tmp / "a/settings.json.tmp");
  EXPECT_TRUE(save_settings(tmp / "a", {}).error().starts_with("写入设置失败: "));
  fs::create_directories(tmp / "b/settings.json/occupied");
  EXPECT_TRUE(save_settings(tmp / "b", {}).error().starts_with("提交设置失败: "));
}

// Calls the command handlers directly with built arguments. The order of the members matters: app
// takes its folder from tmp and context is made from app, and destruction in reverse keeps the
// folder until both are gone. The data folder does not exist at first; a save creates it.
class SettingsCommandsTest : public ::testing::Test {
 protected:
  TempDir tmp;
  AppState app{.data_root = tmp.path() / "data"};
  CommandContext context{app, {}};
  Result<Reply> set(json settings) { return set_settings(Args("set_settings", {{"settings", settings}}), context); }
};

TEST_F(SettingsCommandsTest, SetSettingsReplacesTheWholeRecordAndSwitchesBrightness) {
  ASSERT_TRUE(set({{"theme", "light"}, {"bright_mode", "native"}, {"ws_frame", 2}}).ok());
  EXPECT_TRUE(app.pipeline->image.BRIGHT_NATIVE.load());
  const std::string text = read_text(app.data_root / "settings.json");
  EXPECT_NE(text.find("\"ws_frame\": 2.0"), std::string::npos);
  // Three members were sent, but the file lists all 19, the rest as null.
  EXPECT_EQ(parse_json_strict(text)->size(), 19u);

  // Nothing of the old record survives; the comparison with "native" is exact.
  ASSERT_TRUE(set({{"bright_mode", "Native"}}).ok());
  EXPECT_FALSE(app.pipeline->image.BRIGHT_NATIVE.load());
  EXPECT_EQ(app.settings->copy().theme, std::nullopt);
}

TEST_F(SettingsCommandsTest, AMalformedRecordIsAnArgumentError) {
  const auto result = set({{"mem_cap_mb", -1}});
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().starts_with("invalid args `settings` for command `set_settings`")) << result.error();
  // The argument is rejected before anything is saved, so not even a file with defaults appears.
  EXPECT_FALSE(fs::exists(app.data_root / "settings.json"));
}

TEST_F(SettingsCommandsTest, AFailedSaveKeepsTheValuesInMemory) {
  // A directory under the temporary name makes the write fail after the settings in memory have
  // been replaced.
  fs::create_directories(app.data_root / "settings.json.tmp");
  const auto result = set({{"theme", "light"}});
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().starts_with("写入设置失败: ")) << result.error();
  EXPECT_EQ(app.settings->copy().theme, "light");
}

TEST_F(SettingsCommandsTest, RememberFolderStoresAnyFolderAsSent) {
  ASSERT_TRUE(set({{"theme", "light"}}).ok());
  // Unlike set_settings, this changes one member and keeps the others, so the theme set before
  // survives. The folder is not checked for existence.
  ASSERT_TRUE(remember_folder(Args("remember_folder", {{"dir", "/does/not/exist"}}), context).ok());
  const auto stored = load_settings(app.data_root);
  EXPECT_EQ(stored.last_dir, "/does/not/exist");
  EXPECT_EQ(stored.theme, "light");
}

}  // namespace
}  // namespace tovrel
