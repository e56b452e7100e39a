/*
 * Tests the sweeps that keep the cache folder bounded: one by total size and file count, oldest
 * first, and one by age that also removes emptied folders. The tests build small trees or
 * thousands of sparse files, set their times by hand, run a sweep and check what is left.
 * Collecting files for the size sweep is not a mere listing: it deletes old temporary files on the
 * way and adds up the sizes of the files it records. Links and thumbnail folders get cases of
 * their own, since the sweeps treat them differently from ordinary files.
 */
#include "core/cache/cache_prune.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/base/unique_fd.h"
#include "core/cache/cache_state.h"
#include "test_support.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;

constexpr std::int64_t DAY = 86'400;

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Sets the entry's own last-write time (a link's, not its target's).
void set_age(const fs::path& entry, std::int64_t seconds_ago) {
  // A negative age gives a time in the future, which one of the cases below relies on.
  const timespec times[2] = {{0, UTIME_OMIT}, {now_seconds() - seconds_ago, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, entry.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << entry;
}

// A file of `size` bytes that takes no room on the disk, last written at `modified` (Unix seconds).
void make_sparse(const fs::path& file, std::uint64_t size, std::int64_t modified) {
  const UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  ASSERT_TRUE(fd.valid()) << file;
  // Growing an empty file this way sets its length without writing data, so gigabytes can be
  // simulated quickly.
  ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(size)), 0);
  const timespec times[2] = {{0, UTIME_OMIT}, {modified, 0}};
  // Set last, because changing the length also updates the last-write time.
  ASSERT_EQ(::futimens(fd.get(), times), 0);
}

std::string numbered(std::size_t i) {
  // Room for the longest case: 5 characters of prefix, 20 digits of a 64-bit number, 4 of suffix
  // and the closing zero make 30.
  char name[32];
  std::snprintf(name, sizeof name, "prev_%06zu.jpg", i);
  return name;
}

std::size_t files_under(const fs::path& folder) {
  std::size_t count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) count += entry.is_regular_file() ? 1 : 0;
  return count;
}

