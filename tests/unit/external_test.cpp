// The editors, the sibling viewer and the plug-in catalogue, over a fake registry, temporary
// program trees, and a recording script standing in for every program that is started.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/commands/external_commands.h"
#include "app/external/external_apps.h"
#include "app/external/main_program.h"
#include "app/external/plugin_catalogue.h"
#include "fake_plugins.h"
#include "test_support.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using winreg::ValueKind;

// Copies the recording script to `where` and gives back where its record of arguments appears.
fs::path place_recorder(const fs::path& where) {
  // copy_file does not create folders, so the parent comes first. The copy also takes over the
  // script's permission bits, which keeps it startable.
  fs::create_directories(where.parent_path());
  fs::copy_file(testing::fake_plugin("record-launch"), where, fs::copy_options::overwrite_existing);
  // The suffix is appended to the whole name, so a copy at bin/opener records into
  // bin/opener.args, right beside it.
  return fs::path(where.string() + ".args");
}

// A started program runs on by itself, so its record may appear after the command has answered.
// Polls every 10 ms for about 5 s at most and then reads whatever is there; the caller's
// comparison decides.
std::string wait_for_record(const fs::path& record) {
  for (int waited_ms = 0; waited_ms < 5000 && !fs::exists(record); waited_ms += 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return testing::read_text(record);
}

// The lookups under test ask only whether a file exists, so an empty one will do. Callers pass
// paths inside folders they have not made and rely on write_text for those.
void touch(const fs::path& file) { testing::write_text(file, ""); }

// Runs the editor lookup against a registry and an environment that start out empty. A test adds
// just the entries it needs, so a hit can be traced to one of them through its `source`.
class EditorLookup : public ::testing::Test {
 protected:
  // The environment the lookup sees: only the program-files variables set here.
  std::optional<std::string> env(std::string_view name) const {
    // The map is keyed by std::string, hence the copy of the name. An unset variable gives
    // nullopt, which stays distinct from one set to an empty text.
    const auto found = variables_.find(std::string(name));
    return found == variables_.end() ? std::nullopt : std::optional<std::string>(found->second);
  }
  // Stores the default value of one key. Root and key together form the map key, so the same key
  // can hold different values under HKCU and HKLM, and a second call for the same pair replaces
  // the first.
  void set_default(const std::string& root, const std::string& key, winreg::RawValue value) {
    registry_.defaults[{root, key}] = std::move(value);
  }
  // Without `configured` the user's setting plays no part, and a hit has to come from the registry
  // or the program folders.
  std::optional<Detection> find(ExternalApp app, std::optional<std::string> configured = std::nullopt) {
    return find_external_app(app, configured, search());
  }
  // Built anew for each lookup. Both callbacks read variables_ when they are called and hold
  // `this`, so they must not outlive the fixture.
  EditorSearch search() {
    // The registry needs the environment too, to expand texts such as %ProgramFiles%. It gets the
    // same variables as the folder search, so the two cannot disagree.
    registry_.env = [this](std::string_view name) { return env(name); };
    return {registry_, [this](std::string_view name) { return env(name); }};
  }

  TempDir tmp_;
  winreg::Registry registry_;
  std::map<std::string, std::string> variables_;
};

// Ends in a backslash so that a program's file name can be appended directly.
const std::string APP_PATHS = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";

// The registry holds a second, different program throughout. It makes the order visible: `source`
// says "config" while the setting is usable and "registry" as soon as it is not.
TEST_F(EditorLookup, ConfiguredPathIsTrimmedAndOnlyAFileCounts) {
  const fs::path exe = tmp_ / "my ps/Photoshop";
  touch(exe);
  const fs::path registered = tmp_ / "reg/Photoshop.exe";
  touch(registered);
  set_default("HKLM", APP_PATHS + "Photoshop.exe", winreg::text_value(registered.string()));

  // The blanks in front and the tab behind must be gone from the reported path, while the blank
  // inside "my ps" stays.
  auto hit = find(ExternalApp::Photoshop, "  " + exe.string() + "\t");
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->path, exe.string());
  EXPECT_EQ(hit->source, "config");
  // A folder or a missing file falls through to the registry.
  for (const std::string& broken : {(tmp_ / "my ps").string(), (tmp_ / "gone").string(), std::string("   ")}) {
    hit = find(ExternalApp::Photoshop, broken);
    ASSERT_TRUE(hit) << broken;
    EXPECT_EQ(hit->source, "registry") << broken;
  }
  // The unusable setting is still reported as it was entered, next to the source that really
  // answered.
  const json info = external_app_json(ExternalApp::Photoshop, (tmp_ / "gone").string(), search());
  EXPECT_EQ(info["configured"], (tmp_ / "gone").string());
  EXPECT_EQ(info["source"], "registry");
}

