/*
 * Checks moving, copying and trashing of pictures on real temporary folders, together with the
 * operations log and the commands' JSON answers. A transfer picks the first free name from a fixed
 * list of candidates, writes a copy under a partial name, and removes the source of a move only
 * once the copy is whole. Each file succeeds or fails by itself, so results carry a list of
 * finished files and a list of errors. Tests that need a second file system or a small one skip
 * where the machine offers none.
 */
#include "app/commands/file_ops.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <ctime>
#include <random>
#include <thread>

#include "app/commands/file_commands.h"
#include "core/image/file_scanner.h"
#include "test_support.h"

namespace tovrel {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

constexpr long STAMP = 1741352645;  // 2025-03-07 13:04:05 UTC
const SystemTime WHEN = std::chrono::system_clock::from_time_t(STAMP);
// Passed in place of the system clock, so the stamp in a generated name is known beforehand.
const Clock FIXED_CLOCK = [] { return WHEN; };

std::string name_at(const fs::path& path) { return path.filename().string(); }

// The list is the plain name, the stamped name and then the counters 2 to 50, which makes 1 + 1 +
// 49 = 51. From index 2 on, the index equals the counter.
TEST(UniqueTargetCandidates, FiftyOneNamesInTheirOrder) {
  // Stamp and counter go in front of the last extension only, hence shot.tar_1741352645.gz. The
  // dot that starts .profile does not begin an extension, a path ending in a slash has no file
  // name and falls back to "image", and a time before 1970 is stamped as 0.
  const struct {
    const char* source;
    SystemTime now;
    const char* first;
    const char* second;
    const char* third;
    const char* last;
  } cases[] = {
      {"/in/a.jpg", WHEN, "a.jpg", "a_1741352645.jpg", "a_1741352645_2.jpg", "a_1741352645_50.jpg"},
      {"/in/README", WHEN, "README", "README_1741352645", "README_1741352645_2", "README_1741352645_50"},
      {"/in/.profile", WHEN, ".profile", ".profile_1741352645", ".profile_1741352645_2", ".profile_1741352645_50"},
      {"/in/shot.tar.gz", WHEN, "shot.tar.gz", "shot.tar_1741352645.gz", "shot.tar_1741352645_2.gz",
       "shot.tar_1741352645_50.gz"},
      {"/in/folder/", WHEN, "image", "image_1741352645", "image_1741352645_2", "image_1741352645_50"},
      {"/in/a.jpg", std::chrono::system_clock::from_time_t(-5), "a.jpg", "a_0.jpg", "a_0_2.jpg", "a_0_50.jpg"},
  };
  for (const auto& item : cases) {
    const auto names = unique_target_candidates("/out", item.source, item.now);
    ASSERT_EQ(names.size(), 51u) << item.source;
    EXPECT_EQ(names[0], fs::path("/out") / item.first);
    EXPECT_EQ(names[1], fs::path("/out") / item.second);
    EXPECT_EQ(names[2], fs::path("/out") / item.third);
    EXPECT_EQ(names[50], fs::path("/out") / item.last);
  }
}

void set_mtime(const fs::path& file, long seconds) {
  // The first entry is the access time, the second the write time. The odd nanoseconds reveal a
  // copy that keeps only whole seconds.
  const struct timespec times[2] = {{seconds, 0}, {seconds, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

struct timespec mtime_of(const fs::path& file) {
  // Zeroed first, so a failed stat reads as time 0 and not as whatever was on the stack.
  struct stat info {};
  ::stat(file.c_str(), &info);
  return info.st_mtim;
}

// The target already holds a.jpg. The first source therefore gets the stamped name, and the
// second, stamped in the same second, has to go on to _2.
TEST(MoveOrCopy, ATakenNameGetsTheTimeStampThenACounter) {
  TempDir source_dir, target;
  write_text(target / "a.jpg", "already there");
  for (const auto transfer : {Transfer::Move, Transfer::Copy}) {
    SCOPED_TRACE(transfer == Transfer::Move ? "move" : "copy");
    // Written anew in each round, because the move takes both sources away.
    write_text(source_dir / "one" / "a.jpg", "one");
    write_text(source_dir / "two" / "a.jpg", "two");
    const auto result = move_or_copy({(source_dir / "one" / "a.jpg").string(), (source_dir / "two" / "a.jpg").string()},
                                     target.path().string(), transfer, FIXED_CLOCK);
    ASSERT_EQ(result.done.size(), 2u);
    EXPECT_TRUE(result.errors.empty());
    EXPECT_EQ(result.done[0].from, (source_dir / "one" / "a.jpg").string());
    EXPECT_EQ(name_at(result.done[0].to), "a_1741352645.jpg");
    EXPECT_EQ(name_at(result.done[1].to), "a_1741352645_2.jpg");
    EXPECT_EQ(read_text(result.done[1].to), "two");
    EXPECT_EQ(fs::exists(source_dir / "one" / "a.jpg"), transfer == Transfer::Copy);
    EXPECT_EQ(read_text(target / "a.jpg"), "already there");
    // Frees the two names, so the copy round starts from the same state and expects the same
    // names.
    fs::remove(result.done[0].to);
    fs::remove(result.done[1].to);
  }
}

// A rename keeps the inode, whereas a copy would get a new one; comparing the numbers tells the
// two apart.
TEST(MoveOrCopy, AMoveWithinOneFileSystemIsARename) {
  TempDir source_dir, target;
  write_text(source_dir / "a.jpg", "x");
  struct stat before {};
  ::stat((source_dir / "a.jpg").c_str(), &before);
  const auto result = move_or_copy({(source_dir / "a.jpg").string()}, target.path().string(), Transfer::Move);
  ASSERT_EQ(result.done.size(), 1u);
  struct stat after {};
  ::stat((target / "a.jpg").c_str(), &after);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_FALSE(fs::exists(source_dir / "a.jpg"));
}

TEST(MoveOrCopy, ACopyKeepsTheSourceAndItsLastWriteTime) {
  TempDir source_dir, target;
  const std::string big(20000, 'q');  // several rounds of the copy buffer
  write_text(source_dir / "big.tif", big);
  set_mtime(source_dir / "big.tif", 1600000000);
  // Neither "new" nor "deeper" exists yet, so the transfer has to make both levels.
  const auto result = move_or_copy({(source_dir / "big.tif").string()}, (target / "new" / "deeper").string(),
                                   Transfer::Copy);
  ASSERT_EQ(result.done.size(), 1u) << (result.errors.empty() ? "" : result.errors[0]);
  EXPECT_EQ(result.done[0].to, (target / "new" / "deeper" / "big.tif").string());
  EXPECT_EQ(read_text(result.done[0].to), big);
  EXPECT_EQ(read_text(source_dir / "big.tif"), big);
  EXPECT_EQ(mtime_of(result.done[0].to).tv_sec, 1600000000);
  // The nanoseconds set by set_mtime must survive as well.
  EXPECT_EQ(mtime_of(result.done[0].to).tv_nsec, 123456789);
}

TEST(MoveOrCopy, AMoveToAnotherFileSystemCopiesThenRemovesTheSource) {
  struct stat shm {}, tmp {};
  // Different device numbers prove that there are two file systems. On a single one the move would
  // be a plain rename and the copying path would not run.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(fs::temp_directory_path().c_str(), &tmp) != 0 ||
      shm.st_dev == tmp.st_dev || ::access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no writable /dev/shm on a file system of its own";
  }
  TempDir source_dir;
  // The process id keeps runs that happen side by side out of each other's folder.
  const fs::path target = "/dev/shm/tovrel-move-test-" + std::to_string(::getpid());
  const std::string content(9000, 'm');
  write_text(source_dir / "far.jpg", content);
  set_mtime(source_dir / "far.jpg", 1500000000);
  const auto result = move_or_copy({(source_dir / "far.jpg").string()}, target.string(), Transfer::Move);
  std::error_code ignored;
  ASSERT_EQ(result.done.size(), 1u) << (result.errors.empty() ? "" : result.errors[0]);
  EXPECT_EQ(result.done[0].to, (target / "far.jpg").string());
  EXPECT_EQ(read_text(target / "far.jpg"), content);
  EXPECT_EQ(mtime_of(target / "far.jpg").tv_sec, 1500000000);
  EXPECT_FALSE(fs::exists(source_dir / "far.jpg"));
  EXPECT_EQ(fs::directory_iterator(target)->path(), target / "far.jpg");  // no placeholder left behind
  fs::remove_all(target, ignored);
}

TEST(MoveOrCopy, WhenAllFiftyOneNamesAreTakenNothingIsOverwritten) {
  TempDir source_dir, target;
  // Uses the same time as FIXED_CLOCK, so these are exactly the names the transfer is going to
  // try.
  for (const auto& name : unique_target_candidates(target.path(), "a.jpg", WHEN)) write_text(name, "taken");
  write_text(source_dir / "a.jpg", "mine");
  // A refused move leaves its source where it is, so one file serves both rounds.
  for (const auto transfer : {Transfer::Move, Transfer::Copy}) {
    const std::string source = (source_dir / "a.jpg").string();
    const auto result = move_or_copy({source}, target.path().string(), transfer, FIXED_CLOCK);
    EXPECT_TRUE(result.done.empty());
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0], source + ": 目标目录里同名候选全部被占: a.jpg");
  }
  EXPECT_EQ(read_text(source_dir / "a.jpg"), "mine");
  // Content and count together show that nothing was overwritten and no extra file, such as a
  // partial copy, was added.
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(target.path())) {
    EXPECT_EQ(read_text(entry.path()), "taken");
    ++files;
  }
  EXPECT_EQ(files, 51u);
}