// The size sweep over caches of many files: `count` files sharing `total` bytes, file i written i
// seconds after the first, so the oldest are the lowest numbers.
TEST(SizeSweep, DeletesTheOldestFilesUntilBothStopLimitsHold) {
  // A sweep starts above 30,000 files or 2 GiB and, once started, deletes until at most 22,500
  // files and 1.5 GiB remain. In the last row the 7,500 oldest files have 71,583 bytes each;
  // removing them leaves 1,610,611,149 bytes, just under 1.5 GiB, while 7,499 deletions would
  // leave 1,610,682,732.
  const struct {
    const char* what;
    std::size_t count;
    std::uint64_t total;
    std::size_t remaining;
  } cases[] = {
      {"31,000 files, 1 GiB: over the count only", 31'000, 1ULL << 30, 22'500},
      {"100 files, 2.5 GiB: over the size only", 100, 2'684'354'560, 60},  // 25.6 MiB each, 60 make 1.5 GiB
      {"exactly 2 GiB in exactly 30,000 files", 30'000, 2'147'483'648, 30'000},
      {"one byte over 2 GiB", 30'000, 2'147'483'649, 22'500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root;
    fs::create_directories(root / "preview");
    // Thirty days back leaves room for the largest case, whose last file is 30,999 seconds newer,
    // to stay in the past.
    const std::int64_t first = now_seconds() - 30 * DAY;
    for (std::size_t i = 0; i < c.count; ++i) {
      // The first files take one extra byte each until the remainder is used up, so the sizes add
      // up to exactly the total; the cases on the edge of the limit depend on that.
      const std::uint64_t size = c.total / c.count + (i < c.total % c.count ? 1 : 0);
      // Half in a sub-folder: the sweep descends and orders across folders.
      make_sparse((i % 2 ? root / "preview" : root.path()) / numbered(i), size, first + static_cast<std::int64_t>(i));
    }
    prune_cache(root.path());
    EXPECT_EQ(files_under(root.path()), c.remaining);
    const std::size_t deleted = c.count - c.remaining;
    // Checks the oldest survivor and the newest file. With 8,500 deletions, number 8,500 must
    // remain and 8,499 must be gone, which shows that the order held across both folders.
    for (const std::size_t i : {deleted, c.count - 1}) {
      EXPECT_TRUE(fs::exists((i % 2 ? root / "preview" : root.path()) / numbered(i))) << "newest kept: " << i;
    }
    if (deleted > 0) {
      const std::size_t i = deleted - 1;
      EXPECT_FALSE(fs::exists((i % 2 ? root / "preview" : root.path()) / numbered(i))) << "oldest gone: " << i;
    }
  }
}

TEST(SizeSweep, NeverCountsNorDeletesTheThumbnailFolders) {
  TempDir root;
  fs::create_directories(root / "thumbs");
  fs::create_directories(root / "preview" / "thumbs" / "deeper");
  const std::int64_t old = now_seconds() - 30 * DAY;
  make_sparse(root / "thumbs" / "a", 3ULL << 30, old);  // alone over every limit
  make_sparse(root / "preview" / "thumbs" / "deeper" / "b", 3ULL << 30, old);
  make_sparse(root / "preview" / "prev_1.jpg", 1000, old);
  prune_cache(root.path());
  // The two thumbnail files hold 6 GiB together, yet the 1,000-byte preview survives too: they do
  // not push the sweep over its limit at the expense of other files.
  EXPECT_EQ(files_under(root.path()), 3u);

  std::vector<CacheFileRecord> records;
  std::uint64_t total = 0;
  collect_cache_files(root.path(), records, total);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].path, root / "preview" / "prev_1.jpg");
  EXPECT_EQ(total, 1000u);
}

// A name holding ".tmp" marks a temporary file, which is deleted once it is older than the grace
// time. Younger ones are spared because deleting one would break a write that has yet to rename it
// into place.
TEST(SizeSweep, DeletesOldTemporaryFilesButSparesThoseAWriteMayBeFilling) {
  TempDir root;
  fs::create_directories(root / "preview");
  const struct {
    const char* name;
    std::int64_t age;
    bool kept;
  } cases[] = {
      {"preview/prev_0123456789abcdef.tmp1234", DAY, false},
      {"holiday.tmp_123_view.jpg", 2 * DAY, false},  // any name holding ".tmp"
      {"preview/prev_fedcba9876543210.tmp99-3", 60, true},  // a minute old: a write in flight
      {"thumbs.tmp", TEMPORARY_GRACE_SECONDS + 5, false},
      {"future.tmp1", -DAY, true},  // a clock set back makes no file old
      {"x.TMP1", DAY, true},        // the match is exact
      {"bad\xff.tmp1", DAY, true},  // not valid UTF-8: counts as no name at all
      {"prev_ordinary.jpg", DAY, true},
  };
  for (const auto& c : cases) {
    write_text(root / c.name, "x");
    // Has to follow the write, which sets the time to now.
    set_age(root / c.name, c.age);
  }
  std::vector<CacheFileRecord> records;
  std::uint64_t total = 0;
  collect_cache_files(root.path(), records, total);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(root / c.name), c.kept) << c.name;
  // The temporary files are never records, whatever their age.
  std::set<std::string> recorded;
  for (const auto& record : records) recorded.insert(record.path.filename().string());
  // The two names that do not count as temporary are listed like ordinary files, so the size sweep
  // can still remove them by age order.
  EXPECT_EQ(recorded, (std::set<std::string>{"x.TMP1", "bad\xff.tmp1", "prev_ordinary.jpg"}));
}

