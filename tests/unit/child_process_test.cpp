#include "core/platform/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "core/base/unique_fd.h"
#include "core/platform/engine_environment.h"
#include "fake_plugins.h"
#include "test_support.h"

namespace tovrel::platform {
namespace {

using testing::TempDir;

UniqueFd open_output(const fs::path& file) {
  return UniqueFd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
}

SpawnOptions writing_to(int out, int err, Lifetime lifetime = Lifetime::EndsWithProgram) {
  return {.lifetime = lifetime, .stdout_stream = StandardStream::to(out), .stderr_stream = StandardStream::to(err)};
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
  auto child = spawn({"/bin/sh", {"-c", "cat; pwd"}, tmp.path()}, writing_to(out.get(), err.get()));
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(wait_for_exit(*child), 0u);
  child->kill_and_reap();
  EXPECT_EQ(testing::read_text(tmp / "out"), fs::canonical(tmp.path()).string() + "\n");
}

TEST(ChildProcess, ReportsTheSignalThatEndedIt) {
  TempDir tmp;
  UniqueFd out = open_output(tmp / "out");
  auto child = spawn({"/bin/sh", {"-c", "kill -9 $$"}, std::nullopt}, writing_to(out.get(), out.get()));
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(wait_for_exit(*child), 128u + SIGKILL);
}

TEST(ChildProcess, AProgramThatCannotRunIsAStartError) {
  TempDir tmp;
  testing::write_text(tmp / "not-executable", "#!/bin/sh\n");
  UniqueFd out = open_output(tmp / "out");
  for (const fs::path& program : {tmp / "missing", tmp / "not-executable", tmp.path()}) {
    auto child = spawn({program, {}, std::nullopt}, writing_to(out.get(), out.get()));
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
    auto child = spawn({testing::fake_plugin("sleep-forever"), {(tmp / "ids").string()}, std::nullopt},
                       writing_to(out.get(), out.get()));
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

// Whatever this process holds open, inheritable or not (the window's sockets, the data-root lock,
// a pipe), no child sees more than its three standard streams.
TEST(ChildProcess, NoChildGetsADescriptorBeyondItsStandardStreams) {
  TempDir tmp;
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);  // without O_CLOEXEC, as a library might open one
  UniqueFd read_end(pipe_ends[0]), write_end(pipe_ends[1]);
  for (const Lifetime lifetime : {Lifetime::EndsWithProgram, Lifetime::OutlivesProgram}) {
    UniqueFd out = open_output(tmp / "fds");
    auto child = spawn({"/bin/sh", {"-c", "ls /proc/$$/fd"}}, writing_to(out.get(), out.get(), lifetime));
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(wait_for_exit(*child), 0u);
    EXPECT_EQ(testing::read_text(tmp / "fds"), "0\n1\n2\n");
  }
}

// What was set for the web engine alone reaches no program we start, whether it ends with us or
// outlives us; a variable the user had set is left as they set it, and reaches them as it is.
TEST(ChildProcess, GetsTheEnvironmentWithoutWhatWasSetForTheWebEngineAlone) {
  TempDir tmp;
  ::setenv("TOVREL_TEST_USERS_OWN", "theirs", 1);
  set_for_web_engine("TOVREL_TEST_USERS_OWN", "ours");
  set_for_web_engine("TOVREL_TEST_ENGINE_ONLY", "1");
  ASSERT_STREQ(std::getenv("TOVREL_TEST_ENGINE_ONLY"), "1") << "the engine's processes start from ours";
  for (const Lifetime lifetime : {Lifetime::EndsWithProgram, Lifetime::OutlivesProgram}) {
    UniqueFd out = open_output(tmp / "env");
    auto child = spawn({"/bin/sh", {"-c", "echo ${TOVREL_TEST_ENGINE_ONLY-unset} ${TOVREL_TEST_USERS_OWN-unset} ${PATH:+path}"}},
                       writing_to(out.get(), out.get(), lifetime));
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(wait_for_exit(*child), 0u);
    EXPECT_EQ(testing::read_text(tmp / "env"), "unset theirs path\n");
  }
  ::unsetenv("TOVREL_TEST_USERS_OWN");
  ::unsetenv("TOVREL_TEST_ENGINE_ONLY");
}

// A program the user keeps runs on after its handle goes, in a session of its own, and is reaped
// once it ends instead of staying a zombie.
TEST(ChildProcess, AProgramThatOutlivesItsHandleIsReapedWhenItEnds) {
  TempDir tmp;
  UniqueFd out = open_output(tmp / "ids");
  pid_t pid = 0;
  {
    auto child = spawn({"/bin/sh", {"-c", "cut -d' ' -f6 /proc/$$/stat; exec sleep 30"}},
                       {.lifetime = Lifetime::OutlivesProgram,
                        .stdout_stream = StandardStream::to(out.get())});
    ASSERT_TRUE(child) << child.error();
    pid = child->pid();
  }
  std::string session;
  for (int waited_ms = 0; waited_ms < 3000 && !session.ends_with('\n'); waited_ms += 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    session = testing::read_text(tmp / "ids");
  }
  EXPECT_EQ(session, std::to_string(pid) + "\n") << "it leads a session of its own";
  EXPECT_FALSE(testing::has_ended(pid));
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  for (int waited_ms = 0; waited_ms < 3000 && ::kill(pid, 0) == 0; waited_ms += 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  errno = 0;
  EXPECT_EQ(::kill(pid, 0), -1) << "the ended program was reaped";
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace tovrel::platform