TEST(MoveOrCopy, FailuresAreReportedPerFileAndTheOthersGoOn) {
  TempDir source_dir, target;
  write_text(source_dir / "ok.jpg", "ok");
  // Lies next to the target folder, not in it, under the folder's name plus "-file". It is
  // therefore outside what TempDir owns and is removed by hand at the end.
  write_text(target.path().parent_path() / (target.path().filename().string() + "-file"), "not a folder");
  const std::string missing = (source_dir / "missing.jpg").string();
  const std::string ok = (source_dir / "ok.jpg").string();
  // The missing file comes first, to show that a failure does not end the run.
  const auto result = move_or_copy({missing, ok}, target.path().string(), Transfer::Move);
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_EQ(result.errors[0], missing + ": 源文件不存在: " + missing);
  ASSERT_EQ(result.done.size(), 1u);
  EXPECT_EQ(result.done[0].from, ok);

  // A target that is a file is only found out when the copy cannot be created.
  const std::string file_target = target.path().string() + "-file";
  write_text(source_dir / "b.jpg", "b");
  const auto into_file = move_or_copy({(source_dir / "b.jpg").string()}, file_target, Transfer::Copy);
  ASSERT_EQ(into_file.errors.size(), 1u);
  EXPECT_NE(into_file.errors[0].find(": 创建目标文件失败: "), std::string::npos) << into_file.errors[0];
  fs::remove(file_target);
}

