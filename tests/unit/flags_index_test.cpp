/*
 * Tests how the flag index is read from flags.json, written back, trimmed and saved, including
 * what happens with damaged files, a full or slow disk and a killed process. The usual path is to
 * load a store, change it under its lock and mark it dirty, flush it, and then read the file
 * again. The binary also defines its own `fsync` and `rename`, which can record the calls or hold
 * back a sync before passing them on. Their switches are global to the process, so a test that
 * turns one on must turn it off again, or later tests record needlessly or hang in a sync.
 */
#include "app/flags/flags_index.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "app/flags/flags_json.h"
#include "core/base/json_io.h"
#include "core/platform/logger.h"
#include "test_support.h"

// The save's system calls, seen from inside this test binary: these definitions take the place of
// the C library's for everything linked into it, and pass each call on.
namespace {
// Guards `recording` and `calls`, because a save may run on another thread than the test.
std::mutex calls_lock;
// Off except around the one save under test, so that the syncs and renames of other tests do not
// pile up.
bool recording = false;
std::vector<std::string> calls;

// Gives the name the open file has at this moment; after a rename it would be the new one.
// readlink adds no terminating zero, so the string is built from the returned length. A descriptor
// that cannot be resolved gives "?".
std::string fd_path(int fd) {
  char target[4096];
  const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
  return length > 0 ? std::string(target, static_cast<size_t>(length)) : "?";
}

void record(std::string call) {
  std::scoped_lock lock(calls_lock);
  if (recording) calls.push_back(std::move(call));
}

// A slow disk: while held, every fsync waits until it is let go.
std::mutex disk_lock;
// Serves both directions: a sync that starts waiting wakes the test, and letting the disk go wakes
// the syncs. Hence notify_all, with each waiter checking its own condition.
std::condition_variable disk_changed;
bool disk_held = false;
// Lets a test know that a save has really reached its sync, instead of guessing with a sleep.
int syncs_waiting = 0;

// Returns at once unless the disk is held, which is the case for nearly every test. The condition
// is checked again after each wake-up, so a stray one does not let a sync through.
void wait_while_disk_held() {
  std::unique_lock lock(disk_lock);
  if (!disk_held) return;
  ++syncs_waiting;
  disk_changed.notify_all();
  disk_changed.wait(lock, [] { return !disk_held; });
  --syncs_waiting;
}

// The lock is released before the notification, so that the woken threads can take it straight
// away.
void hold_disk(bool held) {
  {
    std::scoped_lock lock(disk_lock);
    disk_held = held;
  }
  disk_changed.notify_all();
}
}  // namespace

// C linkage gives this the very name callers link against. RTLD_NEXT looks up the next definition
// after this one, the C library's; calling fsync by name would only call this function again. The
// call is recorded before the wait, so a held sync is already in the list. The real call comes
// last, so nothing can alter errno before the caller reads it.
extern "C" int fsync(int fd) {
  static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
  record("fsync " + fd_path(fd));
  wait_while_disk_held();
  return real(fd);
}

// Works as `fsync` above, but never waits: a held disk stops a save at its syncs alone.
extern "C" int rename(const char* from, const char* to) {
  static const auto real = reinterpret_cast<int (*)(const char*, const char*)>(::dlsym(RTLD_NEXT, "rename"));
  record(std::string("rename ") + from + " -> " + to);
  return real(from, to);
}

