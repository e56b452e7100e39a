// Background work on threads the executor owns and joins: a task runs as soon as a thread is
// free, or once its delay has passed. The pool grows while every thread is busy, up to a bound, so
// a long task does not hold back one that falls due. A task that must wait for something else
// waits on the executor's wake signal rather than sleeping.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tovrel {

// Background: every thread of the executor is stepped back (core/base/thread_priority.h), and so
// is every program its tasks start, so on busy processors its work waits for the user's.
enum class ExecutorPriority { Usual, Background };

class Executor {
 public:
  using Clock = std::chrono::steady_clock;
  using Task = std::function<void()>;

  explicit Executor(std::string name, std::size_t max_threads = 8,
                    ExecutorPriority priority = ExecutorPriority::Usual);
  // Ends as stop() does, so a task must not hold the last reference to its executor's owner.
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  void post(Task task) { post_at(Clock::now(), std::move(task)); }
  void post_after(Clock::duration delay, Task task) { post_at(Clock::now() + delay, std::move(task)); }

  // Runs the tasks already due, drops those still waiting for their time and any posted later,
  // wakes every waiting task (its wait answers false) and joins the threads. For the owner's
  // shutdown, never from one of the executor's own tasks; later calls do nothing.
  void stop();

  // Tells every waiting task to look at its condition again.
  void wake();
  // Waits until `ready` holds (true), or `deadline` passes or the executor ends first (false).
  // `ready` is asked under the executor's lock, so it must not post or wake.
  bool wait_until(Clock::time_point deadline, const std::function<bool()>& ready);

 private:
  void post_at(Clock::time_point due, Task task);
  void grow_if_all_busy();
  void run_tasks();

  const std::string name_;
  const std::size_t max_threads_;
  const ExecutorPriority priority_;
  std::mutex mutex_;
  std::condition_variable work_;     // a task was posted, or the executor ends
  std::condition_variable changed_;  // wake(), or the executor ends
  std::multimap<Clock::time_point, Task> tasks_;  // by due time, in posting order within one time
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace tovrel
