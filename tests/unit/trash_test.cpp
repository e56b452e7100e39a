/*
 * Moves real files to trash folders laid out as on a Linux desktop and checks where they land,
 * what their info files say and what is left behind on failure. Tests call move_to_trash with a
 * TrashPlaces that names the home trash and, optionally, the top folder of the file's mount, plus
 * a fixed time, so the info text can be compared whole. The Trash fixture keeps pictures and home
 * trash under the temporary folder; OtherMountDir and BindMount supply a second mount. Where the
 * machine offers none, those tests are skipped.
 */
#include "core/platform/trash.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "core/base/text.h"
#include "test_support.h"

namespace tovrel::platform {
namespace {

using tovrel::testing::read_text;
using tovrel::testing::TempDir;
using tovrel::testing::write_text;

// The user's number as text, as it appears in the per-user folders .Trash-UID and .Trash/UID.
const std::string UID = std::to_string(::geteuid());

// 2025-03-07 13:04:05 UTC.
const SystemTime WHEN = std::chrono::system_clock::from_time_t(1741352645);

// A folder on another mount than the temporary folder, to stand as a mount's top folder; empty
// when this machine has none we may write.
class OtherMountDir {
 public:
  // Leaves the path empty on every way out that finds no usable mount, and callers must test for
  // that. Equal device numbers mean that /dev/shm is no separate file system here.
  OtherMountDir() {
    struct stat shm {}, tmp {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(fs::temp_directory_path().c_str(), &tmp) != 0) return;
    if (shm.st_dev == tmp.st_dev || ::access("/dev/shm", W_OK) != 0) return;
    fs::path dir = "/dev/shm/tovrel-trash-test-" + std::to_string(::getpid());
    std::error_code error;
    // create_directories answers false for a folder that is already there, so a folder this object
    // did not make is neither used nor removed. Two objects alive in one process would therefore
    // share one name, and the second would stay empty.
    if (fs::create_directories(dir, error)) path_ = dir;
  }
  ~OtherMountDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

class Trash : public ::testing::Test {
 protected:
  // The deletion date is written in local time, so without a fixed zone the expected texts would
  // depend on the machine.
  testing::LocalTimeZone utc_;  // the times these tests write are read back as UTC

  // Without a second entry the top folder of the file's mount is looked up, as the bind mount
  // tests below rely on.
  TrashPlaces places() const { return TrashPlaces{home_ / "Trash", std::nullopt}; }
  fs::path home_trash() const { return home_ / "Trash"; }