namespace tovrel {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::log_file;
using testing::write_text;

// State, size and time all differ from the defaults, so a member lost on the way to the disk and
// back shows up in a comparison.
Entry keep_entry(std::vector<std::string> paths) { return Entry{"keep", 42, "2025-03-07T21:04:05+08:00", std::move(paths)}; }

class FlagsIndexTest : public ::testing::Test {
 protected:
  void SetUp() override { (void)log_file(); }
  fs::path flags_json() const { return root_ / INDEX_FILE; }
  // Reads the file anew at each call, so it shows what was saved and not what some store holds in
  // memory.
  IndexState loaded() { return load_index(root_.path())->copy(); }
  TempDir root_;
};

TEST_F(FlagsIndexTest, LoadsWhatTheReaderAccepts) {
  // The reader is lenient about content it can do without: unknown members are skipped, missing
  // maps are empty, and a state such as "x" is taken as it is. 4294967295 is 2^32 - 1, the largest
  // schema that fits; the next number is refused in the test below.
  const struct {
    const char* name;
    std::string text;
    size_t by_fp;
    size_t by_path;
  } cases[] = {
      {"schema other than 1", R"({"schema": 7, "by_fp": {"b3:a": {"state": "keep"}}, "by_path": {"/a|1|2": "b3:a"}})", 1, 1},
      {"maps missing", R"({"schema": 0})", 0, 0},
      {"unknown members", R"({"schema": 1, "extra": [1], "by_fp": {"b3:a": {"state": "x", "more": null}}})", 1, 0},
      {"largest schema", R"({"schema": 4294967295, "by_fp": {}, "by_path": {}})", 0, 0},
  };
  for (const auto& c : cases) {
    write_text(flags_json(), c.text);
    const size_t errors_before = testing::log_lines_with();
    const IndexState state = loaded();
    EXPECT_EQ(state.index.by_fp.size(), c.by_fp) << c.name;
    EXPECT_EQ(state.index.by_path.size(), c.by_path) << c.name;
    // Whatever number the file gives, the index in memory says 1, and so will the next save.
    EXPECT_EQ(state.index.schema, 1u) << c.name;
    EXPECT_FALSE(state.dirty) << c.name;
    EXPECT_EQ(testing::log_lines_with(), errors_before) << c.name;
  }
  // An Entry with only "state" takes the defaults.
  write_text(flags_json(), R"({"schema": 1, "by_fp": {"b3:a": {"state": "reject"}}})");
  EXPECT_EQ(loaded().index.by_fp.at("b3:a"), (Entry{"reject", 0, "", {}}));
}

TEST_F(FlagsIndexTest, UnparsableFilesLogOneLineAndGiveAnEmptyIndex) {
  // One fault anywhere rejects the whole file; no part of it is used. Repeated members count as
  // faults even inside values the reader skips, and even when both copies are equal, because
  // keeping either one could silently drop a flag.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"no schema", "{}"},
      {"empty", ""},
      {"only whitespace", "  \n\t\n "},
      {"byte-order mark", "\xEF\xBB\xBF{\"schema\": 1}"},
      {"entry without state", R"({"schema": 1, "by_fp": {"b3:a": {"size": 1}}})"},
      {"repeated member", R"({"schema": 1, "schema": 1})"},
      {"repeated entry member", R"({"schema": 1, "by_fp": {"b3:a": {"state": "keep", "state": "keep"}}})"},
      {"repeated fingerprint", R"({"schema": 1, "by_fp": {"b3:a": {"state": "keep"}, "b3:a": {"state": "reject"}}})"},
      {"repeated cache member", R"({"schema": 1, "by_path": {"/a|1|2": "b3:a", "/a|1|2": "b3:b"}})"},
      {"repeated member in a skipped value", R"({"schema": 1, "extra": [{"x": 1, "x": 2}]})"},
      {"entry that is no object", R"({"schema": 1, "by_fp": {"b3:a": ["keep"]}})"},
      {"text after the value", R"({"schema": 1} x)"},
      {"negative schema", R"({"schema": -1})"},
      {"schema too large", R"({"schema": 4294967296})"},
      {"schema as text", R"({"schema": "1"})"},
      {"fractional size", R"({"schema": 1, "by_fp": {"b3:a": {"state": "keep", "size": 1.5}}})"},
      {"path that is no string", R"({"schema": 1, "by_fp": {"b3:a": {"state": "keep", "paths": [1]}}})"},
      {"cache value that is no string", R"({"schema": 1, "by_path": {"/a|1|2": 5}})"},
      {"top value no object", "[1]"},
  };
  for (const auto& c : cases) {
    write_text(flags_json(), c.text);
    const size_t errors_before = testing::log_lines_with();
    const IndexState state = loaded();
    EXPECT_TRUE(state.index.by_fp.empty() && state.index.by_path.empty()) << c.name;
    // This mark makes the first save set the file aside instead of overwriting it.
    EXPECT_TRUE(state.damaged_file_on_disk) << c.name;
    EXPECT_EQ(testing::log_lines_with(), errors_before + 1) << c.name;
  }
  EXPECT_NE(read_text(log_file()).find("[ERROR] [tovrel] 索引解析失败（按空索引继续）: " + flags_json().string() +
                                       ": "),
            std::string::npos);
}

