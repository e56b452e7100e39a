/*
 * Runs the flag commands on real files in a temporary folder and checks both their answers and the
 * index they leave behind. A test writes files, turns their paths into JSON entries and passes
 * them to a command body through the fixture, which hands back either the JSON answer or the error
 * text. The state afterwards is read from a copy of the in-memory index, or from flags.json once
 * something has saved it. Where threads or timing matter, a test replaces the context's
 * `run_each`, through which the commands hash their files, and so decides when and where the
 * hashing runs.
 */
#include "app/commands/flags_commands.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <future>
#include <regex>
#include <thread>

#include "app/commands/flag_query_args.h"
#include "app/flags/fingerprint.h"
#include "app/flags/flags_index.h"
#include "core/platform/logger.h"
#include "shell/task_runtime.h"
#include "test_support.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::log_file;
using testing::write_text;

// The size 7 and time 1 are what the page would claim, whatever the file really has. Cache keys
// are built from the file's own size and time, so these numbers reach only the stored entry.
json entries_of(std::initializer_list<fs::path> files) {
  json entries = json::array();
  for (const auto& file : files) entries.push_back({{"path", file.string()}, {"size", 7}, {"mtime", 1}});
  return entries;
}

// Keeps size and modification time, so only hashing would notice the new content.
void overwrite_keeping_identity(const fs::path& file, const std::string& content) {
  // Taken before the write, which would move the modification time. The sizes must match because
  // size is part of the cache key: a longer text would be hashed again for that reason alone.
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  ASSERT_EQ(content.size(), static_cast<size_t>(before.st_size));
  write_text(file, content);
  // utimensat takes the access time first and the modification time second. The full timespec goes
  // back, since the cache key holds nanoseconds and a time rounded to seconds would count as
  // another file.
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// One temporary folder, application state and command context per test. `context_` is built from
// `app_` before SetUp sets the data folder, and one test swaps `app_.index` later, so the commands
// have to see `app_` itself and not an early copy.
class FlagCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)log_file();
    app_.data_root = root_ / "data";
  }

  // Runs a command body directly, without any dispatcher. An answer that holds something other
  // than JSON makes std::get throw, which fails the test.
  Result<json> run(CommandBody body, const char* command, json args) {
    auto reply = body(Args(command, std::move(args)), context_);
    if (!reply) return std::move(reply).take_error();
    return std::get<json>(std::move(reply).value());
  }
  Result<json> set(json entries, json flag) {
    json args = {{"entries", std::move(entries)}};
    // A discarded value means that `flag` is left out of the arguments altogether. A null is
    // passed on as an explicit null, so tests can tell the two cases apart.
    if (!flag.is_discarded()) args["flag"] = std::move(flag);
    return run(flags_set, "flags_set", std::move(args));
  }
  // An ASSERT cannot be used in a function that returns a value, so a failure is recorded here and
  // a null goes back. Null equals no expected object, and the caller's comparison fails as well.
  json resolve(json entries) {
    auto answer = run(flags_resolve, "flags_resolve", {{"entries", std::move(entries)}});
    EXPECT_TRUE(answer.ok()) << answer.error();
    return answer.value_or(json());
  }
  fs::path photo(const std::string& name, const std::string& content) {
    write_text(root_ / name, content);
    return root_ / name;
  }
  // A snapshot: later commands do not change it. A test that keeps a reference into the index must
  // first hold the copy in a variable.
  IndexState store() { return app_.index->copy(); }

  TempDir root_;
  AppState app_;
  CommandContext context_{app_, {}};
};

TEST_F(FlagCommandsTest, ReadsBothFormsOfFlagQuery) {
  // Objects may carry unknown members, and arrays may stop after the path or the size; what is
  // left out reads as 0. 18446744073709551615 is 2^64 - 1, the largest size that fits.
  const json entries = json::parse(R"([
    {"path": "/a.jpg", "size": 5, "mtime": 6, "other": [1]},
    {"path": "/b.jpg"},
    ["/c.jpg"],
    ["/d.jpg", 18446744073709551615],
    ["/e.jpg", 1, 2]
  ])");
  const auto queries = parse_flag_queries(Args("flags_resolve", {{"entries", entries}}), "entries");
  ASSERT_TRUE(queries.ok()) << queries.error();
  const std::vector<FlagQuery> expected = {
      {"/a.jpg", 5, 6}, {"/b.jpg", 0, 0}, {"/c.jpg", 0, 0}, {"/d.jpg", 18446744073709551615u, 0}, {"/e.jpg", 1, 2}};
  EXPECT_EQ(*queries, expected);
}

