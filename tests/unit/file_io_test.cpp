/*
 * Checks the low-level file helpers against what a folder may hold besides plain files: FIFOs,
 * devices, links and names already taken. Opening and reading must refuse such things at once
 * instead of blocking, and writing must not follow a link to somebody else's file. Failures come
 * back in different forms, as a message, an error code or false with errno set, and the tests pin
 * each.
 */
#include "core/platform/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "test_support.h"

namespace tovrel::platform {
namespace {

using tovrel::testing::read_text;
using tovrel::testing::TempDir;
using tovrel::testing::write_text;

// Each of these would block a plain open() or read() forever, or never reach its end.
TEST(OpenRegularFile, FifosDevicesAndFoldersAreRefusedAtOnce) {
  TempDir dir;
  const fs::path fifo = dir / "flags.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero-link");
  // The last row is 16 bytes long with a zero byte after "passwd". Passed on as a C string it
  // would open /etc/passwd, so the name has to be refused as a whole.
  const struct {
    fs::path path;
    const char* error;
  } cases[] = {
      {fifo, "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {dir / "zero-link", "not a regular file"},
      {dir.path(), "Is a directory (os error 21)"},
      {dir / "missing", "No such file or directory (os error 2)"},
      {fs::path(std::string("/etc/passwd\0.jpg", 16)), "Invalid argument (os error 22)"},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.path);
    const auto opened = open_regular_file(item.path);
    ASSERT_FALSE(opened.ok());
    EXPECT_NE(opened.error().find(item.error), std::string::npos) << opened.error();
    const auto read = read_file(item.path);
    ASSERT_FALSE(read.ok());
    // read_file must pass on the error of the opening step unchanged.
    EXPECT_EQ(read.error(), opened.error());
  }
}

// The limit is inclusive: 1000 bytes pass a limit of 1000 and fail one of 999.
TEST(ReadFile, ReadsToTheEndAndRefusesWhatPassesItsLimit) {
  TempDir dir;
  write_text(dir / "small", std::string(1000, 's'));
  EXPECT_EQ(read_file(dir / "small", 1000).value(), std::string(1000, 's'));
  const auto over = read_file(dir / "small", 999);
  ASSERT_FALSE(over.ok());
  EXPECT_NE(over.error().find("too large"), std::string::npos);
  // /proc files claim size 0: only reading to the end gets their text.
  EXPECT_NE(read_file("/proc/self/status").value().find("Pid:"), std::string::npos);
}

// The new text goes to the temporary name first and is then renamed into place. A link planted
// under that name must be replaced, not followed.
TEST(ReplaceFile, NeverWritesThroughALinkUnderTheTemporaryName) {
  TempDir data, elsewhere;
  write_text(elsewhere / "precious.txt", "the user's own file");
  fs::create_symlink(elsewhere / "precious.txt", data / "flags.json.tmp");
  for (const auto durability : {Durability::Plain, Durability::Synced}) {
    EXPECT_FALSE(replace_file(data / "flags.json", data / "flags.json.tmp", "{}", durability).has_value());
    EXPECT_EQ(read_text(data / "flags.json"), "{}");
    EXPECT_FALSE(fs::exists(fs::symlink_status(data / "flags.json.tmp")));
    // The call used up the link, so it is planted again for the second durability.
    fs::create_symlink(elsewhere / "precious.txt", data / "flags.json.tmp");
  }
  EXPECT_EQ(read_text(elsewhere / "precious.txt"), "the user's own file");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(data / "flags.json")));

  // The leftover is longer than the new text, so any of it that survived would show behind "new".
  write_text(data / "left.tmp", "a longer leftover of a failed attempt");
  EXPECT_FALSE(replace_file(data / "left", data / "left.tmp", "new", Durability::Plain).has_value());
  EXPECT_EQ(read_text(data / "left"), "new");
}

// This helper writes to the file itself, without a temporary name, so a link there makes it fail
// rather than be replaced.
TEST(WriteSmallFile, ReplacesWhatTheFileHeldAndNeverWritesThroughALink) {
  TempDir data, elsewhere;
  write_text(data / "ok.json", "a longer record of an earlier start");
  EXPECT_TRUE(write_small_file(data / "ok.json", "{}"));
  EXPECT_EQ(read_text(data / "ok.json"), "{}");

  write_text(elsewhere / "precious.txt", "the user's own file");
  fs::create_symlink(elsewhere / "precious.txt", data / "helper.ready");
  EXPECT_FALSE(write_small_file(data / "helper.ready", "ready"));
  // Read right after the call, before anything else can change errno.
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(read_text(elsewhere / "precious.txt"), "the user's own file");
}

// The result is an errno value, with 0 for success. The two refused attempts must leave "from" in
// place, since the third still moves it.
TEST(RenameNoReplace, ATakenNameIsNeverReplaced) {
  TempDir dir;
  write_text(dir / "from", "mine");
  write_text(dir / "to", "theirs");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  EXPECT_EQ(rename_no_replace(dir / "from", dir / "to"), EEXIST);
  EXPECT_EQ(rename_no_replace(dir / "from", dir / "dangling"), EEXIST) << "a dangling link still holds its name";
  EXPECT_EQ(read_text(dir / "to"), "theirs");
  EXPECT_EQ(rename_no_replace(dir / "from", dir / "free"), 0);
  EXPECT_EQ(read_text(dir / "free"), "mine");
  EXPECT_FALSE(fs::exists(dir / "from"));
  EXPECT_EQ(rename_no_replace(dir / "from", dir / "again"), ENOENT);
}

}  // namespace
}  // namespace tovrel::platform