// Opening a FIFO for reading waits for a writer; /dev/zero never ends. Both would hold a pool
// thread forever, so both are refused at once, and nothing of them reaches the target.
TEST(MoveOrCopy, FifosAndDevicesAreRefusedAtOnce) {
  TempDir source_dir, target;
  const fs::path fifo = source_dir / "pipe.jpg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The link is judged by what it leads to, so a device cannot slip in behind a harmless name.
  fs::create_symlink("/dev/zero", source_dir / "zero.jpg");
  for (const auto transfer : {Transfer::Move, Transfer::Copy}) {
    const auto result = move_or_copy({fifo.string(), (source_dir / "zero.jpg").string()}, target.path().string(),
                                     transfer, FIXED_CLOCK);
    EXPECT_TRUE(result.done.empty());
    ASSERT_EQ(result.errors.size(), 2u);
    EXPECT_EQ(result.errors[0], fifo.string() + ": 打开源文件失败: not a regular file (a FIFO, device or socket)");
    EXPECT_NE(result.errors[1].find(": 打开源文件失败: not a regular file"), std::string::npos);
  }
  // The move round must not have removed the source it refused.
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_empty(target.path()));
}

TEST(MoveOrCopy, TheCopyKeepsTheSourcesMode) {
  TempDir source_dir, target;
  // With the usual umask of 022 a newly created file would get 0644. None of these three modes
  // equals that, so a mode that was not carried over shows up.
  for (const fs::perms mode : {fs::perms(0600), fs::perms(0640), fs::perms(0755)}) {
    const fs::path source = source_dir / "m.jpg";
    write_text(source, "m");
    fs::permissions(source, mode);
    const auto result = move_or_copy({source.string()}, target.path().string(), Transfer::Copy, FIXED_CLOCK);
    ASSERT_EQ(result.done.size(), 1u) << (result.errors.empty() ? "" : result.errors[0]);
    EXPECT_EQ(fs::status(result.done[0].to).permissions(), mode) << result.done[0].to;
    // Frees m.jpg for the next mode.
    fs::remove(result.done[0].to);
  }
}