// Each row puts one value under the Photoshop key and runs the whole lookup. `found` is the
// expected path, or nullopt where the value must be turned down.
TEST_F(EditorLookup, RegistryValuesTable) {
  // The folder is called "PS 2024", which the search of the program folders does not match.
  // Otherwise that search could answer for the rows that expect nothing, because ProgramFiles is
  // set for all rows.
  const fs::path quoted = tmp_ / "Program Files/Adobe/PS 2024/Photoshop.exe";
  touch(quoted);
  variables_["ProgramFiles"] = (tmp_ / "Program Files").string();
  struct Case {
    const char* name;
    std::string root;
    winreg::RawValue value;
    std::optional<std::string> found;
  };
  // The quoted row has two quotes in front, one behind and a trailing blank, so cleaning cannot
  // count on matching pairs. The list row joins two texts and expects the first. In the last row
  // 32770 bytes make 16385 whole UTF-16 units, so an odd length is not what rules it out.
  const Case cases[] = {
      {"quoted HKCU value", "HKCU", winreg::text_value("\"\"" + quoted.string() + "\" "), quoted.string()},
      {"expandable %ProgramFiles%", "HKLM",
       winreg::text_value("%ProgramFiles%/Adobe/PS 2024/Photoshop.exe", ValueKind::ExpandText), quoted.string()},
      {"first text of a list", "HKLM",
       {ValueKind::MultiText, winreg::text_value(quoted.string()).data + winreg::text_value("/x").data},
       quoted.string()},
      {"a number is no text", "HKLM", {ValueKind::Number, std::string("\x01\x00\x00\x00", 4)}, std::nullopt},
      {"a missing file", "HKLM", winreg::text_value((tmp_ / "nope.exe").string()), std::nullopt},
      {"an empty value", "HKLM", winreg::text_value("   "), std::nullopt},
      {"too large", "HKLM", {ValueKind::Text, std::string(32770, 'a')}, std::nullopt},
  };
  for (const Case& c : cases) {
    // The first row writes to HKCU and the others to HKLM. Without clearing, the HKCU value would
    // still be there to answer for the rows after it.
    registry_.defaults.clear();
    set_default(c.root, APP_PATHS + "Photoshop.exe", c.value);
    const auto hit = find(ExternalApp::Photoshop);
    // Turning the hit into an optional path checks both outcomes at once: the right path, or no
    // hit at all.
    EXPECT_EQ(hit ? std::optional<std::string>(hit->path) : std::nullopt, c.found) << c.name;
    if (hit) {
      EXPECT_EQ(hit->source, "registry") << c.name;
    }
  }
}

