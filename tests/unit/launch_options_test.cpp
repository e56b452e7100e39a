#include "app/startup/launch_options.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(ParseLaunchArgs, OptionsAndBarePaths) {
  TempDir tmp;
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
  const Case cases[] = {
      {"--folder last: nothing", {"--folder"}, std::nullopt, {}},
      {"a value is taken whatever it looks like", {"--folder", "--theme", "dark"}, "--theme", {}},
      {"--files splits, trims and drops empty parts", {"--files", " a.jpg ; ; b.jpg "}, std::nullopt, {"a.jpg", "b.jpg"}},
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

}  // namespace
}  // namespace tovrel