// Moving the link itself would leave the picture behind and, for a relative link, a link that
// points nowhere; the picture's content moves instead, and the file the link led to stays.
TEST(MoveOrCopy, MovingASymbolicLinkMovesThePicturesContent) {
  TempDir archive, folder, target;
  write_text(archive / "real.jpg", "the picture");
  fs::create_symlink(archive / "real.jpg", folder / "absolute.jpg");
  // Climbs out of `folder` and into `archive` by name, which works because both temporary folders
  // share one parent. From the target folder's point of view the text would be just as relative,
  // so only moved content is sure to stay readable.
  fs::create_symlink("../" + archive.path().filename().string() + "/real.jpg", folder / "relative.jpg");
  // Makes sure the relative link works at all, or the move would be tested on a broken one.
  ASSERT_EQ(read_text(folder / "relative.jpg"), "the picture");
  const auto result = move_or_copy({(folder / "absolute.jpg").string(), (folder / "relative.jpg").string()},
                                   target.path().string(), Transfer::Move, FIXED_CLOCK);
  ASSERT_EQ(result.done.size(), 2u) << (result.errors.empty() ? "" : result.errors[0]);
  for (const char* name : {"absolute.jpg", "relative.jpg"}) {
    const fs::path moved = target / name;
    // symlink_status looks at the entry itself. A plain status would follow a link and report a
    // regular file for it too.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(moved))) << name << " arrived as a file, not a link";
    EXPECT_EQ(read_text(moved), "the picture");
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / name))) << "the link is gone from the folder";
  }
  EXPECT_EQ(read_text(archive / "real.jpg"), "the picture");
}

// Filling the target mid-copy stands for any write that fails part-way (a full card, a pulled disk).
TEST(MoveOrCopy, ACopyCutShortLeavesNothingUnderThePicturesName) {
  TempDir source_dir, probe;
  const std::string big(256 * 1024, 'b');
  write_text(source_dir / "S0009.jpg", big);
  const fs::path target = probe / "card";
  // The picture has 256 KiB and the file system 128 KiB, so the copy must run out of space
  // part-way. Error and folder listing are gathered inside the callback, while the small file
  // system is there to be read, and come back as one text.
  const auto answer = testing::in_small_tmpfs(target, 128 * 1024, [&] {
    const auto result = move_or_copy({(source_dir / "S0009.jpg").string()}, target.string(), Transfer::Move, FIXED_CLOCK);
    std::string listing;
    for (const auto& entry : fs::directory_iterator(target)) listing += entry.path().filename().string() + ";";
    return (result.errors.empty() ? std::string("done") : result.errors[0]) + " | " + listing;
  });
  if (!answer) GTEST_SKIP() << "no mount namespace for a small tmpfs here";
  // Nothing follows the bar: the folder is empty, without a partial copy or a file under the
  // picture's name.
  EXPECT_EQ(*answer, (source_dir / "S0009.jpg").string() + ": 复制文件失败: No space left on device (os error 28) | ");
  // This was a move, so losing the source here would have lost the picture.
  EXPECT_EQ(read_text(source_dir / "S0009.jpg"), big);
}