// The lookup goes from the .lrcat extension to a class name, from there to that class's open
// command, and takes the program out of the command line. Photoshop must find nothing in the same
// registry.
TEST_F(EditorLookup, CatalogueAssociationIsForLightroomOnly) {
  const fs::path exe = tmp_ / "LR/Lightroom.exe";
  touch(exe);
  // This file exists, so the third row is turned down for its extension and not because the
  // program is missing.
  touch(tmp_ / "LR/Lightroom.bin");
  struct Case {
    const char* name;
    std::string command;
    bool found;
  };
  const Case cases[] = {
      {"quoted program, quoted %1", "\"" + exe.string() + "\" \"%1\"", true},
      {"unquoted first word", exe.string() + " %1", true},
      {"not an .exe", (tmp_ / "LR/Lightroom.bin").string() + " %1", false},
  };
  for (const Case& c : cases) {
    registry_.defaults.clear();
    // The blanks around the class name have to be trimmed before it becomes part of the next key;
    // with them, the command stored below would not be found.
    set_default("HKCU", "SOFTWARE\\Classes\\.lrcat", winreg::text_value(" Adobe.LR "));
    set_default("HKCU", "SOFTWARE\\Classes\\Adobe.LR\\shell\\open\\command", winreg::text_value(c.command));
    const auto hit = find(ExternalApp::Lightroom);
    EXPECT_EQ(hit.has_value(), c.found) << c.name;
    if (hit) {
      EXPECT_EQ(hit->path, exe.string()) << c.name;
    }
    EXPECT_FALSE(find(ExternalApp::Photoshop)) << c.name;
  }
}

// Of the folders whose names match, the last in name order wins, provided it holds the program.
// "Adobe Photoshop 2025" sorts last but is empty, so 2024 is taken; "Classic" sorts after "CC".
// The lower-case "adobe lightroom old" would come last of all, but holds only a .txt.
TEST_F(EditorLookup, ProgramFoldersPreferTheLastMatchingFolderThatHoldsTheProgram) {
  const fs::path adobe = tmp_ / "pf/Adobe";
  touch(adobe / "Adobe Photoshop 2023/Photoshop");
  touch(adobe / "Adobe Photoshop 2024/Photoshop");
  fs::create_directories(adobe / "Adobe Photoshop 2025");  // not installed there
  touch(adobe / "Adobe Lightroom CC/Lightroom");
  touch(adobe / "Adobe Lightroom Classic/Lightroom");
  touch(adobe / "adobe lightroom old/Lightroom.txt");
  variables_["ProgramW6432"] = (tmp_ / "pf").string();

  auto hit = find(ExternalApp::Photoshop);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->path, (adobe / "Adobe Photoshop 2024/Photoshop").string());
  EXPECT_EQ(hit->source, "dir");
  hit = find(ExternalApp::Lightroom);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->path, (adobe / "Adobe Lightroom Classic/Lightroom").string());

  // The variables are the only way to the program folders here, so without them the same files on
  // disk are no longer found.
  variables_.clear();
  EXPECT_FALSE(find(ExternalApp::Photoshop));
}

// Ids are compared exactly, with neither case folding nor trimming. Paths get the opposite
// treatment: blanks and quotes come off both ends, even when repeated or nested as in `" x "`, and
// a path of nothing but quotes becomes empty.
TEST(ExternalAppParsing, ExactIdsAndCleanPaths) {
  EXPECT_EQ(parse_external_app("photoshop"), ExternalApp::Photoshop);
  EXPECT_EQ(parse_external_app("lightroom"), ExternalApp::Lightroom);
  for (const char* other : {"Photoshop", "LIGHTROOM", "", " photoshop"}) EXPECT_FALSE(parse_external_app(other));
  EXPECT_EQ(clean_exe_path("  \"\"C:\\A B\\ps.exe\"\"  "), "C:\\A B\\ps.exe");
  EXPECT_EQ(clean_exe_path("\" x \""), "x");
  EXPECT_EQ(clean_exe_path("\"\""), "");
}

