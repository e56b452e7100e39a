/*
 * Exercises the Executor with real threads: what its end does with due and delayed tasks, the nice
 * value its tasks run at, waits inside tasks, and stop(). Tasks report through promises and
 * atomics, which the test thread reads after a future is ready, after stop() or after the
 * executor's destructor.
 */
#include "core/platform/executor.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <utility>

#include "core/base/thread_priority.h"

namespace tovrel {
namespace {

using namespace std::chrono_literals;

// Liveness only: a wait this long means the executor never ran the task.
constexpr auto NEVER = 60s;

TEST(Executor, ItsEndRunsWhatIsDueAndDropsWhatIsNot) {
  // Declared outside the block because the destructor still runs posted tasks that write here; the
  // block must end before the counts are read.
  std::atomic<int> due{0};
  std::atomic<bool> delayed_ran{false};
  {
    Executor executor("test");
    for (int i = 0; i < 20; ++i) executor.post([&] { ++due; });
    executor.post_after(1h, [&] { delayed_ran = true; });
  }
  EXPECT_EQ(due.load(), 20);
  EXPECT_FALSE(delayed_ran.load());
}

// The nice value a task of the executor runs at, and that of a program it starts.
std::pair<int, int> nice_of_task_and_child(ExecutorPriority priority) {
  Executor executor("test", 1, priority);
  std::promise<std::pair<int, int>> seen;
  executor.post([&] {
    const int task = getpriority(PRIO_PROCESS, 0);
    // -100 lies outside the nice range of -20 to 19, so a program that fails to start or prints no
    // number cannot pass for a real value.
    int child = -100;
    if (FILE* program = ::popen("nice", "r")) {
      if (std::fscanf(program, "%d", &child) != 1) child = -100;
      ::pclose(program);
    }
    seen.set_value({task, child});
  });
  return seen.get_future().get();
}

TEST(Executor, ABackgroundExecutorStepsBackItsThreadsAndTheProgramsTheyStart) {
  const int usual = getpriority(PRIO_PROCESS, 0);
  EXPECT_EQ(nice_of_task_and_child(ExecutorPriority::Usual), std::make_pair(usual, usual));
  // 19 is the largest nice value on Linux, so a test run that is already at 19 expects 19 again.
  const int back = std::min(usual + STEP_BACK_NICE, 19);
  EXPECT_EQ(nice_of_task_and_child(ExecutorPriority::Background), std::make_pair(back, back));
}

TEST(Executor, ATaskThatWaitsDoesNotHoldBackTheNextOne) {
  // Two threads are needed: the first task blocks one until the second task has run on the other.
  Executor executor("test", 2);
  std::promise<void> second_ran;
  std::shared_future<void> released = second_ran.get_future().share();
  std::promise<void> first_done;
  executor.post([&] {
    released.wait();
    first_done.set_value();
  });
  executor.post_after(1ms, [&] { second_ran.set_value(); });
  EXPECT_EQ(first_done.get_future().wait_for(NEVER), std::future_status::ready);
}

TEST(Executor, AWaitEndsOnItsConditionAfterAWakeAndFailsWhenTheExecutorEnds) {
  std::atomic<bool> ready{false};
  std::promise<bool> woken;
  std::promise<bool> stopped;
  {
    Executor executor("test");
    const auto far = Executor::Clock::now() + NEVER;
    executor.post([&] { woken.set_value(executor.wait_until(far, [&] { return ready.load(); })); });
    executor.post([&] { stopped.set_value(executor.wait_until(far, [] { return false; })); });
    // The flag is set before wake(), so the waiter finds it true whether it is already asleep or
    // only starts later.
    ready = true;
    executor.wake();
    std::future<bool> answer = woken.get_future();
    ASSERT_EQ(answer.wait_for(NEVER), std::future_status::ready);
    EXPECT_TRUE(answer.get());
  }
  EXPECT_FALSE(stopped.get_future().get()) << "the end of the executor ends the wait";
}

// What the owner's shutdown relies on: once stop() returns, no task of the executor runs, and none
// ever will.
TEST(Executor, StopWaitsForTheRunningTaskAndRunsNothingAfter) {
  Executor executor("test");
  std::promise<void> started;
  std::atomic<bool> finished{false};
  executor.post([&] {
    started.set_value();
    std::this_thread::sleep_for(50ms);  // stop() comes while this runs
    finished = true;
  });
  // Without this wait stop() could come before the task has begun, and the test would not cover a
  // task in progress.
  started.get_future().wait();
  executor.stop();
  EXPECT_TRUE(finished.load());
  std::atomic<bool> late_ran{false};
  executor.post([&] { late_ran = true; });
  executor.stop();
  EXPECT_FALSE(late_ran.load());
}

}  // namespace
}  // namespace tovrel