// The copy of a move across file systems is killed at a random moment: the target then holds the
// whole picture under its name or nothing under it, and the source is only gone when the copy is whole.
TEST(MoveOrCopy, AKillDuringAMoveAcrossFileSystemsNeverLeavesAHalfPicture) {
  struct stat shm {}, tmp {};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(fs::temp_directory_path().c_str(), &tmp) != 0 ||
      shm.st_dev == tmp.st_dev || ::access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no writable /dev/shm on a file system of its own";
  }
  TempDir source_dir;
  // 8 MiB keep the copy busy long enough for a kill to have a chance of landing in the middle of
  // it.
  const std::string content(8 << 20, 'k');
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < 5; ++round) {
    // An earlier round may have finished its move, so the source is put back each time.
    write_text(source_dir / "S0009.jpg", content);
    const fs::path target = "/dev/shm/tovrel-kill-test-" + std::to_string(::getpid());
    fs::create_directories(target);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child does the move and nothing else. It leaves through _exit, which skips the exit
    // handlers and buffered output it inherited from the test program.
    if (child == 0) {
      (void)move_or_copy({(source_dir / "S0009.jpg").string()}, target.string(), Transfer::Move);
      ::_exit(0);
    }
    // Waits between 0 and 19999 microseconds, so the rounds hit different stages of the copy. The
    // child is then reaped before anything is checked, so it can no longer write and its process
    // id is free.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The name may be absent, but if it is there the picture under it has to be complete.
    const bool whole_in_target = fs::exists(target / "S0009.jpg");
    if (whole_in_target) {
      EXPECT_EQ(fs::file_size(target / "S0009.jpg"), content.size()) << "round " << round;
    }
    // Both may exist for a moment, between the finished copy and the removal of the source; having
    // neither would mean the picture is lost.
    EXPECT_TRUE(whole_in_target || fs::exists(source_dir / "S0009.jpg")) << "round " << round;
    // The next transfer into the folder clears away what the killed copy left under its partial name.
    write_text(source_dir / "S0010.jpg", "next");
    // A different name, so this copy cannot be confused with what became of S0009.jpg.
    ASSERT_TRUE(move_or_copy({(source_dir / "S0010.jpg").string()}, target.string(), Transfer::Copy).errors.empty());
    for (const auto& entry : fs::directory_iterator(target)) {
      EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << "round " << round << ": " << entry.path();
    }
    std::error_code ignored;
    fs::remove_all(target, ignored);
  }
}

// A process id above the system's largest stands for a writer that has ended. A live writer's
// partial copy (another window's, this process's) and what is not a regular file are left alone.
TEST(MoveOrCopy, OnlyPartialCopiesOfEndedWritersAreRemoved) {
  TempDir source_dir, target;
  write_text(source_dir / "a.jpg", "a");
  // A partial copy's name carries the writer's process id and then a number. This one names the
  // test process itself, which is certainly running.
  const std::string live = ".tovrel-copy-" + std::to_string(::getpid()) + "-7.part";
  write_text(target / live, "in progress");
  write_text(target / ".tovrel-copy-999999998-3.part", "left by a kill");
  // The id belongs to no process, but the entry is a folder, and that alone must save it.
  fs::create_directories(target / ".tovrel-copy-999999999-1.part");
  // "x" is not a process id, so nothing can be said about its writer and the file stays.
  write_text(target / ".tovrel-copy-x-1.part", "not ours by its name");
  // An ordinary copy into the folder is what sets off the clearing.
  ASSERT_TRUE(move_or_copy({(source_dir / "a.jpg").string()}, target.path().string(), Transfer::Copy).errors.empty());
  EXPECT_TRUE(fs::exists(target / live));
  EXPECT_FALSE(fs::exists(target / ".tovrel-copy-999999998-3.part"));
  EXPECT_TRUE(fs::is_directory(target / ".tovrel-copy-999999999-1.part"));
  EXPECT_TRUE(fs::exists(target / ".tovrel-copy-x-1.part"));
}