TEST_F(FlagCommandsTest, AnyMalformedQueryRejectsTheWholeCommand) {
  // Numbers must be written as integers: 1.0 and 1e3 are refused although their values are whole.
  // A null size is not the same as a missing one, and 18446744073709551616 is 2^64, one more than
  // fits. An array needs one to three elements, the first of them a string.
  const char* cases[] = {
      R"({"path": "/a.jpg"})",
      R"(["/a.jpg", {"size": 1}])",
      R"(["/a.jpg", {"path": 5}])",
      R"([{"path": "/a.jpg", "size": -1}])",
      R"([{"path": "/a.jpg", "size": 1.5}])",
      R"([{"path": "/a.jpg", "size": 1.0}])",
      R"([{"path": "/a.jpg", "mtime": 1e3}])",
      R"([{"path": "/a.jpg", "size": "5"}])",
      R"([{"path": "/a.jpg", "size": null}])",
      R"([{"path": "/a.jpg", "size": 18446744073709551616}])",
      R"([[]])",
      R"([["/a.jpg", 1, 2, 3]])",
      R"([[5]])",
      R"(["/a.jpg"])",
  };
  for (const char* text : cases) {
    write_text(root_ / "a.jpg", "x");
    const auto answer = set(json::parse(text), "keep");
    ASSERT_FALSE(answer.ok()) << text;
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the parser's own wording open.
    EXPECT_EQ(answer.error().rfind("invalid args `entries` for command `flags_set`: ", 0), 0u) << answer.error();
  }
  EXPECT_NE(set(json::parse(R"([{"size": 1}])"), "keep").error().find("struct FlagQuery"), std::string::npos);
  EXPECT_FALSE(store().dirty);
}

TEST_F(FlagCommandsTest, TheFlagIsCheckedBeforeAnyWork) {
  const fs::path a = photo("a.jpg", "aaaaaaa");
  EXPECT_EQ(set(entries_of({a}), "Keep").error(), "未知旗标: Keep");
  // Both arguments are wrong here, so the error text shows which one is looked at first.
  EXPECT_EQ(set(json("not even entries"), "maybe").error(), "未知旗标: maybe") << "before the entries are read";
  EXPECT_FALSE(set(entries_of({a}), 5).ok()) << "a flag that is not a string is an invalid argument";
  // An empty cache shows that the file was not even hashed for a flag that was going to be
  // refused.
  EXPECT_TRUE(store().index.by_path.empty());
  EXPECT_FALSE(store().dirty);

  ASSERT_EQ(*set(entries_of({a}), "keep"), json(1));
  // Four ways to clear: the word, an empty string, null and no `flag` at all. The file is flagged
  // again in each round, so each form has something to remove.
  for (const json& clear : {json("none"), json(""), json(nullptr), json(json::value_t::discarded)}) {
    ASSERT_EQ(*set(entries_of({a}), "reject"), json(1));
    ASSERT_EQ(*set(entries_of({a}), clear), json(1)) << clear;
    EXPECT_TRUE(store().index.by_fp.empty()) << clear;
  }
}

TEST_F(FlagCommandsTest, AnEmptyBatchAnswersZeroAndChangesNothing) {
  EXPECT_EQ(*set(json::array(), "keep"), json(0));
  EXPECT_FALSE(store().dirty);
}