TEST_F(FlagsIndexTest, MissingOrNonUtf8FilesGiveAnEmptyIndexSilently) {
  const size_t errors_before = testing::log_lines_with();
  EXPECT_FALSE(loaded().damaged_file_on_disk) << "missing";
  // The byte FF occurs in no UTF-8 text. Such a file is handled like a damaged one except that
  // nothing is logged, while a missing file leaves nothing to keep.
  write_text(flags_json(), "{\"schema\": 1, \"by_fp\": {\"\xFF\": {\"state\": \"keep\"}}}");
  const IndexState state = loaded();
  EXPECT_TRUE(state.index.by_fp.empty());
  EXPECT_TRUE(state.damaged_file_on_disk) << "kept aside at the first save all the same";
  EXPECT_EQ(testing::log_lines_with(), errors_before);
}

TEST_F(FlagsIndexTest, WritesTheGoldenLayout) {
  // Empty maps stay on one line, and the text ends without a line break.
  EXPECT_EQ(serialize_index(Index{}), "{\n  \"schema\": 1,\n  \"by_fp\": {},\n  \"by_path\": {}\n}");

  Index index;
  // The path mixes Chinese characters, quotes and a backslash: the characters are written as they
  // are, and only the quotes and the backslash are escaped.
  index.by_fp["b3:2c43cb52459d810e4b6ce3aab77f69c2"] = {"keep", 3, "2025-03-07T21:04:05.123456700+08:00",
                                                      {"/照片/春天 \"a\"\\b.jpg", "/x/b.jpg"}};
  index.by_fp["b3:71e0a99173564931c0b8acc52d2685a8"] = {"reject", 0, "", {}};
  index.by_path["/照片/春天 \"a\"\\b.jpg|3|1741352645123456700"] = "b3:2c43cb52459d810e4b6ce3aab77f69c2";
  const std::string text = serialize_index(index);
  // The maps' order is the hash order of this run, so the two entries may come either way round.
  const std::string keep =
      "    \"b3:2c43cb52459d810e4b6ce3aab77f69c2\": {\n"
      "      \"state\": \"keep\",\n"
      "      \"size\": 3,\n"
      "      \"updated\": \"2025-03-07T21:04:05.123456700+08:00\",\n"
      "      \"paths\": [\n"
      "        \"/照片/春天 \\\"a\\\"\\\\b.jpg\",\n"
      "        \"/x/b.jpg\"\n"
      "      ]\n"
      "    }";
  const std::string reject =
      "    \"b3:71e0a99173564931c0b8acc52d2685a8\": {\n"
      "      \"state\": \"reject\",\n"
      "      \"size\": 0,\n"
      "      \"updated\": \"\",\n"
      "      \"paths\": []\n"
      "    }";
  const std::string head = "{\n  \"schema\": 1,\n  \"by_fp\": {\n";
  const std::string tail =
      "\n  },\n"
      "  \"by_path\": {\n"
      "    \"/照片/春天 \\\"a\\\"\\\\b.jpg|3|1741352645123456700\": \"b3:2c43cb52459d810e4b6ce3aab77f69c2\"\n"
      "  }\n"
      "}";
  // Compared as a plain condition because two texts are right; the text is printed by hand so that
  // a failure can be read.
  EXPECT_TRUE(text == head + keep + ",\n" + reject + tail || text == head + reject + ",\n" + keep + tail) << text;

  // The layout must also be readable again, with the escapes undone.
  const auto back = parse_index(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->by_fp, index.by_fp);
  EXPECT_EQ(back->by_path, index.by_path);
}