TEST(ReadRegDefault, RootsAndUtf16) {
  winreg::Registry registry;
  registry.defaults[{"HKLM", "k"}] = winreg::text_value("机器 😀");
  // The units are 0x0061, 0xD800, 0x0062 and the closing zero, low byte first. The length is given
  // because the text holds zero bytes, and the literal is split because "\xD8b" would read the b
  // as a third hex digit. The lone surrogate comes out as U+FFFD.
  registry.defaults[{"HKCR", "k"}] = {ValueKind::Text, std::string("a\0\x00\xD8" "b\0\0\0", 8)};  // lone surrogate
  EXPECT_EQ(winreg::read_reg_default(registry, "HKXX", "k"), "机器 😀");  // any other root is HKLM
  EXPECT_EQ(winreg::read_reg_default(registry, "HKCR", "k"), "a\xEF\xBF\xBD" "b");
  EXPECT_FALSE(winreg::read_reg_default(registry, "HKCU", "k"));
  // A zero unit at the very start gives an empty text, whatever follows it.
  EXPECT_EQ(winreg::utf16_until_nul(std::string("\0\0a\0", 4)), u"");
  // Three bytes are one whole unit and a half; the odd byte at the end is dropped.
  EXPECT_EQ(winreg::utf16_until_nul(std::string("a\0b", 3)), u"a");
}

// Calls the command bodies directly, with JSON arguments, over an application state whose data
// folder is temporary. The environment answers nothing, so a test knows which editors can be
// found.
class ExternalCommands : public ::testing::Test {
 protected:
  ExternalCommands() {
    app_.data_root = tmp_ / "data";
    // The folder has to exist before a command saves settings.json into it.
    fs::create_directories(app_.data_root);
    app_.outside.env = [](std::string_view) { return std::nullopt; };
  }
  Result<Reply> call(CommandBody body, const char* name, json args) { return body(Args(name, std::move(args)), context_); }
  // Unwraps a JSON answer. A failed command is recorded as a test failure and gives a null JSON,
  // so value() is not called on an error and the test can go on.
  json answer(Result<Reply> result) {
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error());
    return result.ok() ? std::get<json>(result.value()) : json();
  }

  TempDir tmp_;
  AppState app_;
  // Declared after app_ because members are initialised in that order and the context is built
  // from app_.
  CommandContext context_{app_, {}};
};

// Follows one setting all the way: the command stores it trimmed, in memory and in settings.json,
// the next command starts that program, and the listing then names "config" as its source.
TEST_F(ExternalCommands, EditorStartsWithThePictureAsItsOneArgument) {
  const fs::path record = place_recorder(tmp_ / "Adobe/Photoshop");
  ASSERT_TRUE(call(set_external_path_cmd, "set_external_path_cmd",
                   {{"app", "photoshop"}, {"path", " " + (tmp_ / "Adobe/Photoshop").string() + " "}})
                  .ok());
  EXPECT_EQ(app_.settings->copy().photoshop_path, (tmp_ / "Adobe/Photoshop").string());
  EXPECT_NE(testing::read_text(app_.data_root / "settings.json").find("Adobe/Photoshop"), std::string::npos);

  // Folder and file name both contain a blank. The script writes each argument in its own pair of
  // angle brackets, so a path split at the blanks would show. The picture itself does not exist,
  // and the command does not mind.
  const std::string picture = (tmp_ / "my pictures/a b.jpg").string();
  const json none = answer(call(open_in_external_cmd, "open_in_external_cmd", {{"app", "photoshop"}, {"path", picture}}));
  EXPECT_TRUE(none.is_null());
  EXPECT_EQ(wait_for_record(record), "<" + picture + ">\n");

  const json apps = answer(call(external_apps_cmd, "external_apps_cmd", json::object()));
  // Tests index into this list, so its order counts: Photoshop first, Lightroom second. An editor
  // that is not found keeps its entry, with a null path.
  ASSERT_EQ(apps["apps"].size(), 2u);
  EXPECT_EQ(apps["apps"][0]["source"], "config");
  EXPECT_EQ(apps["apps"][1]["id"], "lightroom");
  EXPECT_TRUE(apps["apps"][1]["path"].is_null());
  EXPECT_EQ(apps["apps"][1]["configured"], "");

  // Blanks clear the setting: detection is automatic again.
  ASSERT_TRUE(call(set_external_path_cmd, "set_external_path_cmd", {{"app", "photoshop"}, {"path", "   "}}).ok());
  EXPECT_EQ(answer(call(external_apps_cmd, "external_apps_cmd", json::object()))["apps"][0]["configured"], "");
}