// Comparing the dumped text pins the order of the members, and shows that empty lists are written
// as [] and not left out.
TEST(FileCommands, AnswersKeepTheirDeclaredMemberOrder) {
  EXPECT_EQ(move_result_json(MoveResult{}).dump(), R"({"done":[],"errors":[]})");
  EXPECT_EQ(move_result_json(MoveResult{{{"/a", "/b"}}, {"x"}}).dump(),
            R"({"done":[{"from":"/a","to":"/b"}],"errors":["x"]})");
  EXPECT_EQ(trash_result_json(TrashResult{{"/a"}, {}}).dump(), R"({"deleted":["/a"],"errors":[]})");
}

TEST(FileCommands, TheMoveCommandReadsItsArguments) {
  AppState app;
  CommandContext context{app, {}};
  const std::vector<Command> commands = file_commands();  // outlives the pointer taken into it
  const Command* move = nullptr;
  for (const auto& command : commands) {
    if (command.name == "move_or_copy") move = &command;
  }
  ASSERT_NE(move, nullptr);
  // Transfers can take long, so the command must be registered for the blocking pool.
  EXPECT_EQ(move->runs, Runs::OnBlockingPool);
  // Without isMove the command refuses, rather than guess between moving and copying.
  EXPECT_FALSE(move->body(Args("move_or_copy", {{"paths", json::array()}, {"targetDir", "/x"}}), context).ok());
  // With no paths there is nothing to transfer, so the body can run to its end and answer with two
  // empty lists.
  auto answer = move->body(Args("move_or_copy", {{"paths", json::array()}, {"targetDir", "/x"}, {"isMove", true}}),
                           context);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(std::get<ordered_json>(*answer).dump(), R"({"done":[],"errors":[]})");
}

TEST(DeleteToTrash, ThreePathsWithTheMiddleOneMissing) {
  TempDir home, pictures;
  write_text(pictures / "1.jpg", "1");
  write_text(pictures / "3.jpg", "3");
  const std::vector<std::string> paths = {(pictures / "1.jpg").string(), (pictures / "2.jpg").string(),
                                          (pictures / "3.jpg").string()};
  // The trash lies in a temporary folder that does not exist beforehand, so the user's own trash
  // is not touched.
  const auto result = delete_to_trash(paths, platform::TrashPlaces{home / "Trash", std::nullopt}, WHEN);
  EXPECT_EQ(result.deleted, (std::vector<std::string>{paths[0], paths[2]}));
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_EQ(result.errors[0].rfind(paths[1] + ": 删除失败: ", 0), 0u) << result.errors[0];
  EXPECT_EQ(read_text(home / "Trash" / "files" / "3.jpg"), "3");
  // Every trashed file has an info record beside it. The failed one must leave none, or the trash
  // would list a file it does not hold.
  EXPECT_TRUE(fs::exists(home / "Trash" / "info" / "1.jpg.trashinfo"));
  EXPECT_FALSE(fs::exists(home / "Trash" / "info" / "2.jpg.trashinfo"));
}

