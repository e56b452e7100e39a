#include "core/platform/private_dir.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "test_support.h"

namespace tovrel::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(PrivateDir, AnOpenFolderOfOursIsClosed) {
  TempDir tmp;
  const fs::path wanted = tmp / "ours";
  fs::create_directories(wanted);
  ::chmod(wanted.c_str(), 0777);
  EXPECT_FALSE(is_private_dir(wanted));
  auto made = make_private_dir(wanted, "test");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, wanted);
  EXPECT_TRUE(is_private_dir(wanted));
}

// A link or a file planted under the wanted name is never followed or used: a fresh folder
// beside it serves instead, and whatever the link points at stays as it was.
TEST(PrivateDir, APlantedNameGivesAFreshFolderBesideIt) {
  TempDir tmp;
  fs::create_directories(tmp / "elsewhere");
  ::chmod((tmp / "elsewhere").c_str(), 0755);
  fs::create_directory_symlink(tmp / "elsewhere", tmp / "linked");
  testing::write_text(tmp / "file", "");
  for (const fs::path& wanted : {tmp / "linked", tmp / "file"}) {
    EXPECT_FALSE(is_private_dir(wanted));
    auto made = make_private_dir(wanted, "test");
    ASSERT_TRUE(made) << made.error();
    EXPECT_NE(*made, wanted);
    EXPECT_EQ(made->parent_path(), tmp.path());
    EXPECT_EQ(made->filename().string().rfind(wanted.filename().string() + "-", 0), 0u) << *made;
    EXPECT_TRUE(is_private_dir(*made));
  }
  struct stat info {};
  ASSERT_EQ(::stat((tmp / "elsewhere").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
}

}  // namespace
}  // namespace tovrel::platform