// Counts log lines against a starting value. An unknown id is refused before any lookup and adds
// none; the lookup that finds nothing adds one, and the one whose program then fails to start adds
// another.
TEST_F(ExternalCommands, FailuresSayWhatIsMissingAndOnlyLookupsAreLogged) {
  const size_t logged = testing::log_lines_with();
  auto refused = call(open_in_external_cmd, "open_in_external_cmd", {{"app", "Photoshop"}, {"path", "/p.jpg"}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "未知程序: Photoshop");
  EXPECT_EQ(testing::log_lines_with(), logged);
  EXPECT_EQ(call(set_external_path_cmd, "set_external_path_cmd", {{"app", "gimp"}, {"path", ""}}).error(),
            "未知程序: gimp");

  refused = call(open_in_external_cmd, "open_in_external_cmd", {{"app", "lightroom"}, {"path", "/p.jpg"}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "没找到 Lightroom：装好它即可（或到 设置 → 外部 里手选 Lightroom 的路径）");
  EXPECT_EQ(testing::log_lines_with(), logged + 1);

  // A configured file that cannot be run is found, and its start fails.
  testing::write_text(tmp_ / "not-a-program", "plain text");
  // Writes the setting straight into the state, without the command. The lookup accepts the file
  // because it exists; only starting it shows that it is no program.
  app_.settings->with([&](TovrelSettings& s) { s.lightroom_path = (tmp_ / "not-a-program").string(); });
  refused = call(open_in_external_cmd, "open_in_external_cmd", {{"app", "lightroom"}, {"path", "/p.jpg"}});
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().starts_with("启动 Lightroom 失败: ")) << refused.error();
  EXPECT_EQ(testing::log_lines_with(), logged + 2);
}

// The sibling program is found through the extra plug-in folder of the pipeline. Only the exact
// mode "edit" adds the second argument; "Edit" and an empty mode open the picture for viewing.
TEST_F(ExternalCommands, SiblingViewerGetsThePictureAndEditModeAddsEdit) {
  const fs::path components = tmp_ / "components";
  const fs::path record = place_recorder(components / "Glimra");
  app_.pipeline = std::make_shared<PipelineState>(PipelineSetup{.image = {.extra_plugin_dir = components}});
  // The blank and the backslash test two things: the argument must arrive unchanged, while the
  // quoted list in the log doubles the backslash. The text after the list shows the path unescaped
  // again.
  const std::string picture = tmp_.path().string() + "/x \\y.jpg";
  struct Case {
    const char* mode;
    std::string recorded;
    std::string logged_args;
  };
  const Case cases[] = {
      {"edit", "<" + picture + ">\n<--edit>\n", "[\"" + tmp_.path().string() + "/x \\\\y.jpg\", \"--edit\"]（打开编辑"},
      {"Edit", "<" + picture + ">\n", "[\"" + tmp_.path().string() + "/x \\\\y.jpg\"]（打开看图"},
      {"", "<" + picture + ">\n", "]（打开看图: " + picture + "）"},
  };
  for (const Case& c : cases) {
    // A record left by the previous row would end the wait at once and be read in place of the new
    // one.
    fs::remove(record);
    // The line logged for "Edit" also matches the text expected for the empty mode, so the count
    // is taken afresh before each call.
    const size_t logged = testing::log_lines_with(c.logged_args);
    ASSERT_TRUE(call(open_in_main_cmd, "open_in_main_cmd", {{"path", picture}, {"mode", c.mode}}).ok()) << c.mode;
    EXPECT_EQ(wait_for_record(record), c.recorded) << c.mode;
    EXPECT_EQ(testing::log_lines_with(c.logged_args), logged + 1) << c.mode;
  }
}

// The order of the candidates decides: a/ is passed over because its Glimra is a folder, and b/
// wins although c/ holds the program as well.
TEST(LocateMainExe, FirstCandidateHoldingTheProgramAsAFile) {
  TempDir tmp;
  fs::create_directories(tmp / "a/Glimra");  // a folder of that name does not count
  touch(tmp / "b/Glimra");
  touch(tmp / "c/Glimra");
  EXPECT_EQ(locate_main_exe_in({tmp / "a", tmp / "b", tmp / "c"}), tmp / "b/Glimra");
  EXPECT_FALSE(locate_main_exe_in({tmp / "a", tmp / "none"}));
  auto missing = open_in_main("/p.jpg", "viewer", tmp / "a");
  // A search that is not limited to the given candidates may succeed on a machine that has the
  // program. The refusal is therefore checked only where it finds nothing.
  if (!locate_main_exe(tmp / "a")) {
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "没找到晴岫 Glimra（把岚舟与它放在同一目录，或装到默认位置即可联动）");
  }
}

