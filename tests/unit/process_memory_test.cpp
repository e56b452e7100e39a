/*
 * Checks how process memory is worked out, first on hand-made process tables and stat and status
 * texts, then on a live child process. The text cases need no running process, while the last test
 * counts real helpers before and during the child's life.
 */
#include "core/platform/process_memory.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "test_support.h"

extern char** environ;

namespace tovrel::platform {
namespace {

namespace fs = std::filesystem;

TEST(ProcessMemory, DescendantsAreTakenOnceWhateverTheParentLinks) {
  const std::vector<ProcessEntry> table = {
      {10, 1}, {20, 10}, {30, 20}, {40, 10}, {50, 99},  // 50 belongs to someone else
      {10, 30},                                         // a reused pid pointing back up: no loop
      {60, 60},                                         // its own parent
  };
  // The order is the root, then level by level: 20 and 40 under 10, then 30 under 20.
  EXPECT_EQ(descendants(10, table), (std::vector<int>{10, 20, 40, 30}));
  EXPECT_EQ(descendants(60, table), (std::vector<int>{60}));
}

TEST(ProcessMemory, StatAndStatusTextsAreRead) {
  EXPECT_EQ(parent_from_stat("1234 (WebKitWebProcess) S 1200 1234 1200 0 -1"), 1200);
  // Counting starts after the last parenthesis: R is the state, 5 the parent.
  EXPECT_EQ(parent_from_stat("77 (odd) name (x) R 5 77 77"), 5) << "the name may hold ') '";
  EXPECT_FALSE(parent_from_stat("garbage"));

  const std::string status = "Name:\tWebKitWebProces\nVmRSS:\t  204800 kB\nRssAnon:\t  102400 kB\nVmSwap:\t    1024 kB\n";
  const std::optional<ProcessMemory> memory = memory_from_status(status);
  ASSERT_TRUE(memory);
  EXPECT_EQ(memory->working_bytes, 204800u * 1024);
  // Private memory adds swapped pages to the resident anonymous ones: 102400 + 1024 kB.
  EXPECT_EQ(memory->private_bytes, (102400u + 1024) * 1024);
  EXPECT_FALSE(memory_from_status("Name:\tkthreadd\n")) << "a kernel thread has no memory of its own";
}

TEST(ProcessMemory, WebKitHelpersAreKnownByTheirExecutableName) {
  for (const char* name : {"WebKitWebProcess", "WebKitNetworkProcess", "WebKitGPUProcess", "webkitwebprocess"}) {
    EXPECT_TRUE(is_webkit_helper(name)) << name;
  }
  // The prefix must be whole and at the start, though its case is free.
  for (const char* name : {"Tovrel", "WebKi", "MyWebKitProcess", ""}) EXPECT_FALSE(is_webkit_helper(name)) << name;
}

// A child of this process whose executable is named like a WebKit helper is measured; no other
// process is.
TEST(ProcessMemory, ChildrenNamedLikeWebKitHelpersAreMeasured) {
  // Starting from zero ties the later count of one to the child.
  EXPECT_EQ(webview_memory().procs, 0u);
  testing::TempDir dir;
  const fs::path helper = dir / "WebKitTestProcess";
  fs::copy_file("/bin/sleep", helper);
  char* const argv[] = {const_cast<char*>("WebKitTestProcess"), const_cast<char*>("30"), nullptr};
  pid_t child = 0;
  // Must stop on failure: child would still be 0, and kill(0, SIGKILL) hits the test's own process
  // group.
  ASSERT_EQ(::posix_spawn(&child, helper.c_str(), nullptr, nullptr, argv, environ), 0);
  // posix_spawn returns once the child runs the copied executable.
  const WebviewMemory memory = webview_memory();
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(memory.procs, 1u);
}

}  // namespace
}  // namespace tovrel::platform
