#include "shell/task_runtime.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/call_off.h"

namespace tovrel::shell {
namespace {

// Lets jobs block until the test opens it, and lets the test wait for a count to be reached.
class Gate {
 public:
  void open() {
    {
      std::scoped_lock lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  void wait_open() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return open_; });
  }
  void count() {
    {
      std::scoped_lock lock(mutex_);
      ++count_;
    }
    changed_.notify_all();
  }
  void wait_count(int target) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return count_ >= target; });
  }
  int counted() {
    std::scoped_lock lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int count_ = 0;
};

TEST(TaskRuntime, RunsEveryTaskOnTheWorkers) {
  TaskRuntime runtime(TaskRuntime::Limits{2, 4, std::chrono::milliseconds(10'000)});
  Gate done;
  std::atomic<int> sum{0};
  for (int i = 1; i <= 100; ++i) {
    ASSERT_TRUE(runtime.spawn([&, i] {
      sum += i;
      done.count();
    }));
  }
  done.wait_count(100);
  EXPECT_EQ(sum.load(), 5050);
}

TEST(TaskRuntime, BlockingPoolGrowsToItsBoundAndQueuesPastIt) {
  TaskRuntime runtime(TaskRuntime::Limits{1, 3, std::chrono::milliseconds(10'000)});
  Gate started;
  Gate release;
  Gate finished;
  for (int i = 0; i < 5; ++i) {
    runtime.spawn_blocking({[&] {
                              started.count();
                              release.wait_open();
                              finished.count();
                            },
                            [] { ADD_FAILURE() << "a job was cancelled"; }});
  }
  started.wait_count(3);
  // Three threads, each held by its job: the other two jobs can only be waiting in the queue.
  EXPECT_EQ(runtime.blocking_threads(), 3u);
  EXPECT_EQ(started.counted(), 3);
  release.open();
  finished.wait_count(5);
  EXPECT_EQ(runtime.blocking_threads(), 3u);
}

// A flood of one lane holds at most its share of the threads: other work still starts at once, and
// the lane's queued jobs all run, in turn, once its first ones end. Shutdown cancels those still
// queued behind their lane.
TEST(TaskRuntime, ALaneNeverTakesTheThreadsOtherWorkNeeds) {
  auto runtime = std::make_unique<TaskRuntime>(TaskRuntime::Limits{1, 4, std::chrono::milliseconds(10'000), 2});
  Gate started;
  Gate release;
  Gate finished;
  Gate cancelled;
  const auto blocked = [&] {
    started.count();
    release.wait_open();
    finished.count();
  };
  for (int i = 0; i < 6; ++i) runtime->spawn_blocking({blocked, [&] { cancelled.count(); }, 7});
  started.wait_count(2);
  Gate other;
  runtime->spawn_blocking({[&] { other.count(); }, [] { ADD_FAILURE() << "cancelled"; }});
  runtime->spawn_blocking({[&] { other.count(); }, [] { ADD_FAILURE() << "cancelled"; }, 8});
  other.wait_count(2);
  EXPECT_EQ(started.counted(), 2);
  EXPECT_LE(runtime->blocking_threads(), 4u);

  release.open();
  finished.wait_count(6);
  EXPECT_EQ(cancelled.counted(), 0);

  Gate hold;
  for (int i = 0; i < 4; ++i) {
    runtime->spawn_blocking({[&] { hold.wait_open(); }, [&] { cancelled.count(); }, 7});
  }
  std::thread stopper([&] { runtime->shutdown(); });
  cancelled.wait_count(2);  // the two behind the full lane, while the lane's two still run
  hold.open();
  stopper.join();
}

// Jobs put ahead (the picture the user waits for) start before every queued job, the newest first
// (the user stepped past the older picture), also behind a full lane.
TEST(TaskRuntime, JobsPutAheadStartBeforeTheQueuedOnes) {
  TaskRuntime runtime(TaskRuntime::Limits{1, 1, std::chrono::milliseconds(10'000), 16, std::chrono::milliseconds(0)});
  Gate started;
  Gate release;
  Gate finished;
  std::mutex order_lock;
  std::vector<std::string> order;
  const auto job = [&](std::string name, std::optional<size_t> lane, bool ahead) {
    return TaskRuntime::BlockingJob{[&, name] {
                                      {
                                        std::scoped_lock lock(order_lock);
                                        order.push_back(name);
                                      }
                                      finished.count();
                                    },
                                    [] { ADD_FAILURE() << "cancelled"; }, lane, ahead};
  };
  runtime.spawn_blocking({[&] {
                            started.count();
                            release.wait_open();
                          },
                          {}});
  started.wait_count(1);
  runtime.spawn_blocking(job("thumbnail", 3, false));
  runtime.spawn_blocking(job("flags", std::nullopt, false));
  runtime.spawn_blocking(job("first picture", 2, true));
  runtime.spawn_blocking(job("second picture", 2, true));
  release.open();
  finished.wait_count(4);
  EXPECT_EQ(order, (std::vector<std::string>{"second picture", "first picture", "thumbnail", "flags"}));
}

// While a job put ahead runs, the others wait although threads are free; a stuck one holds them
// only for the hold's length.
TEST(TaskRuntime, AJobPutAheadHoldsTheOthersBackForAWhile) {
  for (const auto hold : {std::chrono::milliseconds(600'000), std::chrono::milliseconds(20)}) {
    TaskRuntime runtime(TaskRuntime::Limits{1, 4, std::chrono::milliseconds(10'000), 16, hold});
    Gate ahead_started;
    Gate release;
    Gate other;
    std::atomic<bool> ahead_done{false};
    runtime.spawn_blocking({[&] {
                              ahead_started.count();
                              release.wait_open();
                              ahead_done = true;
                            },
                            {}, std::nullopt, true});
    ahead_started.wait_count(1);
    std::atomic<bool> other_saw_ahead_done{false};
    runtime.spawn_blocking({[&] {
                              other_saw_ahead_done = ahead_done.load();
                              other.count();
                            },
                            [] { ADD_FAILURE() << "cancelled"; }});
    if (hold.count() > 1000) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_EQ(other.counted(), 0) << "a job started beside the one put ahead";
      release.open();
      other.wait_count(1);
      EXPECT_TRUE(other_saw_ahead_done);
    } else {
      other.wait_count(1);  // the hold ran out while the job put ahead is still stuck
      EXPECT_FALSE(other_saw_ahead_done);
      release.open();
    }
  }
}

// The picture stepped to makes the pictures stepped past stale: their requests still queued are
// dropped unrun (one about the same picture is not), and one already running holds the others back
// no longer and goes on behind every thread at the usual priority.
constexpr size_t PICTURE_SHOWN = 5;

TaskRuntime::BlockingJob newest_job(std::string subject, std::function<void()> run, std::function<void()> dropped) {
  return {std::move(run), [] { ADD_FAILURE() << "cancelled"; }, 2, true, PICTURE_SHOWN, std::move(subject),
          std::move(dropped)};
}

TEST(TaskRuntime, ANewerJobOfItsGroupDropsTheStaleOnesQueued) {
  TaskRuntime runtime(TaskRuntime::Limits{1, 1, std::chrono::milliseconds(10'000), 16, std::chrono::milliseconds(0)});
  Gate started;
  Gate release;
  runtime.spawn_blocking({[&] {
                            started.count();
                            release.wait_open();
                          },
                          {}});
  started.wait_count(1);
  std::mutex lock;
  std::vector<std::string> events;
  const auto note = [&](std::string what) {
    return [&, what] {
      std::scoped_lock held(lock);
      events.push_back(what);
    };
  };
  Gate finished;
  const auto ran = [&](std::string what) {
    return [&, what, noted = note(what)] {
      noted();
      finished.count();
    };
  };
  runtime.spawn_blocking(newest_job("a.jpg", ran("ran a"), note("dropped a")));
  runtime.spawn_blocking({ran("thumbnail"), {}, 3});
  runtime.spawn_blocking(newest_job("b.jpg", ran("ran b"), note("dropped b")));
  runtime.spawn_blocking(newest_job("b.jpg", ran("ran b again"), note("dropped b again")));
  release.open();
  finished.wait_count(3);
  EXPECT_EQ(events, (std::vector<std::string>{"dropped a", "ran b again", "ran b", "thumbnail"}));
}

TEST(TaskRuntime, ANewerJobOfItsGroupStepsBackAndCallsOffTheStaleOneRunning) {
  TaskRuntime runtime(TaskRuntime::Limits{1, 4, std::chrono::milliseconds(10'000), 16, std::chrono::milliseconds(600'000)});
  Gate stale_started;
  Gate release_stale;
  std::atomic<int> nice_before{0};
  std::atomic<int> nice_after{0};
  std::atomic<bool> called_off_before{true};
  std::atomic<bool> called_off_after{false};
  Gate stale_done;
  runtime.spawn_blocking(newest_job("a.jpg",
                                    [&] {
                                      nice_before = getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
                                      called_off_before = work_called_off();
                                      stale_started.count();
                                      release_stale.wait_open();
                                      nice_after = getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
                                      called_off_after = work_called_off();
                                      stale_done.count();
                                    },
                                    [] { ADD_FAILURE() << "dropped while running"; }));
  stale_started.wait_count(1);
  Gate other;
  runtime.spawn_blocking({[&] { other.count(); }, [] { ADD_FAILURE() << "cancelled"; }});
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(other.counted(), 0) << "the picture waited for held the others back";

  // Another request about the same picture leaves it wanted.
  Gate again;
  runtime.spawn_blocking(newest_job("a.jpg", [&] { again.count(); }, [] { ADD_FAILURE() << "dropped"; }));
  again.wait_count(1);
  std::atomic<bool> current_called_off{true};
  Gate current;
  runtime.spawn_blocking(newest_job("b.jpg",
                                    [&] {
                                      current_called_off = work_called_off();
                                      current.count();
                                    },
                                    [] { ADD_FAILURE() << "dropped"; }));
  current.wait_count(1);
  other.wait_count(1);  // only the stale picture runs now, and it holds nothing back
  release_stale.open();
  stale_done.wait_count(1);
  EXPECT_EQ(nice_after.load(), std::min(nice_before.load() + 10, 19));
  EXPECT_FALSE(called_off_before.load());
  EXPECT_TRUE(called_off_after.load());
  EXPECT_FALSE(current_called_off.load());
}

TEST(TaskRuntime, ShutdownCancelsQueuedBlockingJobsAndLetsRunningOnesFinish) {
  auto runtime = std::make_unique<TaskRuntime>(TaskRuntime::Limits{1, 1, std::chrono::milliseconds(10'000)});
  Gate started;
  Gate release;
  Gate cancelled;
  std::atomic<bool> first_ran{false};
  std::atomic<int> queued_ran{0};
  runtime->spawn_blocking({[&] {
                             started.count();
                             release.wait_open();
                             first_ran = true;
                           },
                           [] { ADD_FAILURE() << "the running job was cancelled"; }});
  started.wait_count(1);
  for (int i = 0; i < 2; ++i) runtime->spawn_blocking({[&] { ++queued_ran; }, [&] { cancelled.count(); }});

  std::thread stopper([&] { runtime->shutdown(); });
  cancelled.wait_count(2);  // the queued jobs hear at once, while the first one still runs
  release.open();
  stopper.join();
  EXPECT_TRUE(first_ran);
  EXPECT_EQ(queued_ran.load(), 0);

  // Once stopped, nothing is accepted: a task is refused, a blocking job cancelled on the spot.
  EXPECT_FALSE(runtime->spawn([] {}));
  bool late_cancelled = false;
  runtime->spawn_blocking({[] { ADD_FAILURE() << "ran after shutdown"; }, [&] { late_cancelled = true; }});
  EXPECT_TRUE(late_cancelled);
  runtime.reset();  // a second shutdown, from the destructor, is harmless
}

std::size_t threads_of_this_process() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                                std::filesystem::directory_iterator{}));
}

// The pool's threads, those that ended when idle among them, are all gone once shutdown returns:
// none is left to touch the runtime after its owner destroys it.
TEST(TaskRuntime, NoThreadOfThePoolOutlivesShutdown) {
  const std::size_t before = threads_of_this_process();
  TaskRuntime runtime(TaskRuntime::Limits{2, 8, std::chrono::milliseconds(1)});
  for (int round = 0; round < 20; ++round) {
    Gate done;
    for (int i = 0; i < 8; ++i) runtime.spawn_blocking({[&] { done.count(); }, {}});
    done.wait_count(8);
  }
  runtime.shutdown();
  EXPECT_EQ(runtime.blocking_threads(), 0u);
  EXPECT_EQ(threads_of_this_process(), before);
}

// Every item runs exactly once, and the batch ends even where no helper can start: a pool at its
// bound, or one shut down, leaves the whole batch to the caller.
TEST(TaskRuntime, RunEachRunsEveryItemOnceWhateverThePoolCanGive) {
  constexpr size_t ITEMS = 1000;
  const auto run_batch = [](TaskRuntime& runtime, size_t helpers) {
    std::vector<std::atomic<int>> runs(ITEMS);
    runtime.run_each(ITEMS, [&](size_t i) { ++runs[i]; }, helpers);
    for (size_t i = 0; i < ITEMS; ++i) ASSERT_EQ(runs[i].load(), 1) << "item " << i;
  };
  TaskRuntime runtime;
  run_batch(runtime, 8);
  runtime.run_each(0, [](size_t) { ADD_FAILURE() << "an empty batch ran an item"; }, 8);

  TaskRuntime full(TaskRuntime::Limits{.workers = 1, .max_blocking = 1});
  Gate release;
  full.spawn_blocking({[&] { release.wait_open(); }, {}});
  run_batch(full, 8);
  release.open();

  TaskRuntime stopped;
  stopped.shutdown();
  run_batch(stopped, 8);
}

}  // namespace
}  // namespace tovrel::shell