TEST_F(FlagCommandsTest, AFlagFollowsACopyAndARename) {
  const fs::path a = photo("one/a.jpg", "content");
  ASSERT_EQ(*set(entries_of({a}), "keep"), json(1));
  const fs::path b = root_ / "two/b.jpg";
  fs::create_directories(b.parent_path());
  fs::copy_file(a, b);
  // The order a, b, a matters: if flagging a known path moved it to the end, the list would read
  // b, a.
  ASSERT_EQ(*set(entries_of({b}), "keep"), json(1));
  ASSERT_EQ(*set(entries_of({a}), "keep"), json(1));

  // `entry` below refers into this copy, so the copy has to outlive it.
  const IndexState state = store();
  ASSERT_EQ(state.index.by_fp.size(), 1u);
  const Entry& entry = state.index.by_fp.begin()->second;
  EXPECT_EQ(entry.state, "keep");
  EXPECT_EQ(entry.paths, (std::vector<std::string>{a.string(), b.string()})) << "an existing path keeps its place";
  EXPECT_EQ(entry.size, 7u) << "the size the page sent";
  // A local time with its offset, and a fraction of three, six or nine digits or none at all.
  EXPECT_TRUE(std::regex_match(entry.updated,
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?[+-]\d\d:\d\d)")))
      << entry.updated;
  EXPECT_TRUE(state.dirty);

  const fs::path renamed = root_ / "three/renamed.jpg";
  fs::create_directories(renamed.parent_path());
  fs::rename(a, renamed);
  EXPECT_EQ(resolve(entries_of({renamed, b})), json({{renamed.string(), "keep"}, {b.string(), "keep"}}));
}

// Setting a flag changes only the index in memory. Without the flush the new load would find no
// flags.json. The moved file has a new path and so no cache entry; it gets its flag back through
// its content.
TEST_F(FlagCommandsTest, FlagsSurviveARestartAndAMove) {
  const fs::path a = photo("a.jpg", "picture");
  ASSERT_TRUE(set(entries_of({a}), "reject").ok());
  (void)flush_index_if_dirty(app_.data_root, *app_.index);

  app_.index = load_index(app_.data_root);  // as the next start would
  const fs::path moved = root_ / "elsewhere/a.jpg";
  fs::create_directories(moved.parent_path());
  fs::rename(a, moved);
  EXPECT_EQ(resolve(entries_of({moved})), json({{moved.string(), "reject"}}));
}

// Nine copies with the same content share one fingerprint. The list holds eight paths with the
// oldest first, so the ninth pushes out copy0 and copy1 to copy8 remain.
TEST_F(FlagCommandsTest, PathsKeepTheLastEight) {
  std::vector<std::string> names;
  for (int i = 0; i < 9; ++i) {
    const fs::path copy = photo("copy" + std::to_string(i) + ".jpg", "same");
    names.push_back(copy.string());
    ASSERT_TRUE(set(entries_of({copy}), "keep").ok());
  }
  EXPECT_EQ(store().index.by_fp.begin()->second.paths, std::vector<std::string>(names.begin() + 1, names.end()));
}

// The flag belongs to the content, not to the path, so removing it through b leaves a without one
// too. The cache still knows both fingerprints, and asking again needs no hashing.
TEST_F(FlagCommandsTest, ClearingThroughOneCopyClearsEveryCopy) {
  const fs::path a = photo("a.jpg", "same");
  const fs::path b = photo("sub/b.jpg", "same");
  ASSERT_TRUE(set(entries_of({a, b}), "keep").ok());
  ASSERT_TRUE(set(entries_of({b}), "none").ok());
  EXPECT_EQ(resolve(entries_of({a, b})), json::object());
  EXPECT_EQ(store().index.by_path.size(), 2u) << "the cache entries stay";
}

TEST_F(FlagCommandsTest, ABatchStopsAtTheFirstFileThatCannotBeHashed) {
  const fs::path first = photo("1.jpg", "one");
  const fs::path missing = root_ / "2.jpg";
  const fs::path third = photo("3.jpg", "three");
  const size_t errors_before = testing::log_lines_with();
  // The file before the missing one keeps its new flag; there is no rollback. The file after it is
  // not touched, as the resolve below shows.
  EXPECT_EQ(set(entries_of({first, missing, third}), "keep").error(), "无法计算指纹: " + missing.string());
  EXPECT_EQ(testing::log_lines_with(), errors_before + 1);
  EXPECT_NE(read_text(log_file()).find("指纹计算失败 " + missing.string() + ": 打开失败: "), std::string::npos);
  EXPECT_EQ(resolve(entries_of({first, third})), json({{first.string(), "keep"}}));
  EXPECT_TRUE(store().dirty) << "what was applied will be saved";
}

// With the files hashed at once on several threads, the batch still ends where the list first fails:
// nothing after that file is flagged or cached, however early its hashing finished.
TEST_F(FlagCommandsTest, AParallelBatchStopsAtTheSameFile) {
  shell::TaskRuntime runtime;
  context_.shell.run_each = [&](std::size_t count, const std::function<void(std::size_t)>& work) {
    runtime.run_each(count, work, 4);
  };
  std::vector<fs::path> files;
  for (int i = 0; i < 12; ++i) files.push_back(photo(std::to_string(i) + ".jpg", "picture " + std::to_string(i)));
  const fs::path missing = root_ / "missing.jpg";
  // The missing file is third of thirteen: two good files come before it and ten after it, enough
  // for later ones to finish first.
  json entries = entries_of({files[0], files[1], missing});
  for (size_t i = 2; i < files.size(); ++i) entries.push_back(entries_of({files[i]})[0]);
  EXPECT_EQ(set(entries, "reject").error(), "无法计算指纹: " + missing.string());
  // Has to be checked before the resolve, which hashes and caches files[2] itself.
  EXPECT_EQ(store().index.by_path.size(), 2u);
  EXPECT_EQ(resolve(entries_of({files[0], files[1], files[2]})),
            json({{files[0].string(), "reject"}, {files[1].string(), "reject"}}));
  EXPECT_EQ(store().index.by_path.size(), 3u) << "resolve cached the third";
}

// While one batch is hashing, other flag commands are answered: the index lock is held only for the
// lookups and the writes. The hashing here waits until the other commands are done (or 10 s have
// passed); with the lock held across it, they could only run after that wait ran out.
TEST_F(FlagCommandsTest, ABatchThatIsHashingHoldsUpNoOtherFlagCommand) {
  // Flagged beforehand so that its fingerprint is cached. The commands sent during the batch then
  // have nothing to hash and do not enter the waiting branch.
  const fs::path known = photo("known.jpg", "known");
  ASSERT_TRUE(set(entries_of({known}), "keep").ok());
  for (const bool batch_sets : {true, false}) {
    SCOPED_TRACE(batch_sets ? "flags_set hashing" : "flags_resolve hashing");
    const fs::path fresh = photo(batch_sets ? "set.jpg" : "resolve.jpg", batch_sets ? "to set" : "to resolve");
    // A promise can be fulfilled once only, so both are made anew in each round.
    std::promise<void> hashing;
    std::promise<void> others_answered;
    std::atomic<bool> answered_in_time{false};
    context_.shell.run_each = [&](std::size_t count, const std::function<void(std::size_t)>& work) {
      if (count > 0) {  // only the batch has a file to hash; the others find theirs cached
        hashing.set_value();
        answered_in_time = others_answered.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
      }
      for (std::size_t i = 0; i < count; ++i) work(i);
    };
    std::thread batch([&] {
      if (batch_sets) {
        EXPECT_TRUE(set(entries_of({fresh}), "reject").ok());
      } else {
        EXPECT_EQ(resolve(entries_of({fresh})), json::object());
      }
    });
    // The other commands must not start before the batch is inside its hashing. A batch with
    // nothing to hash would never signal, which is why each round uses a file of its own.
    hashing.get_future().wait();
    EXPECT_EQ(resolve(entries_of({known})), json({{known.string(), "keep"}}));
    EXPECT_TRUE(set(entries_of({known}), "keep").ok());
    others_answered.set_value();
    batch.join();
    EXPECT_TRUE(answered_in_time) << "the other commands waited for the hashing";
    // The key is made from the real size and nanosecond time, not from the 7 and 1 that were sent.
    EXPECT_TRUE(store().index.by_path.contains(file_identity_key(fresh.string(), fs::file_size(fresh),
                                                                 file_size_mtime(fresh.string())->mtime_ns)))
        << "the batch still cached what it hashed";
  }
}

// A FIFO would block the hashing while the index lock is held, and with it every flag command, the
// flusher and the exit; /dev/zero would never end.
TEST_F(FlagCommandsTest, FifosAndDevicesAreRefusedAtOnce) {
  const fs::path first = photo("1.jpg", "one");
  const fs::path fifo = root_ / "pipe.jpg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path zero = root_ / "zero.jpg";
  // The name looks like a picture, and only following the link leads to the device.
  fs::create_symlink("/dev/zero", zero);
  EXPECT_EQ(set(entries_of({first, fifo}), "keep").error(), "无法计算指纹: " + fifo.string());
  EXPECT_EQ(set(entries_of({zero}), "keep").error(), "无法计算指纹: " + zero.string());
  EXPECT_EQ(resolve(entries_of({fifo, zero, first})), json({{first.string(), "keep"}}));
}

TEST_F(FlagCommandsTest, ResolveHashesANewFileOnce) {
  const fs::path a = photo("a.jpg", "flagged");
  const fs::path unflagged = photo("u.jpg", "nothing");
  ASSERT_TRUE(set(entries_of({a}), "keep").ok());
  const fs::path copy = root_ / "copy.jpg";
  fs::copy_file(a, copy);
  EXPECT_EQ(resolve(entries_of({copy, unflagged})), json({{copy.string(), "keep"}}));
  EXPECT_EQ(store().index.by_path.size(), 3u);

  // Same identity, other content: an answer that still holds the old flag came from the cache.
  overwrite_keeping_identity(copy, "changed");
  // Each file now has content that would turn its answer round: hashed again, `copy` would lose
  // its flag and `unflagged` would match the flag of a.jpg.
  overwrite_keeping_identity(unflagged, "flagged");
  EXPECT_EQ(resolve(entries_of({copy, unflagged})), json({{copy.string(), "keep"}}))
      << "a known file without a flag is not hashed again either";
  EXPECT_EQ(store().index.by_fp.size(), 1u) << "resolve never changes the flags";
}

TEST_F(FlagCommandsTest, ResolveLeavesOutAndLogsAMissingFile) {
  const fs::path missing = root_ / "gone.jpg";
  const size_t errors_before = testing::log_lines_with();
  EXPECT_EQ(resolve(entries_of({missing})), json::object());
  EXPECT_EQ(testing::log_lines_with(), errors_before + 1);
  // A failed hash leaves no cache entry that could later pass for an answer.
  EXPECT_TRUE(store().index.by_path.empty());
}

TEST_F(FlagCommandsTest, PruneDropsNonFlagsAndCacheEntriesOfGoneFiles) {
  // Cache keys read path|size|mtime. A bar in the name shows that they are split from the right;
  // split from the left, the path would end at "kept" and the entry would be dropped as a gone
  // file's.
  const fs::path kept = photo("kept|odd name.jpg", "kept");
  const fs::path deleted = photo("deleted.jpg", "deleted");
  const fs::path changed = photo("changed.jpg", "before");
  ASSERT_TRUE(set(entries_of({kept, deleted, changed}), "keep").ok());
  // With these, four things are to go: the states "none" and "Keep" (the case counts), the key
  // without bars, and the deleted file's cache entry. That takes the flags from 5 to 3 and the
  // cache from 4 to 2. The index is marked clean to show that pruning saves without waiting for a
  // dirty mark.
  app_.index->with([](IndexState& state) {
    state.index.by_fp["b3:none"] = Entry{"none", 0, "", {}};
    state.index.by_fp["b3:odd"] = Entry{"Keep", 0, "", {}};
    state.index.by_path["no bars at all"] = "b3:x";
    state.dirty = false;
  });
  fs::remove(deleted);
  write_text(changed, "after, longer");  // exists with another size: its entry stays

  EXPECT_EQ(*run(prune_index, "prune_index", json::object()), json(4));
  const IndexState state = store();
  EXPECT_EQ(state.index.by_fp.size(), 3u) << "the deleted file's flag stays";
  EXPECT_EQ(state.index.by_path.size(), 2u);
  EXPECT_FALSE(state.dirty);
  const auto saved = load_index(app_.data_root)->copy();
  EXPECT_EQ(saved.index.by_fp.size(), 3u);

  fs::remove(app_.data_root / INDEX_FILE);
  EXPECT_EQ(*run(prune_index, "prune_index", json::object()), json(0));
  EXPECT_TRUE(fs::exists(app_.data_root / INDEX_FILE)) << "written even when nothing went";
}

TEST_F(FlagCommandsTest, PruneAnswersTheSaveErrorAndStaysDirty) {
  // A folder under the temporary file's name makes opening it for writing fail, while the data
  // folder itself is fine.
  fs::create_directories(app_.data_root / "flags.json.tmp");
  EXPECT_EQ(run(prune_index, "prune_index", json::object()).error(), "写入索引失败: Is a directory (os error 21)");
  EXPECT_TRUE(store().dirty) << "so the flusher writes it later";
}

TEST_F(FlagCommandsTest, AllThreeRunOnThePoolForBlockingWork) {
  const auto table = flag_commands();
  // The commands read whole files or write to the disk, so none may run where it holds up others.
  // The count makes a newly added command show up here.
  ASSERT_EQ(table.size(), 3u);
  for (const auto& command : table) EXPECT_EQ(command.runs, Runs::OnBlockingPool) << command.name;
}

}  // namespace
}  // namespace tovrel