// Every kind of text is written as the JSON writer writes it, whether it needs escaping or not.
TEST_F(FlagsIndexTest, WritesEveryKindOfTextAsTheJsonWriterDoes) {
  // Besides plain and escaped text there are a control byte, the byte FF, and the first two bytes
  // of a three-byte character. The last two are not valid UTF-8, and what becomes of them must not
  // depend on which path wrote them.
  const std::string texts[] = {
      "/photos/a.jpg", "/照片/春天.jpg", "/a \"q\".jpg", "/back\\slash.jpg", "/tab\t.jpg", "/bell\x07.jpg",
      "/del\x7F.jpg", "/bad\xFF.jpg", "/cut\xE6\x98.jpg", "",
  };
  for (const std::string& text : texts) {
    Index index;
    // The same text goes into each place that holds free text: state, time, path list and cache
    // key. A shortcut in any one of them would differ from the expected text.
    index.by_fp["b3:1"] = Entry{text, 1, text, {text}};
    index.by_path[text] = "b3:1";
    const std::string written = serialize_index(index);
    // The general JSON writer sets the standard here, so no escaped form is spelled out in this
    // test.
    const std::string quoted = dump_json(json(text));
    EXPECT_EQ(written, "{\n  \"schema\": 1,\n  \"by_fp\": {\n    \"b3:1\": {\n      \"state\": " + quoted +
                           ",\n      \"size\": 1,\n      \"updated\": " + quoted + ",\n      \"paths\": [\n        " +
                           quoted + "\n      ]\n    }\n  },\n  \"by_path\": {\n    " + quoted + ": \"b3:1\"\n  }\n}")
        << text;
  }
}

// Start-up takes the store before the index is read: whoever uses it first (here at once, while a
// file of 20,000 flags is still being read) waits for the whole index, never sees a part of it.
TEST_F(FlagsIndexTest, TheBackgroundLoadHoldsTheStoreUntilTheIndexIsIn) {
  Index index;
  // Large enough that the read is likely still going on when the copy below asks for the store.
  for (size_t i = 0; i < 20'000; ++i) {
    index.by_fp["b3:" + std::to_string(i)] = keep_entry({"/p" + std::to_string(i)});
    index.by_path["/p" + std::to_string(i) + "|1|1"] = "b3:" + std::to_string(i);
  }
  ASSERT_TRUE(save_index(root_.path(), index).ok());
  // The copy needs the store's lock, which the loader already holds when the call returns. If the
  // lock were taken only on the loading thread, this line could win the race and see an empty
  // index.
  const IndexState first_use = load_index_in_background(root_.path()).store->copy();
  EXPECT_EQ(first_use.index.by_fp, index.by_fp);
  EXPECT_EQ(first_use.index.by_path, index.by_path);
  EXPECT_FALSE(first_use.dirty);

  // Cut off after the second member's name, so the parse fails. The damage mark has to arrive
  // through the background load as well, or the first save would overwrite the file.
  write_text(flags_json(), "{\"schema\": 1, \"by_fp\": ");
  EXPECT_TRUE(load_index_in_background(root_.path()).store->copy().damaged_file_on_disk);
}

TEST_F(FlagsIndexTest, TrimsTheCacheOnlyPastItsLimit) {
  Index index;
  for (size_t i = 0; i < 10; ++i) index.by_fp["b3:" + std::to_string(i)] = keep_entry({});
  // Filled to exactly the limit of 60,000, which must not trigger a trim.
  for (size_t i = 0; i < BY_PATH_LIMIT; ++i) index.by_path["/p" + std::to_string(i) + "|1|1"] = "b3:1";
  trim_by_path(index);
  EXPECT_EQ(index.by_path.size(), 60000u);
  index.by_path["/one-more|1|1"] = "b3:1";
  // At 60,001 the cache drops to 50,000 in one go, so 10,001 entries leave. The next 10,000
  // additions then need no trim, where cutting back to the limit would trim again at each one.
  trim_by_path(index);
  EXPECT_EQ(index.by_path.size(), 50000u);
  EXPECT_EQ(index.by_fp.size(), 10u) << "no flag is lost";
}