// where_ describes the folders around a pretend program; the host and the report are both derived
// from it on demand. A test therefore changes where_ and lays out its files first, and asks for
// the report last.
class PluginCatalogue : public ::testing::Test {
 protected:
  PluginCatalogue() {
    // Only app/ is created; the local and roaming folders are merely named. The last member, the
    // extra plug-in folder, is unset until a test needs it.
    where_ = {tmp_ / "app", tmp_ / "local", tmp_ / "roaming", std::nullopt};
    fs::create_directories(tmp_ / "app");
  }
  // The callbacks read where_ each time they are called, so later changes count. They hold `this`,
  // so the host must not outlive the fixture.
  PluginHost host() {
    return PluginHost(PluginHostSetup{.plugin_roots =
                                          [this] {
                                            std::vector<fs::path> roots;
                                            for (auto& root : plugin_roots_at(where_)) roots.push_back(root.path);
                                            return roots;
                                          },
                                      .program_dir = [this] { return where_.exe_dir; },
                                      .temp_root = tmp_ / "tmp"});
  }
  json report() {
    // A fresh host for every report, so nothing an earlier host found can slip into the answer.
    PluginHost plugins = host();
    return plugins_report(plugins, {where_, tmp_ / "app/Tovrel"});
  }

  TempDir tmp_;
  ProgramLocation where_;
};

// With no uninstall file beside the program the copy counts as portable, and plug-ins belong in
// the plugin folder next to it. Both ffmpeg leftovers are decoys that must not make the plug-in
// appear installed.
TEST_F(PluginCatalogue, NothingInstalledInAPortableCopy) {
  touch(tmp_ / "app/ffmpeg_bin/ffmpeg");  // decodes, but is not an installed plug-in
  fs::create_directories(tmp_ / "app/plugin/ffmpeg");  // a folder without the program
  const json r = report();
  EXPECT_EQ(r["mode"], "portable");
  EXPECT_EQ(r["exe"], (tmp_ / "app/Tovrel").string());
  EXPECT_EQ(r["installRoot"], (tmp_ / "app/plugin").string());
  EXPECT_EQ(r["roots"], json::array({(tmp_ / "app").string()}));
  EXPECT_EQ(r["rootLabels"], json::array({"exe"}));
  ASSERT_EQ(r["plugins"].size(), 2u);
  const char* ids[] = {"ffmpeg", "raw_plugin"};
  for (size_t i = 0; i < 2; ++i) {
    const json& p = r["plugins"][i];
    EXPECT_EQ(p["id"], ids[i]);
    EXPECT_EQ(p["installed"], false);
    EXPECT_EQ(p["origin"], "none");
    EXPECT_TRUE(p["dir"].is_null());
    // The folder a plug-in would go into is reported even while `dir` is null.
    EXPECT_EQ(p["userDir"], (tmp_ / "app/plugin" / ids[i]).string());
  }
  EXPECT_EQ(r["plugins"][0]["name"], "HEIC / AVIF 解码插件");
  EXPECT_EQ(r["plugins"][0]["bundled"], true);
  EXPECT_EQ(r["plugins"][1]["type"], "raw");
}