// Names that are not valid UTF-8 reach the page with U+FFFD in their path, which every command then
// opens: beside its look-alike such a name is left out, never listed under the look-alike's path,
// and the log says which and why; alone it is listed under a path that names nothing, so what the
// page sends for it acts on nothing.
TEST(DeleteToTrash, ALookalikeNameIsNeverActedOnForANameThatIsNotUtf8) {
  testing::log_file();
  TempDir home, pictures;
  const std::string replacement = "\xEF\xBF\xBD";
  write_text(pictures / "bad\xff.jpg", "first");
  write_text(pictures / ("bad" + replacement + ".jpg"), "the look-alike");
  write_text(pictures / "lone\xfe.jpg", "alone");
  write_text(pictures / "two\xfe.jpg", "one of two");
  write_text(pictures / "two\xfd.jpg", "other of two");
  // Three lines are expected: bad\xff gives way to its look-alike, and two\xfe and two\xfd shut
  // each other out because both would be shown under the same path.
  const std::size_t logged = testing::log_lines_with("is not listed: its name is not valid UTF-8");

  const auto entries = scan_folder_blocking(pictures.path().string());
  ASSERT_TRUE(entries) << entries.error();
  const std::string lookalike = (pictures / ("bad" + replacement + ".jpg")).string();
  const std::string lone = (pictures / ("lone" + replacement + ".jpg")).string();
  // Of the five files only the look-alike and the lone name remain.
  ASSERT_EQ(entries->size(), 2u);
  // The empty name sorts first.
  EXPECT_EQ((*entries)[0].path, lone);
  EXPECT_EQ((*entries)[0].name, "");
  // 14 is the length of "the look-alike" in bytes. The time of writing is not known here, so it is
  // taken from the entry itself.
  EXPECT_EQ((*entries)[1], (FolderEntry{lookalike, "bad" + replacement + ".jpg", 14, (*entries)[1].modified}));
  EXPECT_EQ(testing::log_lines_with("is not listed: its name is not valid UTF-8"), logged + 3);
  const std::string log = read_text(testing::log_file());
  EXPECT_NE(log.find("bad\\xff.jpg is not listed: its name is not valid UTF-8, and " + lookalike + " names another file"),
            std::string::npos) << log;
  EXPECT_NE(log.find("two\\xfd.jpg is not listed"), std::string::npos);

  // Sends back the two paths as the page would. The look-alike is a file of that exact name; the
  // path of the lone entry names nothing and must end as an error.
  const auto result = delete_to_trash({lookalike, lone}, platform::TrashPlaces{home / "Trash", std::nullopt}, WHEN);
  EXPECT_EQ(result.deleted, std::vector<std::string>{lookalike});
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_EQ(read_text(home / "Trash" / "files" / ("bad" + replacement + ".jpg")), "the look-alike");
  // Both files with invalid names must still be there, untouched.
  EXPECT_EQ(read_text(pictures / "bad\xff.jpg"), "first");
  EXPECT_EQ(read_text(pictures / "lone\xfe.jpg"), "alone");
}

class OpsLog : public ::testing::Test {
 protected:
  testing::LocalTimeZone utc_;  // the times these tests write are read back as UTC
  TempDir root_;
};

// Line breaks become blanks one by one, so "\r\n" leaves two of them and a message cannot span
// lines. The third call has an earlier time than the second and still comes last: lines stand in
// the order of the calls.
TEST_F(OpsLog, EachCallAppendsExactlyOneLine) {
  ASSERT_TRUE(append_ops_log(root_.path(), "移动 2 个文件到 /out", WHEN).ok());
  ASSERT_TRUE(append_ops_log(root_.path(), "a\nb", WHEN + std::chrono::seconds(1)).ok());
  ASSERT_TRUE(append_ops_log(root_.path(), "c\r\nd\r", WHEN).ok());
  EXPECT_EQ(read_text(root_ / "ops.log"),
            "[2025-03-07 13:04:05] 移动 2 个文件到 /out\n"
            "[2025-03-07 13:04:06] a b\n"
            "[2025-03-07 13:04:05] c  d \n");
}

// The log's folder is not made on the fly, so a wrong data root is reported instead of quietly
// coming into being.
TEST_F(OpsLog, AMissingDataRootIsAnErrorAndIsNotCreated) {
  const auto status = append_ops_log(root_ / "gone", "x", WHEN);
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().find("No such file"), std::string::npos);
  EXPECT_FALSE(fs::exists(root_ / "gone"));
}

}  // namespace
}  // namespace tovrel