TEST_F(FlagsIndexTest, SchemaSevenIsWrittenBackAsOne) {
  write_text(flags_json(), R"({"schema": 7, "by_fp": {"b3:a": {"state": "keep", "size": 5, "paths": ["/a"]}}})");
  const auto store = load_index(root_.path());
  // A flush writes nothing while the index is clean, so the mark is set although nothing changed.
  store->with([](IndexState& state) { state.dirty = true; });
  (void)flush_index_if_dirty(root_.path(), *store);
  const auto saved = parse_index(read_text(flags_json()));
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(read_text(flags_json()).rfind("{\n  \"schema\": 1,", 0), 0u);
  EXPECT_EQ(saved->by_fp.at("b3:a"), (Entry{"keep", 5, "", {"/a"}}));
  EXPECT_FALSE(fs::exists(root_ / "flags.json.broken")) << "a good file is simply replaced";
}

TEST_F(FlagsIndexTest, FlushWritesOnlyADirtyIndex) {
  // No file exists yet, so a flush that wrote a clean index would be seen by the file appearing.
  const auto store = load_index(root_.path());
  (void)flush_index_if_dirty(root_.path(), *store);
  EXPECT_FALSE(fs::exists(flags_json())) << "clean: nothing to write";
  store->with([](IndexState& state) {
    state.index.by_fp["b3:a"] = keep_entry({"/a"});
    state.dirty = true;
  });
  (void)flush_index_if_dirty(root_.path(), *store);
  EXPECT_FALSE(store->copy().dirty);
  EXPECT_EQ(load_index(root_.path())->copy().index.by_fp.at("b3:a"), keep_entry({"/a"}));
}

TEST_F(FlagsIndexTest, ADamagedFileIsSetAsideBeforeTheFirstSaveReplacesIt) {
  // Takes the first name for a set-aside copy, so the damaged file has to go to the next free one.
  write_text(root_ / "flags.json.broken", "older damage");
  write_text(flags_json(), "{\"schema\": 1, \"by_fp\": {\"b3:a\": {\"state\": \"keep\"}}");  // cut short
  const auto store = load_index(root_.path());
  (void)flush_index_if_dirty(root_.path(), *store);
  EXPECT_EQ(read_text(flags_json()).back(), '}') << "untouched until a change is saved";
  EXPECT_FALSE(fs::exists(root_ / "flags.json.broken.1"));

  store->with([](IndexState& state) {
    state.index.by_fp["b3:b"] = keep_entry({"/b"});
    state.dirty = true;
  });
  (void)flush_index_if_dirty(root_.path(), *store);
  // The damaged text is kept byte for byte, for someone to recover flags from by hand.
  EXPECT_EQ(read_text(root_ / "flags.json.broken.1"), "{\"schema\": 1, \"by_fp\": {\"b3:a\": {\"state\": \"keep\"}}");
  EXPECT_EQ(read_text(root_ / "flags.json.broken"), "older damage") << "an older copy is never replaced";
  // Just the new flag: nothing is salvaged from the damaged file, although its entry for b3:a was
  // complete.
  EXPECT_EQ(load_index(root_.path())->copy().index.by_fp.size(), 1u);

  // Only the first save sets anything aside.
  store->with([](IndexState& state) { state.dirty = true; });
  (void)flush_index_if_dirty(root_.path(), *store);
  EXPECT_FALSE(fs::exists(root_ / "flags.json.broken.2"));
}

