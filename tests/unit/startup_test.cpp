/*
 * Checks how the program settles on its data and cache folders, and how it reports the choice in
 * one log line. The two select functions take the writability probe as a callable, so their tests
 * use made-up paths and never touch the disk. The tests of dir_writable and private_temp_data_root
 * work on real files inside a TempDir, because links, owners and modes are what they are about.
 * The last test compares the formatted startup line character for character.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "app/startup/data_roots.h"
#include "test_support.h"

namespace tovrel {
namespace {

using testing::TempDir;

TEST(SelectDataRoot, TakesTheFirstWritableCandidateAndNamesTheFirstAsFallback) {
  const fs::path exe = "/apps/tovrel", roaming = "/home/u/.config", temp = "/tmp";
  const fs::path portable = exe / "tovrel", per_user = roaming / "Tovrel", temporary = temp / "tovrel";
  // `writable` is the whole set of paths the fake probe accepts; `fallback` is the preferred
  // folder that was refused, or empty when the first choice held.
  struct Case {
    const char* name;
    std::optional<fs::path> exe_dir;
    bool installed;
    std::set<fs::path> writable;
    fs::path root;
    std::optional<fs::path> fallback;
  };
  // With `exe_dir` set, not installed and only `per_user` writable, `portable` is probed and
  // refused, so the root is `per_user` and the fallback `portable`. An installed copy skips
  // `portable` altogether, so it reports no fallback.
  const Case cases[] = {
      {"portable copy in a writable folder", exe, false, {portable, per_user}, portable, std::nullopt},
      {"installed copy, even with a writable folder", exe, true, {portable, per_user}, per_user, std::nullopt},
      {"portable copy in a read-only folder", exe, false, {per_user}, per_user, portable},
      {"both candidates refused", exe, false, {}, temporary, portable},
      {"no executable folder, per-user refused", std::nullopt, false, {temporary}, temporary, per_user},
  };
  for (const auto& c : cases) {
    std::vector<fs::path> probed;
    const auto choice = select_data_root({c.exe_dir, roaming, temp, c.installed}, [&](const fs::path& p) {
      probed.push_back(p);
      return c.writable.count(p) > 0;
    });
    EXPECT_EQ(choice.root, c.root) << c.name;
    EXPECT_EQ(choice.fallback, c.fallback) << c.name;
    EXPECT_LE(probed.size(), 2u) << c.name << ": the last resort is used unprobed";
  }
}

TEST(SelectCacheRoot, FirstThatProbesElseTheFirstUnprobed) {
  const std::vector<fs::path> candidates = {"/apps/tovrel-cache", "/home/u/.local/share/Tovrel/tovrel-cache",
                                            "/tmp/tovrel-cache"};
  // Builds a probe that accepts exactly one path. The inner lambda copies `yes`, since it outlives
  // the parameter.
  const auto only = [](fs::path yes) { return [yes](const fs::path& p) { return p == yes; }; };
  EXPECT_EQ(select_cache_root(candidates, only(candidates[0])).fallback, std::nullopt);
  const auto second = select_cache_root(candidates, only(candidates[1]));
  EXPECT_EQ(second.root, candidates[1]);
  EXPECT_EQ(second.fallback, candidates[0]);
  // With every candidate refused, the first is returned anyway, unlike the data root, which ends
  // at the temporary folder.
  const auto none = select_cache_root(candidates, only("/nowhere"));
  EXPECT_EQ(none.root, candidates[0]);
}

TEST(DirWritable, CreatesTheFolderAndLeavesNoProbeFile) {
  TempDir tmp;
  EXPECT_TRUE(dir_writable(tmp / "a/b/c"));
  EXPECT_TRUE(fs::is_directory(tmp / "a/b/c"));
  EXPECT_FALSE(fs::exists(tmp / "a/b/c/.write_test"));
  testing::write_text(tmp / "file", "");
  // A regular file as parent makes creation fail even for root, which a read-only mode would not.
  EXPECT_FALSE(dir_writable(tmp / "file/sub"));
  // A planted link under the probe's name is not followed.
  fs::create_directories(tmp / "d");
  testing::write_text(tmp / "victim", "keep me");
  // The link's target exists and is writable, so a probe that followed it would succeed and could
  // overwrite the text checked below.
  fs::create_symlink(tmp / "victim", tmp / "d/.write_test");
  EXPECT_FALSE(dir_writable(tmp / "d"));
  EXPECT_EQ(testing::read_text(tmp / "victim"), "keep me");
}

// Unlike the link above, a plain file under the probe's name must not make the folder count as
// unwritable, and it is gone afterwards.
TEST(DirWritable, ALeftoverProbeFileIsNoObstacle) {
  TempDir tmp;
  testing::write_text(tmp / "d/.write_test", "left by a probe that was cut short");
  EXPECT_TRUE(dir_writable(tmp / "d"));
  EXPECT_FALSE(fs::exists(tmp / "d/.write_test"));
}

// Another user (here the made-up uid 4242) got to the shared "tovrel" first, or planted a link there.
TEST(PrivateTempDataRoot, AFolderThatIsNotOursIsNeverUsed) {
  TempDir tmp;
  const fs::path own = tmp / "tovrel";
  EXPECT_EQ(private_temp_data_root(own), own);
  EXPECT_EQ(fs::status(own).permissions() & fs::perms::all, fs::perms::owner_all);

  fs::create_directories(tmp / "foreign");
  // The link dangles on purpose: anything created through it would show up as `elsewhere`.
  fs::create_symlink(tmp / "elsewhere", tmp / "linked");
  for (const fs::path& taken : {tmp / "foreign", tmp / "linked"}) {
    // The chown is tried only for `foreign`; without the right to do it that case is skipped,
    // while `linked` is still checked.
    if (taken == tmp / "foreign" && ::chown(taken.c_str(), 4242, 4242) != 0) continue;  // needs root
    const fs::path chosen = private_temp_data_root(taken);
    // The user id is joined to the name itself, not added as a subfolder: for uid 1000, `linked`
    // becomes `linked-1000`.
    EXPECT_EQ(chosen, fs::path(taken).concat("-" + std::to_string(::geteuid()))) << taken;
    struct stat info {};
    // lstat, not stat, so that a link in the chosen place would fail the directory check instead
    // of passing for its target.
    ASSERT_EQ(::lstat(chosen.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  }
  EXPECT_FALSE(fs::exists(tmp / "elsewhere")) << "nothing was made through the link";
}

TEST(StartupLine, QuotesOptionalPathsAndListsTheRoots) {
  StartupLine line{fs::path("/apps/Tovrel"),
                   "/apps/tovrel",
                   std::nullopt,
                   "/apps/tovrel-cache",
                   fs::path("/ro/tovrel-cache"),
                   std::string("/photos/a \"b\""),
                   {"/apps", "/extra"},
                   std::nullopt};
  // Optional values print as Some("…") with inner quotes escaped, or None; the two roots print
  // bare.
  EXPECT_EQ(format_startup_line(line),
            "启动 exe=Ok(\"/apps/Tovrel\") 数据根=/apps/tovrel 回退自=None 缓存根=/apps/tovrel-cache "
            "缓存回退自=Some(\"/ro/tovrel-cache\") 初始文件夹=Some(\"/photos/a \\\"b\\\"\") "
            "插件根=[\"/apps\", \"/extra\"] 晴岫=None");
  line.exe = fail("No such file or directory (os error 2)");
  line.plugin_roots.clear();
  EXPECT_NE(format_startup_line(line).find("exe=Err(\"No such file or directory (os error 2)\")"), std::string::npos);
  EXPECT_NE(format_startup_line(line).find("插件根=[]"), std::string::npos);
}

}  // namespace
}  // namespace tovrel
