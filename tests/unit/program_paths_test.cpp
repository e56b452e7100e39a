#include "core/platform/program_paths.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace tovrel {
namespace {

using testing::TempDir;
using testing::write_text;

std::vector<std::string> labels(const std::vector<LabeledRoot>& roots) {
  std::vector<std::string> out;
  for (const auto& root : roots) out.push_back(root.label);
  return out;
}

TEST(PluginRoots, FollowTheCopyKindAndTheComponentsFolder) {
  TempDir tmp;
  const fs::path exe = tmp / "app", elsewhere = tmp / "components", local = tmp / "local", roaming = tmp / "roaming";
  fs::create_directories(exe);
  fs::create_directories(local / "Glimra");

  // A portable copy without --components: the executable's folder only.
  EXPECT_EQ(labels(plugin_roots_at({exe, local, roaming, std::nullopt})), (std::vector<std::string>{"exe"}));
  // --components naming the executable's own folder is not listed twice, however it is spelt.
  for (const fs::path& same : {exe, fs::path(exe.string() + "/"), exe / ".", exe / ".." / "app"}) {
    EXPECT_EQ(labels(plugin_roots_at({exe, local, roaming, same})), (std::vector<std::string>{"exe"})) << same;
  }

  // An installed copy with --components elsewhere: exe, extra, user.
  write_text(exe / "uninstall", "");
  const auto installed = plugin_roots_at({exe, local, roaming, elsewhere});
  EXPECT_EQ(labels(installed), (std::vector<std::string>{"exe", "extra", "user"}));
  EXPECT_EQ(installed[2].path, roaming / "Glimra");
}

TEST(IsInstalled, DecidesByUninstallFileSiblingFolderOrSystemPlace) {
  TempDir tmp;
  const fs::path exe = tmp / "app", local = tmp / "local";
  fs::create_directories(exe / "uninstall");  // a folder of that name does not count
  EXPECT_FALSE(is_installed_at({exe, local, tmp / "r", std::nullopt}));
  // Copied into the sibling viewer's folder: installed without an uninstall file.
  fs::create_directories(local / "Glimra");
  EXPECT_TRUE(is_installed_at({local / "Glimra", local, tmp / "r", std::nullopt}));
  EXPECT_TRUE(is_installed_at({fs::path("/usr/bin"), local, tmp / "r", std::nullopt}));
  EXPECT_TRUE(is_installed_at({fs::path("/opt/tovrel"), local, tmp / "r", std::nullopt}));
  EXPECT_FALSE(is_installed_at({std::nullopt, local, tmp / "r", std::nullopt}));
  EXPECT_FALSE(is_installed_at({fs::path("/"), std::nullopt, tmp / "r", std::nullopt}));
}

TEST(FindPluginDir, TakesTheFirstRootThatHasTheFolder) {
  TempDir tmp;
  fs::create_directories(tmp / "b/plugin/raw_plugin");
  fs::create_directories(tmp / "c/plugin/raw_plugin");
  write_text(tmp / "a/plugin/raw_plugin", "a file, not a folder");
  const std::vector<fs::path> roots = {tmp / "a", tmp / "b", tmp / "c"};
  EXPECT_EQ(find_plugin_dir_in(roots, "raw_plugin"), tmp / "b/plugin/raw_plugin");
  EXPECT_EQ(find_plugin_dir_in(roots, "ffmpeg"), std::nullopt);
}

}  // namespace
}  // namespace tovrel