TEST_F(FlagsIndexTest, TheTemporaryFileIsSyncedBeforeTheRename) {
  Index index;
  index.by_fp["b3:a"] = keep_entry({"/a"});
  {
    std::scoped_lock lock(calls_lock);
    calls.clear();
    recording = true;
  }
  const Status saved = save_index(root_.path(), index);
  {
    // Switched off before the ASSERT below, which may leave the test early.
    std::scoped_lock lock(calls_lock);
    recording = false;
  }
  ASSERT_TRUE(saved.ok()) << saved.error();
  const std::string tmp = (root_ / "flags.json.tmp").string();
  // The order is the point. The content must be on the disk before the rename gives it the real
  // name, or a power cut could leave flags.json pointing at missing data. Syncing the folder
  // afterwards makes the rename itself last.
  const std::vector<std::string> expected = {"fsync " + tmp, "rename " + tmp + " -> " + flags_json().string(),
                                             "fsync " + root_.path().string()};
  EXPECT_EQ(calls, expected);
}

// A synced write may take seconds on a busy disk; a flag set meanwhile must not wait for it, and
// must reach flags.json with the next save.
TEST_F(FlagsIndexTest, AFlagSetDuringASlowSaveDoesNotWaitForTheDisk) {
  const auto store = load_index(root_.path());
  store->with([](IndexState& state) {
    state.index.by_fp["b3:a"] = keep_entry({"/a"});
    state.dirty = true;
  });
  // Held before the save starts; otherwise its sync could slip through first.
  hold_disk(true);
  // launch::async forces a thread of its own. A deferred call would not run until get(), and the
  // wait below would run out.
  auto first_save = std::async(std::launch::async, [&] { return flush_index_if_dirty(root_.path(), *store); });
  {
    // From here on the save is known to be stuck in its sync, with its copy of the index already
    // taken.
    std::unique_lock lock(disk_lock);
    ASSERT_TRUE(disk_changed.wait_for(lock, std::chrono::seconds(20), [] { return syncs_waiting > 0; }));
  }
  auto flag_set = std::async(std::launch::async, [&] {
    store->with([](IndexState& state) {
      state.index.by_fp["b3:b"] = keep_entry({"/b"});
      state.dirty = true;
    });
  });
  const bool set_at_once = flag_set.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  // Let go before any result is fetched, since the save cannot finish while the disk is held.
  hold_disk(false);
  EXPECT_TRUE(set_at_once) << "the flag waited for the disk";
  EXPECT_TRUE(first_save.get());
  EXPECT_EQ(loaded().index.by_fp.size(), 1u) << "the save wrote the index as it was when it began";
  // The save may clear the mark only for the state it copied. Clearing it after the write would
  // wipe out the mark for b3:b, and that flag would stay unsaved until the next change.
  EXPECT_TRUE(store->copy().dirty) << "so the flag set meanwhile goes with the next save";
  EXPECT_TRUE(flush_index_if_dirty(root_.path(), *store));
  EXPECT_EQ(loaded().index.by_fp.size(), 2u);
}

TEST_F(FlagsIndexTest, SaveFailuresNameTheirStepAndTheFlusherRetries) {
  Index index;
  write_text(root_ / "file", "x");
  // A plain file stands where a parent folder is needed, so the save fails at its first step.
  EXPECT_EQ(save_index(root_ / "file" / "data", index).error(), "创建索引目录失败: Not a directory (os error 20)");

  // The data folder exists, but the temporary file's name is taken by a folder, so opening it for
  // writing fails.
  fs::create_directories(root_ / "data" / "flags.json.tmp");
  EXPECT_EQ(save_index(root_ / "data", index).error(), "写入索引失败: Is a directory (os error 21)");

  // Here the temporary file can be written, and the rename fails because a file cannot replace a
  // folder. Only the start of the message is compared.
  fs::create_directories(root_ / "commit" / "flags.json" / "inside");
  EXPECT_EQ(save_index(root_ / "commit", index).error().rfind("提交索引失败: ", 0), 0u);

  const auto store = load_index(root_ / "data");
  store->with([](IndexState& state) { state.dirty = true; });
  const size_t errors_before = testing::log_lines_with();
  (void)flush_index_if_dirty(root_ / "data", *store);
  (void)flush_index_if_dirty(root_ / "data", *store);
  EXPECT_EQ(testing::log_lines_with(), errors_before + 2) << "one line per attempt";
  EXPECT_NE(read_text(log_file()).find("[ERROR] [tovrel] 索引落盘失败（稍后重试）: 写入索引失败: Is a directory (os error 21)\n"),
            std::string::npos);
  EXPECT_TRUE(store->copy().dirty) << "so the next tick tries again";
}

