#include "core/platform/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <thread>

#include "core/base/unique_fd.h"
#include "fake_plugins.h"
#include "test_support.h"

namespace tovrel::platform {
namespace {

using testing::TempDir;

UniqueFd open_output(const fs::path& file) {
  return UniqueFd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
}

std::uint32_t wait_for_exit(ChildProcess& child) {
  for (;;) {
    auto code = child.exit_code();
    if (!code) ADD_FAILURE() << code.error();
    if (!code || *code) return code ? **code : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Standard input is /dev/null, so a program that reads it ends at once instead of waiting for a
// terminal; the working folder is the one asked for.
TEST(ChildProcess, ReadsNothingAndRunsInTheWorkingFolderAskedFor) {
  TempDir tmp;
  UniqueFd out = open_output(tmp / "out"), err = open_output(tmp / "err");
  auto child = ChildProcess::start({"/bin/sh", {"-c", "cat; pwd"}, tmp.path()}, {out.get(), err.get()});
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(wait_for_exit(*child), 0u);
  child->kill_and_reap();
  EXPECT_EQ(testing::read_text(tmp / "out"), fs::canonical(tmp.path()).string() + "\n");
}

TEST(ChildProcess, ReportsTheSignalThatEndedIt) {
  TempDir tmp;
  UniqueFd out = open_output(tmp / "out");
  auto child = ChildProcess::start({"/bin/sh", {"-c", "kill -9 $$"}, std::nullopt}, {out.get(), out.get()});
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(wait_for_exit(*child), 128u + SIGKILL);
}

TEST(ChildProcess, AProgramThatCannotRunIsAStartError) {
  TempDir tmp;
  testing::write_text(tmp / "not-executable", "#!/bin/sh\n");
  UniqueFd out = open_output(tmp / "out");
  for (const fs::path& program : {tmp / "missing", tmp / "not-executable", tmp.path()}) {
    auto child = ChildProcess::start({program, {}, std::nullopt}, {out.get(), out.get()});
    ASSERT_FALSE(child) << program;
    EXPECT_NE(child.error().find("os error"), std::string::npos) << child.error();
  }
}

// An owner that goes while its child runs leaves nothing behind: the child and what it started
// are killed, and the child is reaped.
TEST(ChildProcess, TheOwnerGoingKillsTheWholeGroup) {
  TempDir tmp;
  UniqueFd out = open_output(tmp / "out");
  testing::SleeperIds ids;
  {
    auto child = ChildProcess::start({testing::fake_plugin("sleep-forever"), {(tmp / "ids").string()}, std::nullopt},
                                     {out.get(), out.get()});
    ASSERT_TRUE(child) << child.error();
    ids = testing::wait_for_sleeper_ids(tmp / "ids");
    ASSERT_EQ(ids.sleeper, child->pid());
    ASSERT_NE(ids.child, 0);
    EXPECT_FALSE(testing::has_ended(ids.child));
  }
  errno = 0;
  EXPECT_EQ(::kill(ids.sleeper, 0), -1) << "the child was reaped";
  EXPECT_EQ(errno, ESRCH);
  EXPECT_TRUE(testing::ends_soon(ids.child));
}

}  // namespace
}  // namespace tovrel::platform