// A link planted in the cache must not let a sweep reach the folder it points to.
TEST(SizeSweep, NeverFollowsALink) {
  TempDir root, outside;
  const std::int64_t old = now_seconds() - 30 * DAY;
  make_sparse(outside / "precious.jpg", 3ULL << 30, old);
  fs::create_directory_symlink(outside.path(), root / "preview");
  fs::create_symlink(outside / "precious.jpg", root / "prev_1.jpg");
  fs::create_symlink(outside / "precious.jpg", root / "prev_2.tmp1");
  // Ages the link and not the target, so its removal shows that the link's own time was judged.
  set_age(root / "prev_2.tmp1", DAY);

  std::vector<CacheFileRecord> records;
  std::uint64_t total = 0;
  collect_cache_files(root.path(), records, total);
  EXPECT_TRUE(records.empty());
  EXPECT_EQ(total, 0u);
  EXPECT_FALSE(fs::is_symlink(root / "prev_2.tmp1")) << "an old temporary link is removed itself";
  EXPECT_TRUE(fs::is_symlink(root / "prev_1.jpg"));
  EXPECT_TRUE(fs::exists(outside / "precious.jpg"));

  // The thumbnail folder's listing passes links over the same way, and refuses a linked folder.
  records.clear();
  // Listing goes through the root, whose entries are all links or a link to a folder, then through
  // the linked folder itself, which yields nothing either.
  collect_folder_files(root.path(), records, total);
  EXPECT_TRUE(records.empty());
  collect_folder_files(root / "preview", records, total);
  EXPECT_TRUE(records.empty());
}

// Unlike the walk over the whole cache, this listing deletes nothing: an old temporary file
// becomes a record that can be swept by age, and a young one is left out of both the records and
// the total.
TEST(SizeSweep, FolderListingSparesYoungTemporaryFilesAndDoesNotDescend) {
  TempDir folder;
  write_text(folder / "aaaa", "12345");
  write_text(folder / "bbbb.tmp77-0", "123");  // being written
  write_text(folder / "cccc.tmp77-1", "1234567");
  set_age(folder / "cccc.tmp77-1", DAY);  // a leftover: an ordinary old file here
  write_text(folder / "sub" / "dddd", "1");
  std::vector<CacheFileRecord> records;
  std::uint64_t total = 0;
  collect_folder_files(folder.path(), records, total);
  // Directory order is unspecified, so the records are sorted before their positions are checked.
  sort_by_mtime(records);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].path.filename(), "cccc.tmp77-1");
  EXPECT_EQ(records[1].path.filename(), "aaaa");
  // 5 bytes of "aaaa" and 7 of the leftover; the young temporary file and the one in the
  // sub-folder do not count.
  EXPECT_EQ(total, 12u);
  EXPECT_TRUE(fs::exists(folder / "bbbb.tmp77-0"));
}

TEST(SizeSweep, AFailedDeletionLowersNothingAndTheSweepGoesOn) {
  TempDir folder;
  std::vector<CacheFileRecord> sorted = {
      {1, 100, folder / "vanished"},  // already gone: its deletion fails
      {2, 100, folder / "b"},
      {3, 100, folder / "c"},
      {4, 100, folder / "d"},
  };
  for (const char* name : {"b", "c", "d"}) write_text(folder / name, "x");
  std::uint64_t total = 400;
  // The total stays at 400 after the failed deletion, then falls to 300 with "b" and 200 with "c",
  // where the limit is met and "d" is kept. The recorded sizes of 100 are subtracted, not the
  // single byte on disk.
  delete_oldest(sorted, total, 200);
  EXPECT_EQ(total, 200u);
  EXPECT_FALSE(fs::exists(folder / "b"));
  EXPECT_FALSE(fs::exists(folder / "c"));
  EXPECT_TRUE(fs::exists(folder / "d"));
}