// A flags.json that is a FIFO would hang the start-up; one that leads to /dev/zero would fill the memory.
TEST_F(FlagsIndexTest, AFlagsFileThatIsNoRegularFileLoadsEmptyAtOnceAndIsSetAside) {
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "FIFO" : "link to /dev/zero");
    // A folder for each round, so that the copy set aside in the first does not count for the
    // second.
    TempDir root;
    const fs::path file = root / INDEX_FILE;
    if (fifo) {
      // Opening a FIFO for reading waits for a writer, and none ever comes here.
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    } else {
      fs::create_symlink("/dev/zero", file);
    }
    const auto store = load_index(root.path());
    EXPECT_TRUE(store->copy().index.by_fp.empty());
    store->with([](IndexState& state) {
      state.index.by_fp["b3:a"] = keep_entry({"/a"});
      state.dirty = true;
    });
    EXPECT_TRUE(flush_index_if_dirty(root.path(), *store));
    // symlink_status does not follow links, so this proves that flags.json itself is now a plain
    // file and that the save did not write through the old link.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    EXPECT_EQ(load_index(root.path())->copy().index.by_fp.size(), 1u);
    // Again without following the link: what was set aside is the FIFO or the link itself, not
    // something read from it.
    EXPECT_TRUE(fs::exists(fs::symlink_status(root / "flags.json.broken")));
  }
}

TEST_F(FlagsIndexTest, TheFlusherReportsEveryFailedSaveAndTheFirstGoodOneAfter) {
  // With a file in the folder's place the load finds nothing and each save fails, until the test
  // removes the file.
  write_text(root_ / "data", "a file where the data folder should be");
  const auto store = load_index(root_ / "data");
  std::vector<std::optional<std::string>> reports;
  // The ticks are called by hand and `reports` is read right after them, so a report has to be
  // made before tick() returns. An error text stands for a failed save, nullopt for a good one.
  IndexFlusher flusher(root_ / "data", store, [&](const Status& saved) {
    reports.push_back(saved ? std::nullopt : std::optional(saved.error()));
  });
  flusher.tick();
  EXPECT_TRUE(reports.empty()) << "a clean index has nothing to report";

  store->with([](IndexState& state) {
    state.index.by_fp["b3:a"] = keep_entry({"/a"});
    state.dirty = true;
  });
  flusher.tick();
  flusher.tick();
  const std::string failure = "创建索引目录失败: Not a directory (os error 20)";
  EXPECT_EQ(reports, (std::vector<std::optional<std::string>>{failure, failure})) << "every attempt, so a reloaded page learns it too";
  EXPECT_TRUE(store->copy().dirty);

  fs::remove(root_ / "data");
  // The first tick saves and reports the recovery; the second finds a clean index and stays
  // silent. With the two failures that makes three reports.
  flusher.tick();
  flusher.tick();
  EXPECT_EQ(reports.size(), 3u) << "one report that saving works again, then quiet";
  EXPECT_EQ(reports.back(), std::nullopt);
  EXPECT_EQ(load_index(root_ / "data")->copy().index.by_fp.size(), 1u);
}

