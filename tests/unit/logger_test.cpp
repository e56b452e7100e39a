/*
 * Writes log lines through the real logger and reads app.log back, and checks the line format, the
 * rotation by size, the silence on failure and the panic text. The fixture empties the shared
 * folder before each of its tests, so a test sees only the lines it caused itself. The panic hook
 * is exercised in a child process, whose log line is then read from disk by the parent.
 */
#include "core/platform/logger.h"

#include <gtest/gtest.h>

#include <regex>

#include "test_support.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::read_text;
using testing::write_text;

// The log folder is set once per process, as in the program; every test here shares it.
const fs::path& log_dir() {
  static TempDir root;
  static const fs::path dir = root / "data/logs";
  // A static initialiser runs on the first call alone, which is what limits set_log_dir to one
  // call; the comma expression gives it a value to store.
  static const bool set = (set_log_dir(dir), true);
  (void)set;
  return dir;
}

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code ignored;
    // This also clears the plain file that AnUnwritableFolderIsSwallowed leaves at the folder's
    // path.
    fs::remove_all(log_dir(), ignored);
  }
  fs::path log_file() const { return log_dir() / "app.log"; }
};

TEST_F(LoggerTest, FirstLineCreatesTheFolderAndFile) {
  write_log("INFO", "tovrel", "启动 exe=Ok(\"/x\")");
  const std::string text = read_text(log_file());
  // regex_match has to cover the whole text, so a second line or a missing final newline fails
  // too.
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] \[INFO\] \[tovrel\] 启动 exe=Ok\("/x"\)\n)")))
      << text;
}

TEST_F(LoggerTest, LineFormatKeepsTheMessageUnescaped) {
  EXPECT_EQ(format_log_line("2025-03-07 21:04:05", "ERROR", "panic", "a\nb [c]"),
            "[2025-03-07 21:04:05] [ERROR] [panic] a\nb [c]\n");
}

TEST_F(LoggerTest, RotatesOnlyPastOneMebibyte) {
  // Filled to exactly the limit, the file still takes the first line and so grows past it; the
  // second write then finds it too large and moves it aside before writing.
  write_text(log_file(), std::string(LOG_ROTATE_BYTES, 'x'));
  write_log("INFO", "t", "at the limit");
  EXPECT_FALSE(fs::exists(log_dir() / "app.log.1")) << "exactly 1 MiB is not rotated";
  EXPECT_GT(fs::file_size(log_file()), LOG_ROTATE_BYTES);

  write_log("INFO", "t", "past the limit");
  ASSERT_TRUE(fs::exists(log_dir() / "app.log.1"));
  EXPECT_NE(read_text(log_dir() / "app.log.1").find("at the limit"), std::string::npos);
  const std::string fresh = read_text(log_file());
  EXPECT_NE(fresh.find("past the limit"), std::string::npos);
  EXPECT_EQ(std::count(fresh.begin(), fresh.end(), '\n'), 1);
}

TEST_F(LoggerTest, AnUnwritableFolderIsSwallowed) {
  write_text(log_dir(), "a file where the folder should be");
  write_log("INFO", "t", "nowhere to go");  // must neither throw nor crash
  EXPECT_TRUE(fs::is_regular_file(log_dir()));
}

TEST(PanicMessage, NamesTheLocationAndTheTextWhenThereIsOne) {
  EXPECT_EQ(panic_message({"app/lib.cpp", 12, 5, "岚舟启动失败: no display"}),
            "panicked at app/lib.cpp:12:5:\n岚舟启动失败: no display");
  EXPECT_EQ(panic_message({"app/lib.cpp", 12, 5, std::nullopt}), "panicked at app/lib.cpp:12:5");
}

TEST_F(LoggerTest, PanicHookLogsTheFaultThenEndsTheProcess) {
  const fs::path dir = log_dir();
  // The block runs in a child process, so the hook is not installed in this one, and the pattern
  // is matched against what the child printed to stderr.
  EXPECT_DEATH(
      {
        install_panic_hook();
        panic("broken invariant");
      },
      "panicked at .*logger_test.cpp:[0-9]+:[0-9]+:\nbroken invariant");
  const std::string text = read_text(dir / "app.log");
  EXPECT_NE(text.find("[ERROR] [panic] panicked at "), std::string::npos) << text;
  EXPECT_NE(text.find("broken invariant"), std::string::npos);
}

}  // namespace
}  // namespace tovrel