// The call counter lives in the cache state. A planted old temporary file serves as the sign of a
// sweep, since it vanishes only when one runs: call 1 removes it, calls 2 to 16 leave it, call 17
// removes it.
TEST(SizeSweep, RunsOnTheFirstWriteAndThenEverySixteenth) {
  TempDir root;
  CacheState cache(root.path());
  const fs::path leftover = root / "prev_1.tmp9";
  const auto plant = [&] {
    write_text(leftover, "x");
    set_age(leftover, DAY);
  };
  plant();
  prune_cache_if_due(cache);
  EXPECT_FALSE(fs::exists(leftover)) << "the first call sweeps";
  plant();
  for (int call = 2; call <= 16; ++call) prune_cache_if_due(cache);
  EXPECT_TRUE(fs::exists(leftover)) << "the next 15 do not";
  prune_cache_if_due(cache);
  EXPECT_FALSE(fs::exists(leftover)) << "the 17th sweeps again";
}

TEST(AgeSweep, DeletesFilesOlderThanTheCutoffAndFoldersLeftEmpty) {
  TempDir root;
  const std::uint64_t cutoff = static_cast<std::uint64_t>(now_seconds() - 7 * DAY);
  write_text(root / "preview" / "old.jpg", "x");
  set_age(root / "preview" / "old.jpg", 8 * DAY);
  write_text(root / "meta" / "recent.json", "x");
  set_age(root / "meta" / "recent.json", 6 * DAY);
  write_text(root / "meta" / "old.json", "x");
  set_age(root / "meta" / "old.json", 8 * DAY);
  write_text(root / "thumbs" / "ancient", "x");
  // set_age counts back from now, so a time before 1970 is set directly.
  const timespec before_1970[2] = {{0, UTIME_OMIT}, {-DAY, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root / "thumbs" / "ancient").c_str(), before_1970, 0), 0);

  // The result says whether the folder ended up empty; here a recent file and the one from before
  // 1970 remain.
  EXPECT_FALSE(prune_old_files(root.path(), cutoff));
  EXPECT_FALSE(fs::exists(root / "preview")) << "emptied, so removed";
  EXPECT_TRUE(fs::exists(root / "meta" / "recent.json"));
  EXPECT_FALSE(fs::exists(root / "meta" / "old.json"));
  EXPECT_TRUE(fs::exists(root / "thumbs" / "ancient")) << "times before 1970 stay";

  // A cutoff in the future makes the recent file old as well, so its folder is emptied and
  // removed, while the file from before 1970 still stays.
  const auto tomorrow = static_cast<std::uint64_t>(now_seconds() + DAY);
  EXPECT_FALSE(prune_old_files(root.path(), tomorrow)) << "the file from before 1970 is still kept";
  EXPECT_FALSE(fs::exists(root / "meta"));
  fs::remove(root / "thumbs" / "ancient");
  EXPECT_TRUE(prune_old_files(root.path(), tomorrow));
  EXPECT_TRUE(fs::exists(root.path())) << "the sweep never removes the folder it was given";
}

TEST(AgeSweep, RemovesAnOldLinkItselfAndNeverDescendsIntoIt) {
  TempDir root, outside;
  write_text(outside / "keep.jpg", "x");
  set_age(outside / "keep.jpg", 30 * DAY);
  fs::create_directory_symlink(outside.path(), root / "preview");
  // Done after the link is made, and applied to the link itself: the sweep judges its age, not
  // that of the folder behind it.
  set_age(root / "preview", 30 * DAY);
  fs::create_directory_symlink(outside.path(), root / "quick");  // a link of today stays
  const std::uint64_t cutoff = static_cast<std::uint64_t>(now_seconds() - 7 * DAY);
  EXPECT_FALSE(prune_old_files(root.path(), cutoff));
  EXPECT_FALSE(fs::is_symlink(root / "preview"));
  EXPECT_TRUE(fs::is_symlink(root / "quick"));
  EXPECT_TRUE(fs::exists(outside / "keep.jpg"));
}

TEST(AgeSweep, AMissingFolderCountsAsEmpty) {
  TempDir root;
  // True means empty, so a caller need not check first whether the folder exists.
  EXPECT_TRUE(prune_old_files(root / "nothing-here", 100));
}

}  // namespace
}  // namespace tovrel