  TempDir home_;
  TempDir pictures_;
};

TEST_F(Trash, AFileGoesToTheHomeTrashWithARestorableInfoFile) {
  const fs::path file = pictures_ / "my photo 岚.jpg";
  write_text(file, "pixels");
  auto trashed = move_to_trash(file, places(), WHEN);
  ASSERT_TRUE(trashed.ok()) << trashed.error();

  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(trashed->file, home_trash() / "files" / "my photo 岚.jpg");
  EXPECT_EQ(read_text(trashed->file), "pixels");
  EXPECT_EQ(trashed->info, home_trash() / "info" / "my photo 岚.jpg.trashinfo");
  // The info file holds the folder with its links resolved, and the temporary folder may itself be
  // reached through a link.
  const std::string folder = fs::canonical(pictures_.path()).string();
  EXPECT_EQ(read_text(trashed->info), "[Trash Info]\nPath=" + trash_path_escape(folder) +
                                          "/my%20photo%20%E5%B2%9A.jpg\nDeletionDate=2025-03-07T13:04:05\n");
  // The trash is for its owner alone: 0700, with no rights for group or others.
  EXPECT_EQ(fs::status(home_trash()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(Trash, ARelativePathIsMadeFullAgainstTheCurrentFolder) {
  write_text(pictures_ / "sub" / "r.jpg", "r");
  const fs::path before = fs::current_path();
  fs::current_path(pictures_.path());
  auto trashed = move_to_trash("sub/../sub/r.jpg", places(), WHEN);
  // The current folder belongs to the whole process, so it is put back before the first assertion
  // that could leave the test.
  fs::current_path(before);
  ASSERT_TRUE(trashed.ok()) << trashed.error();
  EXPECT_NE(read_text(trashed->info).find("Path=" + trash_path_escape(fs::canonical(pictures_.path()).string()) +
                                          "/sub/r.jpg\n"),
            std::string::npos);
}

TEST_F(Trash, ATakenNameGetsTheNextNumberBeforeTheExtension) {
  fs::create_directories(home_trash() / "info");
  write_text(home_trash() / "info" / "b.jpg.trashinfo", "left by someone else");
  write_text(home_trash() / "files" / "a.jpg", "older");
  // The rows build on each other: a name taken by one row pushes the next to a higher number,
  // a.2.jpg and then a.3.jpg. README has no extension, so its number goes to the end.
  const struct {
    const char* folder;
    const char* name;
    const char* lands_as;
  } cases[] = {
      {"one", "a.jpg", "a.2.jpg"},  // files/a.jpg is taken, though it has no info file
      {"two", "a.jpg", "a.3.jpg"},
      {"one", "b.jpg", "b.2.jpg"},  // an info file alone also holds the name
      {"one", "README", "README"},
      {"two", "README", "README.2"},
  };
  for (const auto& item : cases) {
    const fs::path file = pictures_ / item.folder / item.name;
    // The folder's name is the content, which tells the equally named files apart once they are in
    // the trash.
    write_text(file, item.folder);
    auto trashed = move_to_trash(file, places(), WHEN);
    ASSERT_TRUE(trashed.ok()) << item.name << ": " << trashed.error();
    EXPECT_EQ(trashed->file, home_trash() / "files" / item.lands_as);
    EXPECT_EQ(trashed->info, home_trash() / "info" / (std::string(item.lands_as) + ".trashinfo"));
    EXPECT_EQ(read_text(trashed->file), item.folder);
  }
  // Neither of the entries that were there first may be overwritten or changed by the moves.
  EXPECT_EQ(read_text(home_trash() / "files" / "a.jpg"), "older");
  EXPECT_EQ(read_text(home_trash() / "info" / "b.jpg.trashinfo"), "left by someone else");
}

TEST_F(Trash, ASymbolicLinkIsTrashedItselfNeverItsTarget) {
  write_text(pictures_ / "target.jpg", "keep me");
  fs::create_symlink(pictures_ / "target.jpg", pictures_ / "link.jpg");
  auto trashed = move_to_trash(pictures_ / "link.jpg", places(), WHEN);
  ASSERT_TRUE(trashed.ok()) << trashed.error();
  EXPECT_EQ(read_text(pictures_ / "target.jpg"), "keep me");
  // symlink_status looks at the link itself; a plain exists would follow it.
  EXPECT_FALSE(fs::exists(fs::symlink_status(pictures_ / "link.jpg")));
  EXPECT_TRUE(fs::is_symlink(trashed->file));
  EXPECT_NE(read_text(trashed->info).find("/link.jpg\n"), std::string::npos);
}

TEST_F(Trash, WhatCannotBeTrashedIsAnErrorAndLeavesNoInfoFile) {
  write_text(pictures_ / "kept.jpg", "x");
  // A missing file, a missing folder and the root folder, which has no parent to be moved out of.
  for (const fs::path& path : {pictures_ / "missing.jpg", pictures_ / "no-folder" / "x.jpg", fs::path("/")}) {
    auto trashed = move_to_trash(path, places(), WHEN);
    EXPECT_FALSE(trashed.ok()) << path;
  }
  EXPECT_NE(move_to_trash(pictures_ / "missing.jpg", places(), WHEN).error().find("No such file"), std::string::npos);
  // Either outcome is fine: the info folder was not made at all, or it was made and the info file
  // was taken back.
  EXPECT_TRUE(!fs::exists(home_trash() / "info") || fs::is_empty(home_trash() / "info"));
}

TEST_F(Trash, AFifoIsRefusedAndStaysWhereItIs) {
  // The picture extension shows that the refusal goes by the kind of file and not by its name.
  const fs::path fifo = pictures_ / "pipe.jpg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto trashed = move_to_trash(fifo, places(), WHEN);
  ASSERT_FALSE(trashed.ok());
  EXPECT_NE(trashed.error().find("not a regular file"), std::string::npos) << trashed.error();
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(!fs::exists(home_trash() / "info") || fs::is_empty(home_trash() / "info"));
}

// An info file is named after the trashed file plus ".trashinfo", so names of 246 to 255 bytes
// need a shorter name in the trash; the full original path stays in the info file.
TEST_F(Trash, ANameTooLongForItsInfoFileIsShortenedAndThePathKeptWhole) {
  // The suffix takes 10 bytes and a file name may have 255, so 245 are left for the name in the
  // trash; this one would need 260.
  const std::string stem_250(246, 'n');                  // + ".jpg" = 250 bytes
  // The cut falls among the three-byte characters at the end: 245 - 138 leaves 107 bytes, which is
  // 35 characters and two bytes over, so cutting by bytes alone would split one.
  const std::string chinese = std::string(82, 'c') + std::string(56, 'x') + "岚岚岚岚岚岚岚岚岚岚岚岚岚岚岚岚岚岚岚岚岚岚岚岚岚岚岚岚岚岚岚岚岚岚岚岚岚岚";  // 252 bytes
  const std::string no_extension(255, 'z');
  // The first name comes again at the end, when its shortened form is already taken, so the number
  // has to fit into the limit as well.
  for (const std::string& name : {stem_250 + ".jpg", chinese, no_extension, stem_250 + ".jpg"}) {
    SCOPED_TRACE(name.size());
    const fs::path file = pictures_ / name;
    write_text(file, name);
    auto trashed = move_to_trash(file, places(), WHEN);
    ASSERT_TRUE(trashed.ok()) << trashed.error();
    const std::string info_name = trashed->info.filename().string();
    EXPECT_LE(info_name.size(), 255u);
    EXPECT_EQ(info_name, trashed->file.filename().string() + ".trashinfo");
    EXPECT_TRUE(is_valid_utf8(info_name)) << "a character is never cut in two";
    if (name.ends_with(".jpg")) {
      EXPECT_TRUE(info_name.ends_with(".jpg.trashinfo")) << info_name;
    }
    EXPECT_EQ(read_text(trashed->file), name);
    // The part after the last slash is compared whole, so a shortened name in the info file would
    // fail here.
    EXPECT_NE(read_text(trashed->info).find("/" + trash_path_escape(name) + "\n"), std::string::npos);
  }
}

TEST(TrashMount, TheTopFolderOfAMountIsItsHighestFolderOnTheSameMount) {
  OtherMountDir other;
  if (other.path().empty()) GTEST_SKIP() << "no writable /dev/shm on a mount of its own";
  auto top = mount_top(other.path());
  ASSERT_TRUE(top.ok()) << top.error();
  EXPECT_EQ(*top, "/dev/shm");
}

class TrashOnAnotherMount : public Trash {
 protected:
  // A skip during SetUp also keeps the test's body from running, so the tests below can use top_
  // without asking again.
  void SetUp() override {
    Trash::SetUp();
    if (top_.path().empty()) GTEST_SKIP() << "no writable /dev/shm on a mount of its own, so no second mount";
  }
  // Names the test's own folder as the top of the mount, so the trash folders are made in there
  // and not in /dev/shm itself, and go away with it.
  TrashPlaces places_on_top() const { return TrashPlaces{home_trash(), top_.path()}; }

  OtherMountDir top_;
};

TEST_F(TrashOnAnotherMount, AFileGoesToTheMountsOwnTrashWithARelativePath) {
  const fs::path file = top_.path() / "shoot 1" / "a.jpg";
  write_text(file, "far");
  auto trashed = move_to_trash(file, places_on_top(), WHEN);
  ASSERT_TRUE(trashed.ok()) << trashed.error();
  // The path in the info file is relative to the folder that holds this trash, so it stays right
  // when the volume is mounted elsewhere.
  const fs::path trash = top_.path() / (".Trash-" + UID);
  EXPECT_EQ(trashed->file, trash / "files" / "a.jpg");
  EXPECT_EQ(read_text(trashed->file), "far");
  EXPECT_EQ(read_text(trashed->info), "[Trash Info]\nPath=shoot%201/a.jpg\nDeletionDate=2025-03-07T13:04:05\n");
  EXPECT_EQ(fs::status(trash).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_FALSE(fs::exists(home_trash()));
}

TEST_F(TrashOnAnotherMount, AStickySharedTrashIsUsedUnderTheUsersNumber) {
  // The mode is set in a step of its own, because the umask would take bits away at creation. With
  // the sticky bit, users can write into the shared folder but not remove each other's entries.
  fs::create_directory(top_.path() / ".Trash");
  ::chmod((top_.path() / ".Trash").c_str(), 01777);
  write_text(top_.path() / "b.jpg", "b");
  auto trashed = move_to_trash(top_.path() / "b.jpg", places_on_top(), WHEN);
  ASSERT_TRUE(trashed.ok()) << trashed.error();
  EXPECT_EQ(trashed->file, top_.path() / ".Trash" / UID / "files" / "b.jpg");
  EXPECT_NE(read_text(trashed->info).find("Path=b.jpg\n"), std::string::npos);
}

TEST_F(TrashOnAnotherMount, AForeignOrLinkedTrashIsNeverUsed) {
  // A shared .Trash without the sticky bit, and a .Trash-$uid planted as a link, are both refused.
  fs::create_directory(top_.path() / ".Trash");
  ::chmod((top_.path() / ".Trash").c_str(), 0777);
  // The target of the planted link; it must still be empty at the end, which shows that nothing
  // was written through the link.
  TempDir elsewhere;
  fs::create_symlink(elsewhere.path(), top_.path() / (".Trash-" + UID));
  write_text(top_.path() / "c.jpg", "c");
  auto trashed = move_to_trash(top_.path() / "c.jpg", places_on_top(), WHEN);
  // With both places refused the move fails, and the file is not carried over to the home trash
  // instead.
  EXPECT_FALSE(trashed.ok());
  EXPECT_EQ(read_text(top_.path() / "c.jpg"), "c");
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  EXPECT_FALSE(fs::exists(top_.path() / ".Trash" / UID));
}

// A folder bind-mounted at another place of the same file system, as a user reaches pictures of the
// home file system through another path; skipped where this process may not mount.
class BindMount {
 public:
  explicit BindMount(const fs::path& source, const fs::path& at, bool read_only = false) {
    fs::create_directories(source);
    fs::create_directories(at);
    if (::mount(source.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) return;
    // Remembered as soon as the first mount stands, so the destructor also undoes it when the
    // read-only step below fails; ready() stays false then.
    at_ = at;
    // A bind mount takes over the flags of its source, so making it read-only needs this second
    // call.
    if (read_only && ::mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) return;
    ready_ = true;
  }
  ~BindMount() {
    // Detaching works even while something still uses the mount. It has to happen before the
    // fixture removes its folders, and does, as the tests hold this object as a local variable.
    if (!at_.empty()) ::umount2(at_.c_str(), MNT_DETACH);
  }
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;
  bool ready() const { return ready_; }

 private:
  fs::path at_;
  bool ready_ = false;
};

TEST_F(Trash, AFileReachedThroughABindMountGoesToThatMountsTrash) {
  // Source and mount point lie in the same file system, so device numbers cannot tell them apart.
  // Linux still refuses a rename from one mount to another, so the file must go to a trash inside
  // its own mount.
  const fs::path source = pictures_ / "source", at = pictures_ / "bound";
  write_text(source / "shoot/a.jpg", "a");
  BindMount bound(source, at);
  if (!bound.ready()) GTEST_SKIP() << "this process may not bind-mount (not root)";
  auto top = mount_top(at / "shoot");
  ASSERT_TRUE(top.ok()) << top.error();
  EXPECT_EQ(*top, at) << "the bind mount is a mount of its own, though on the home trash's device";
  auto trashed = move_to_trash(at / "shoot/a.jpg", places(), WHEN);
  ASSERT_TRUE(trashed.ok()) << trashed.error();
  EXPECT_EQ(trashed->file, at / (".Trash-" + UID) / "files" / "a.jpg");
  EXPECT_EQ(read_text(trashed->info), "[Trash Info]\nPath=shoot/a.jpg\nDeletionDate=2025-03-07T13:04:05\n");
  EXPECT_FALSE(fs::exists(home_trash()));
}

TEST_F(Trash, WhereNoTrashCanBeMadeTheReasonIsSaidAndTheFileStays) {
  // The file lies behind a read-only mount: no trash can be made there, and the home trash is
  // across a mount border. The error has to name both reasons.
  const fs::path source = pictures_ / "source", at = pictures_ / "bound";
  write_text(source / "b.jpg", "b");
  BindMount bound(source, at, /*read_only=*/true);
  if (!bound.ready()) GTEST_SKIP() << "this process may not bind-mount (not root)";
  auto trashed = move_to_trash(at / "b.jpg", places(), WHEN);
  ASSERT_FALSE(trashed.ok());
  EXPECT_NE(trashed.error().find("lies on another mount than the home trash"), std::string::npos) << trashed.error();
  EXPECT_NE(trashed.error().find("Read-only file system"), std::string::npos) << trashed.error();
  // Read through the source folder, which shows the same file without the mount.
  EXPECT_EQ(read_text(source / "b.jpg"), "b");
}

TEST(TrashPathEscape, KeepsUnreservedCharactersAndSlashesOnly) {
  // Escaping goes byte by byte, so 岚 becomes three groups and a byte that is no valid UTF-8 is
  // kept as %FF. The percent sign is escaped as well, or an escaped text could not be read back
  // unambiguously.
  const std::pair<std::string, std::string> cases[] = {
      {"/home/u/a.jpg", "/home/u/a.jpg"},
      {"a b%c", "a%20b%25c"},
      {"岚", "%E5%B2%9A"},
      {"x~y_z-1.2", "x~y_z-1.2"},
      {"q?#&=+:", "q%3F%23%26%3D%2B%3A"},
      {std::string("\xff\n", 2), "%FF%0A"},
  };
  for (const auto& [raw, escaped] : cases) EXPECT_EQ(trash_path_escape(raw), escaped) << raw;
}

}  // namespace
}  // namespace tovrel::platform
