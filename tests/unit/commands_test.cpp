/*
 * Runs shell commands without a window or an event loop and checks what they answer. The startup
 * tests hand settings, launch arguments and an AppState to startup_info and read the JSON it
 * builds for the page. The command tests pair an Args, which holds the command's name and its
 * JSON, with a CommandContext that refers to the AppState and carries the shell's callbacks, then
 * look at the answer and at the state left behind. The last test finds its commands by name in
 * command_table and feeds them bad paths, with the working folder moved to an empty one for as
 * long as it runs.
 */
#include "app/commands/shell_commands.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "app/commands/dispatcher.h"
#include "core/base/text.h"
#include "test_support.h"

namespace tovrel {
namespace {

TEST(StartupInfo, FreshDataRootGivesTheDefaults) {
  AppState app{.data_root = "/data/tovrel"};
  const json info = startup_info({}, {}, app, std::nullopt);
  // The count pins the whole set of members: one added to or taken from startup_info has to be
  // counted here as well.
  EXPECT_EQ(info.size(), 28u);
  EXPECT_EQ(info["version"], "1.2.0");
  EXPECT_TRUE(info["folder"].is_null());
  EXPECT_EQ(info["files"], json::array());
  EXPECT_EQ(info["moveMode"], "move");
  EXPECT_EQ(info["panelLeftOpen"], true);
  EXPECT_EQ(info["panelRightOpen"], true);
  EXPECT_TRUE(info["silentDelete"].is_null());
  EXPECT_EQ(info["brightMode"], "aligned");
  // A setting with no value is answered as null, not left out. The object is const here, and
  // operator[] on a const object does not add a missing key, so each of these names has to be
  // present.
  for (const char* key : {"wsFrame", "stripFrame", "playSpeed", "memCapMb", "theme", "accent", "dataRootFallback",
                          "mainExe", "forcedTheme", "forcedAccent", "collapsedSections"}) {
    EXPECT_TRUE(info[key].is_null()) << key;
  }
  EXPECT_EQ(info["dataRoot"], "/data/tovrel");
  EXPECT_EQ(info["indexPath"], "/data/tovrel/flags.json");
  // The size is asserted first because front() and back() need an array that is not empty.
  ASSERT_EQ(info["rawExts"].size(), 27u);
  EXPECT_EQ(info["rawExts"].front(), "arw");
  EXPECT_EQ(info["rawExts"].back(), "raw");
}

TEST(StartupInfo, ValuesFromSettingsAndLaunch) {
  TovrelSettings s;
  s.move_mode = "Copy";
  s.bright_mode = "NATIVE";
  // JSON has no NaN. The answer must hold a real null, since a NaN stored as a number would not
  // pass is_null() below.
  s.play_speed = std::numeric_limits<double>::quiet_NaN();
  s.ws_frame = 3.5;
  s.last_dir = "/photos";
  s.panel_left_open = false;
  // The launch names a folder of its own, /launch, which differs from the stored /photos, so the
  // check on folder tells which of the two was used.
  const StartupArgs launch{{"/photos/a.jpg"}, std::string("/launch"), std::string("light"), std::nullopt};
  AppState app{.data_root = "/d", .data_root_fallback = fs::path("/first/tovrel")};
  const json info = startup_info(s, launch, app, fs::path("/apps/Glimra"));
  EXPECT_EQ(info["moveMode"], "move") << "only the exact text copy means copy";
  EXPECT_EQ(info["brightMode"], "aligned");
  EXPECT_TRUE(info["playSpeed"].is_null());
  EXPECT_EQ(info["wsFrame"], 3.5);
  EXPECT_EQ(info["folder"], "/photos") << "the page's folder is the stored last folder";
  EXPECT_EQ(info["files"], json::array({"/photos/a.jpg"}));
  EXPECT_EQ(info["forcedTheme"], "light");
  EXPECT_EQ(info["panelLeftOpen"], false);
  EXPECT_EQ(info["mainExe"], "/apps/Glimra");
  EXPECT_EQ(info["dataRootFallback"], "/first/tovrel");
}

TEST(Commands, BrightModeSwitchNeedsItsArgument) {
  AppState app{.data_root = "/d"};
  CommandContext context{app, {}};
  // Without its argument the command fails instead of falling back to one of the two modes.
  EXPECT_FALSE(set_bright_mode_cmd(Args("set_bright_mode_cmd", json::object()), context).ok());
  ASSERT_TRUE(set_bright_mode_cmd(Args("set_bright_mode_cmd", {{"native", true}}), context).ok());
  EXPECT_TRUE(app.pipeline->image.BRIGHT_NATIVE.load());
  // Sending false after true shows that the argument's value is stored; a command that only
  // switched the mode on would pass the first half.
  ASSERT_TRUE(set_bright_mode_cmd(Args("set_bright_mode_cmd", {{"native", false}}), context).ok());
  EXPECT_FALSE(app.pipeline->image.BRIGHT_NATIVE.load());
}

TEST(Commands, ExitAppAsksTheShellToEndWithZero) {
  AppState app{.data_root = "/d"};
  // Starts empty, so the comparison with 0 also fails when the callback was never run.
  std::optional<int> code;
  CommandContext context{app, {.request_exit = [&](int c) { code = c; }}};
  ASSERT_TRUE(exit_app(Args("exit_app", json::object()), context).ok());
  EXPECT_EQ(code, 0);
}

TEST(Commands, TheTableHoldsEachNameOnce) {
  const auto table = command_table();
  std::set<std::string_view> names;
  // insert() gives false for a name already in the set, so a repeated command fails here and is
  // printed.
  for (const auto& command : table) EXPECT_TRUE(names.insert(command.name).second) << command.name;
  for (const char* name : {"get_startup", "exit_app", "set_bright_mode_cmd", "set_settings", "remember_folder"}) {
    EXPECT_TRUE(names.count(name)) << name;
  }
}

// A NUL would cut the path short at the system call, a relative path would land in the working
// folder, and U+FFFD stands for bytes that are not UTF-8, so it may name a look-alike of the file meant.
TEST(Commands, EveryCommandThatTakesAPathRefusesAHostileOne) {
  testing::TempDir work, pictures;
  testing::write_text(pictures / "a.jpg", "a");
  const std::string good = (pictures / "a.jpg").string();
  const std::string folder = pictures.path().string();
  // The length 11 counts the NUL and the ten characters of .trashinfo; without it the text would
  // end at the NUL and be empty. Cut at its NUL, this first path is exactly the good picture,
  // which is why the picture is read again at the end.
  const std::string hostile[] = {good + std::string("\0.trashinfo", 11), "a.jpg", "out/folder", "",
                                 folder + "/\xEF\xBF\xBD.jpg"};
  struct Case {
    const char* command;
    const char* key;
    // A plain function pointer is enough because the lambdas below capture nothing; all they need
    // comes in as parameters.
    json (*args)(const std::string& path, const std::string& good, const std::string& folder);
    bool blank_means_none = false;  // an empty text stands for no path at all
  };
  // Each row puts the bad path in one argument and keeps the others valid, so the refusal can be
  // pinned to that argument. Several lists put the good path first: a command that acted on
  // entries one by one would have touched the picture before it met the bad one.
  const Case cases[] = {
      {"get_display_image", "path", [](auto& p, auto&, auto&) { return json{{"path", p}}; }},
      {"get_viewable_path_cmd", "path", [](auto& p, auto&, auto&) { return json{{"path", p}}; }},
      {"generate_thumbnail", "path", [](auto& p, auto&, auto&) { return json{{"path", p}}; }},
      {"prewarm_neighbors", "paths", [](auto& p, auto& g, auto&) { return json{{"paths", {g, p}}}; }},
      {"move_or_copy", "paths",
       [](auto& p, auto&, auto& f) { return json{{"paths", {p}}, {"targetDir", f + "/out"}, {"isMove", true}}; }},
      {"move_or_copy", "targetDir",
       [](auto& p, auto& g, auto&) { return json{{"paths", {g}}, {"targetDir", p}, {"isMove", true}}; }},
      {"delete_to_trash", "paths", [](auto& p, auto& g, auto&) { return json{{"paths", {g, p}}}; }},
      {"scan_folder", "dir", [](auto& p, auto&, auto&) { return json{{"dir", p}}; }},
      {"remember_folder", "dir", [](auto& p, auto&, auto&) { return json{{"dir", p}}; }},
      {"flags_set", "entries",
       [](auto& p, auto& g, auto&) { return json{{"entries", {{{"path", g}}, {{"path", p}}}}, {"flag", "keep"}}; }},
      {"flags_resolve", "entries", [](auto& p, auto&, auto&) { return json{{"entries", json::array({json::array({p})})}}; }},
      {"analyze_images", "items", [](auto& p, auto&, auto&) { return json{{"items", {{{"path", p}}}}}; }},
      {"image_info", "path", [](auto& p, auto&, auto&) { return json{{"path", p}}; }},
      {"histogram", "path", [](auto& p, auto&, auto&) { return json{{"path", p}}; }},
      {"open_in_external_cmd", "path", [](auto& p, auto&, auto&) { return json{{"app", "photoshop"}, {"path", p}}; }},
      {"open_in_main_cmd", "path", [](auto& p, auto&, auto&) { return json{{"path", p}, {"mode", "viewer"}}; }},
      {"set_external_path_cmd", "path", [](auto& p, auto&, auto&) { return json{{"app", "photoshop"}, {"path", p}}; },
       true},
  };
  const auto table = command_table();
  const fs::path before = fs::current_path();
  // A relative path such as out/folder that slipped through would now create something in this
  // empty folder, where the check after the loop finds it.
  fs::current_path(work.path());
  for (const Case& item : cases) {
    const auto command = std::find_if(table.begin(), table.end(), [&](const Command& c) { return c.name == item.command; });
    ASSERT_NE(command, table.end()) << item.command;
    for (const std::string& path : hostile) {
      if (item.blank_means_none && path.empty()) continue;
      // A new state for each call, so nothing one command leaves in it can change the next answer.
      AppState app{.data_root = work / "data"};
      CommandContext context{app, {}};
      const auto answer = command->body(Args(item.command, item.args(path, good, folder)), context);
      ASSERT_FALSE(answer.ok()) << item.command << " acted on " << debug_quoted(lossy_utf8(path));
      // rfind with position 0 matches only at the start of the text. For scan_folder the error has
      // to begin with "invalid args `dir` for command `scan_folder`: ", which shows the path check
      // refused it and not some later failure.
      EXPECT_EQ(answer.error().rfind(fmt::format("invalid args `{}` for command `{}`: ", item.key, item.command), 0),
                0u)
          << answer.error();
    }
  }
  fs::current_path(before);
  // The data root given to the commands lies in this folder too, so a refused call must not have
  // created that either.
  EXPECT_TRUE(fs::is_empty(work.path())) << "nothing landed in the working folder";
  EXPECT_EQ(testing::read_text(good), "a");
}

}  // namespace
}  // namespace tovrel