TEST_F(FlagsIndexTest, AFullDataFolderFailsTheSaveAndKeepsTheLastGoodFile) {
  const fs::path data = root_ / "full";
  // The work hands back a single line of text holding both results: how the large save ended and
  // what flags.json contains after it.
  const auto answer = testing::in_small_tmpfs(data, 64 * 1024, [&] {
    Index small;
    small.by_fp["b3:a"] = keep_entry({"/a"});
    if (auto saved = save_index(data, small); !saved) return "the small save failed: " + saved.error();
    Index large = small;
    // 2,000 cache lines of 33 to 36 bytes come to about 70,900 bytes, more than the 65,536 of the
    // whole file system, while the small index fits easily.
    for (int i = 0; i < 2000; ++i) large.by_path["/photos/" + std::to_string(i) + ".jpg|1|1"] = "b3:a";
    const Status saved = save_index(data, large);
    // The large save fails while writing its temporary file and never reaches the rename, so the
    // small index is still there: one flag and no cache entries.
    const auto kept = parse_index(read_text(data / INDEX_FILE));
    return (saved ? std::string("saved") : saved.error()) + " | kept " +
           (kept ? std::to_string(kept->by_fp.size()) + "/" + std::to_string(kept->by_path.size()) : kept.error());
  });
  if (!answer) GTEST_SKIP() << "no mount namespace for a small tmpfs here";
  EXPECT_EQ(*answer, "写入索引失败: No space left on device (os error 28) | kept 1/0");
}

// A child keeps changing and saving the index as fast as it can; the parent kills it at random
// moments. Whatever instant the kill lands on, flags.json must parse.
// Half the rounds kill at a random moment from the start, so some land before or during the first
// save; the others wait for a save to complete first (however slow the disk is under load), so
// the kill lands in a later one while a flags.json is already there to be damaged.
TEST_F(FlagsIndexTest, SigkillAtAnyMomentLeavesAFileThatParses) {
  std::mt19937 random(std::random_device{}());
  int rounds_with_file = 0;
  // The rounds share one folder. Each child starts from what the last kill left behind, including
  // a half-written temporary file, and must still be able to save.
  for (int round = 0; round < 40; ++round) {
    int saves[2];
    // The child writes one byte per completed save, which tells the parent that a flags.json is in
    // place.
    ASSERT_EQ(::pipe2(saves, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child never leaves this block; it runs until it is killed. It therefore never reaches
    // the checks below or the fixture's clean-up, which would delete the folder under the parent.
    if (child == 0) {
      ::close(saves[0]);
      (void)::fcntl(saves[1], F_SETFL, O_NONBLOCK);  // a save is never held up by an unread note
      const auto store = load_index(root_.path());
      for (std::uint64_t i = 0;; ++i) {
        store->with([&](IndexState& state) {
          // The remainder keeps the flags to 3,000 at most while the cache grows with each step,
          // so saves stay large without growing for ever.
          state.index.by_fp["b3:" + std::to_string(i % 3000)] = keep_entry({"/photos/" + std::to_string(i)});
          state.index.by_path["/photos/" + std::to_string(i) + "|1|1"] = "b3:" + std::to_string(i % 3000);
          trim_by_path(state.index);
          state.dirty = true;
        });
        if (flush_index_if_dirty(root_.path(), *store)) (void)!::write(saves[1], "s", 1);
      }
    }
    ::close(saves[1]);
    // The parent has closed its own writing end by now. If the child died early, the read returns
    // 0 and the ASSERT fails, where an open end would leave it waiting for ever.
    if (round % 2 == 1) {
      char saved = 0;
      ASSERT_EQ(::read(saves[0], &saved, 1), 1) << "round " << round << ": the child never saved";
    }
    ::close(saves[0]);
    // Up to 60 ms, drawn anew each time, so that the kills spread over the steps of a save.
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 60'000)(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that ended by a normal exit would not have been interrupted, and its round would
    // prove nothing.
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;
    // Possible in the even rounds only, which do not wait for a save.
    if (!fs::exists(flags_json())) continue;  // killed before its first save
    ++rounds_with_file;
    const auto parsed = parse_index(read_text(flags_json()));
    ASSERT_TRUE(parsed.ok()) << "round " << round << ": " << parsed.error();
  }
  // The 20 odd rounds each waited for a save and so must find a file. The count keeps the test
  // from passing when no file was ever parsed.
  EXPECT_GE(rounds_with_file, 20);
}

}  // namespace
}  // namespace tovrel