TEST_F(PluginCatalogue, PluginJsonTextsAndOrigins) {
  where_.extra_plugin_dir = tmp_ / "extra";
  touch(tmp_ / "extra/plugin/raw_plugin/dcraw_emu");
  // Each member is judged by itself: the blank name and the numeric version fall back, the licence
  // and description are taken over, and the unknown "x" does no harm.
  testing::write_text(tmp_ / "extra/plugin/raw_plugin/plugin.json",
                      R"({"name": "  ", "version": 3, "license": "LGPL", "description": "<b>mine</b>", "x": 1})");
  touch(tmp_ / "app/plugin/ffmpeg/ffmpeg");
  // The program file alone makes the plug-in installed; a broken plugin.json only costs it its own
  // texts.
  testing::write_text(tmp_ / "app/plugin/ffmpeg/plugin.json", "{not json");
  const json r = report();
  const json& ffmpeg = r["plugins"][0];
  EXPECT_EQ(ffmpeg["installed"], true);
  EXPECT_EQ(ffmpeg["origin"], "exe");
  EXPECT_EQ(ffmpeg["name"], "HEIC / AVIF 解码插件");
  EXPECT_EQ(ffmpeg["version"], "");
  const json& raw = r["plugins"][1];
  EXPECT_EQ(raw["installed"], true);
  EXPECT_EQ(raw["origin"], "extra");
  EXPECT_EQ(raw["dir"], (tmp_ / "extra/plugin/raw_plugin").string());
  EXPECT_EQ(raw["name"], "RAW 解码插件");  // blank name keeps the default
  EXPECT_EQ(raw["desc"], "<b>mine</b>");   // the page shows it as text
  EXPECT_EQ(raw["version"], "");           // a number is no text
  EXPECT_EQ(raw["license"], "LGPL");
  EXPECT_EQ(r["rootLabels"], json::array({"exe", "extra"}));
  // A folder below none of the known roots still gets a label.
  EXPECT_EQ(plugin_root_label(where_, tmp_ / "elsewhere/plugin/x"), "other");
}

// The uninstall file beside the program is what switches the mode, and with it the install root
// moves from the program's folder to the roaming one.
TEST_F(PluginCatalogue, InstalledCopyKeepsPluginsInTheUserFolder) {
  touch(tmp_ / "app/uninstall");
  touch(tmp_ / "roaming/Glimra/plugin/ffmpeg/ffmpeg");
  const json r = report();
  EXPECT_EQ(r["mode"], "installed");
  EXPECT_EQ(r["installRoot"], (tmp_ / "roaming/Glimra/plugin").string());
  EXPECT_EQ(r["plugins"][0]["origin"], "user");
}

// The opener is passed in, so the recording script can take the file manager's place and show that
// it gets the folder as its one argument.
TEST_F(PluginCatalogue, OpeningAFolderMakesItAndHandsItToTheFileManager) {
  const fs::path record = place_recorder(tmp_ / "bin/opener");
  PluginHost plugins = host();
  ASSERT_TRUE(open_plugin_dir(plugins, where_, "raw_plugin", tmp_ / "bin/opener").ok());
  EXPECT_TRUE(fs::is_directory(tmp_ / "app/plugin/raw_plugin"));
  EXPECT_EQ(wait_for_record(record), "<" + (tmp_ / "app/plugin/raw_plugin").string() + ">\n");
  // Ids are matched exactly, and the message repeats the id as it was given.
  auto refused = open_plugin_dir(plugins, where_, "RAW_plugin", tmp_ / "bin/opener");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "未知插件: RAW_plugin");
  // Only the start of the message is fixed; the reason after it comes from the failed start.
  refused = open_plugin_dir(plugins, where_, "ffmpeg", tmp_ / "bin/no-such-opener");
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().starts_with("打开目录失败: ")) << refused.error();
}

}  // namespace
}  // namespace tovrel
