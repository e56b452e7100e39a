/*
 * Checks how launch arguments, a later launch and files dropped on the window turn into a folder
 * and a file list, then how the data folder is locked and how the process mode is chosen. Parsed
 * options from a later launch are merged into the stored StartupArgs, and an event goes out when
 * that launch brings a folder. Drops go through drop_payload, and on_window_event sends the result
 * after ending the drag state. The tests build real files in a TempDir because bare paths count
 * only when they exist.
 */
#include "app/startup/launch_options.h"
#include "app/startup/process_modes.h"

#include <gtest/gtest.h>

#include "app/startup/data_roots.h"
#include "app/startup/outside_launches.h"

#include "test_support.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(ParseLaunchArgs, OptionsAndBarePaths) {
  TempDir tmp;
  // A bare file adds itself to the list and its parent to the folder, so y.jpg inside d1 makes d1
  // the folder.
  const std::string dir1 = (tmp / "d1").string(), dir2 = (tmp / "d2").string(), file = (tmp / "d1/y.jpg").string();
  fs::create_directories(dir1);
  fs::create_directories(dir2);
  testing::write_text(file, "");
  using Args = std::vector<std::string>;
  using Files = std::vector<std::string>;
  struct Case {
    const char* name;
    Args args;
    std::optional<std::string> folder;
    Files files;
  };
  // Arguments act from left to right. An option replaces what came before it, while a bare file is
  // appended and a bare folder fills the folder only if it is still unset. In the row with the
  // bare file first, the file sets folder d1 and a list of one; --files then replaces the list
  // with x.jpg but leaves d1 alone. After --folder has swallowed --theme, dark is just a bare path
  // that does not exist.
  const Case cases[] = {
      {"--folder last: nothing", {"--folder"}, std::nullopt, {}},
      {"a value is taken whatever it looks like", {"--folder", "--theme", "dark"}, "--theme", {}},
      {"--files splits, trims and drops empty parts", {"--files", " a.jpg ; ; b.jpg "}, std::nullopt, {"a.jpg", "b.jpg"}},
      // An ideographic space (U+3000) and a no-break space (U+00A0) are white space too.
      {"--files trims Unicode white space", {"--files", "\xE3\x80\x80" "a.jpg\xC2\xA0;\xE3\x80\x80"}, std::nullopt,
       {"a.jpg"}},
      {"a bare file, then --files replaces the list", {file, "--files", "x.jpg"}, dir1, {"x.jpg"}},
      {"--files, then a bare file is appended", {"--files", "x.jpg", file}, dir1, {"x.jpg", file}},
      {"two bare folders: the first wins", {dir1, dir2}, dir1, {}},
      {"a bare folder after --folder is ignored", {"--folder", dir2, dir1}, dir2, {}},
      {"--folder after a bare folder replaces it", {dir1, "--folder", dir2}, dir2, {}},
      {"other letter case is no option", {"--Folder", dir1}, dir1, {}},
      {"missing paths are ignored", {(tmp / "nope").string()}, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    const auto options = parse_launch_args(c.args);
    EXPECT_EQ(options.folder, c.folder) << c.name;
    EXPECT_EQ(options.files, c.files) << c.name;
  }
  const auto looks = parse_launch_args({"--theme", "light", "--accent", "#ff0000", "--components", "/c"});
  EXPECT_EQ(looks.theme, "light");
  EXPECT_EQ(looks.accent, "#ff0000");
  EXPECT_EQ(looks.components, fs::path("/c"));
}

TEST(ParseLaunchArgs, AHandedOverLaunchMeansPathsInItsOwnWorkingFolder) {
  TempDir tmp;
  fs::create_directories(tmp / "theirs/shoot");
  testing::write_text(tmp / "theirs/shoot/a.jpg", "");
  // The second argument is the folder that relative paths start from. It has to be applied before
  // the check for existence, or shoot/a.jpg would be looked up in the test's own working folder
  // and ignored.
  const auto options = parse_launch_args({"shoot/a.jpg", "--components", "c"}, tmp / "theirs");
  EXPECT_EQ(options.folder, (tmp / "theirs/shoot").string());
  EXPECT_EQ(options.files, std::vector<std::string>{(tmp / "theirs/shoot/a.jpg").string()});
  EXPECT_EQ(options.components, tmp / "theirs/c");
  // Neither x nor y.jpg exists: values given through options are joined to the working folder
  // without being looked up, and an absolute path stays as it is.
  const auto listed = parse_launch_args({"--folder", "x", "--files", "y.jpg;/abs.jpg"}, tmp / "theirs");
  EXPECT_EQ(listed.folder, (tmp / "theirs/x").string());
  EXPECT_EQ(listed.files, (std::vector<std::string>{(tmp / "theirs/y.jpg").string(), "/abs.jpg"}));
}

// Keeps events in the order they were sent, so order can be checked as well as content. The
// callback points back to this object, which must outlive it.
struct Emitted {
  std::vector<std::pair<std::string, json>> events;
  EmitEvent emit() {
    return [this](const std::string& event, const json& payload) { events.emplace_back(event, payload); };
  }
};

TEST(SecondInstance, ReplacesWhatTheLaunchSuppliesAndOpensItsFolder) {
  TempDir tmp;
  fs::create_directories(tmp / "b");
  testing::write_text(tmp / "b/2.jpg", "");
  AppState app;
  // A known starting state, so that each later check can tell a replaced field from a kept one.
  app.startup.with([](StartupArgs& s) { s = {{"/a/1.jpg"}, "/a", "dark", std::nullopt}; });
  Emitted seen;

  // Files without a folder: stored, no event.
  on_second_instance(app, {"/usr/bin/Tovrel", "--files", "/c/3.jpg", "--theme", "light"}, "/", seen.emit());
  EXPECT_TRUE(seen.events.empty());
  // copy() gives a snapshot, so it is taken again after the next launch.
  StartupArgs stored = app.startup.copy();
  EXPECT_EQ(stored.files, std::vector<std::string>{"/c/3.jpg"});
  EXPECT_EQ(stored.folder, "/a");
  EXPECT_EQ(stored.theme, "light");

  // A relative folder of the later launch, from its own working folder.
  on_second_instance(app, {"/usr/bin/Tovrel", "b"}, tmp.path().string(), seen.emit());
  ASSERT_EQ(seen.events.size(), 1u);
  EXPECT_EQ(seen.events[0].first, "open-folder");
  // The payload holds just what this launch supplied. Its files are empty and its theme is null,
  // although the stored state still has /c/3.jpg from the launch before.
  EXPECT_EQ(seen.events[0].second, (json{{"folder", (tmp / "b").string()},
                                         {"files", json::array()},
                                         {"theme", nullptr},
                                         {"accent", nullptr}}));
  stored = app.startup.copy();
  EXPECT_EQ(stored.folder, (tmp / "b").string());
  EXPECT_EQ(stored.files, std::vector<std::string>{"/c/3.jpg"});  // no files given: kept
  on_second_instance(app, {}, "/", seen.emit());                   // nothing at all: nothing happens
  EXPECT_EQ(seen.events.size(), 1u);
}

TEST(DropPayload, FolderAndFilesInDropOrder) {
  TempDir tmp;
  for (const char* file : {"a/1.jpg", "a/2.jpg", "a/3.jpg", "b/4.jpg"}) testing::write_text(tmp / file, "");
  const std::string a = (tmp / "a").string(), b = (tmp / "b").string();
  const std::string f1 = a + "/1.jpg", f2 = a + "/2.jpg", f3 = a + "/3.jpg", f4 = b + "/4.jpg";
  struct Case {
    const char* name;
    std::vector<std::string> dropped;
    std::optional<json> payload;
  };
  // The first dropped path that exists decides the folder: a folder gives itself, a file gives its
  // parent. With f4 first and then a, the folder is b and the later a changes nothing. Files keep
  // their drop order wherever they lie, and no payload at all means no second event.
  const Case cases[] = {
      {"one folder", {a}, json{{"folder", a}, {"files", json::array()}}},
      {"three files of one folder", {f2, f1, f3}, json{{"folder", a}, {"files", {f2, f1, f3}}}},
      {"a file, then a folder", {f4, a}, json{{"folder", b}, {"files", {f4}}}},
      {"a folder, then a file elsewhere", {a, f4}, json{{"folder", a}, {"files", {f4}}}},
      {"only missing paths", {a + "/gone.jpg", (tmp / "gone").string()}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(drop_payload(c.dropped), c.payload) << c.name;
    Emitted seen;
    on_window_event({shell::WindowEvent::Kind::Dropped, c.dropped}, seen.emit());
    ASSERT_FALSE(seen.events.empty()) << c.name;
    // The drag state ends even when none of the dropped paths exist.
    EXPECT_EQ(seen.events[0], (std::pair<std::string, json>{"drag-over", false})) << c.name;  // always first
    EXPECT_EQ(seen.events.size(), c.payload ? 2u : 1u) << c.name;
  }
  Emitted seen;
  on_window_event({shell::WindowEvent::Kind::DragEntered, {}}, seen.emit());
  on_window_event({shell::WindowEvent::Kind::DragLeft, {}}, seen.emit());
  EXPECT_EQ(seen.events, (std::vector<std::pair<std::string, json>>{{"drag-over", true}, {"drag-over", false}}));
}

TEST(DataRootLock, ASecondHolderIsRefusedUntilTheFirstLetsGo) {
  TempDir tmp;
  // The lock lasts as long as this file stays open, so `first` has to stay alive through the
  // second attempt; closing it is what lets the third one succeed.
  auto first = lock_data_root(tmp.path());
  ASSERT_TRUE(first.ok());
  // flock belongs to the open file, so a second open in this process stands for a second process.
  auto second = lock_data_root(tmp.path());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "数据目录正被另一个岚舟使用：" + tmp.path().string());
  first->close();
  EXPECT_TRUE(lock_data_root(tmp.path()).ok());
  EXPECT_TRUE(lock_data_root(tmp / "missing").ok());  // nothing can be written there: not locked
}

}  // namespace
}  // namespace tovrel

namespace tovrel {
namespace {

// The helper's argument selects its mode wherever it stands, also as another option's value; only
// the whole argument counts.
TEST(ProcessModes, TheHelperArgumentAnywhereSelectsTheHelper) {
  // Unlike parse_launch_args, this choice does not treat an argument as the value of the option
  // before it, so --folder followed by --apply-update still selects the helper. In the last row a
  // suffix, other letter case and a longer path each fail the exact match.
  const struct {
    std::vector<std::string> args;
    ProcessMode mode;
  } cases[] = {
      {{}, ProcessMode::Application},
      {{"--folder", "/pictures"}, ProcessMode::Application},
      {{"--apply-update"}, ProcessMode::ApplyUpdate},
      {{"--pid", "7", "--apply-update", "--target", "/opt/Tovrel"}, ProcessMode::ApplyUpdate},
      {{"--folder", "--apply-update"}, ProcessMode::ApplyUpdate},
      {{"--apply-update=1", "--APPLY-UPDATE", "/x/--apply-update"}, ProcessMode::Application},
  };
  // The leading :: is needed because plain testing would find tovrel::testing here, not
  // GoogleTest's namespace.
  for (const auto& c : cases) EXPECT_EQ(choose_process_mode(c.args), c.mode) << ::testing::PrintToString(c.args);
}

}  // namespace
}  // namespace tovrel
