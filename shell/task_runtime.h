// The task runtime behind the asynchronous commands: a fixed pool of workers for command tasks and
// a growing, bounded pool for blocking work (file access, decoding, hashing, network).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tovrel::shell {

class TaskRuntime {
 public:
  struct Limits {
    size_t workers = 0;               // 0: one per processor core
    size_t max_blocking = 512;        // blocking threads are made on demand up to this many
    std::chrono::milliseconds blocking_idle{10'000};  // an idle blocking thread ends after this
  };

  TaskRuntime();
  explicit TaskRuntime(Limits limits);
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;
  // Stops accepting work, cancels what waits in the queues and joins the threads.
  ~TaskRuntime();

  // A blocking job runs `run` on a blocking thread, or `cancel` when the runtime shuts down first.
  struct BlockingJob {
    std::function<void()> run;
    std::function<void()> cancel;
  };

  // Runs a task on a worker thread. Returns false once the runtime is shutting down.
  bool spawn(std::function<void()> task);
  // Runs blocking work on the blocking pool; `cancel` runs instead when the job cannot run.
  void spawn_blocking(BlockingJob job);

  // Runs work(0) ... work(count - 1) on the calling thread and on up to `helpers` more blocking
  // threads, and returns when all have run. The caller takes items too, so the batch finishes even
  // when the pool is full or shutting down; a helper that starts late finds nothing left and ends.
  void run_each(size_t count, const std::function<void(size_t)>& work, size_t helpers);

  void shutdown();

  size_t blocking_threads() const;

 private:
  void worker_loop();
  void blocking_loop();

  Limits limits_;
  mutable std::mutex lock_;
  std::condition_variable task_ready_;
  std::condition_variable blocking_ready_;
  std::deque<std::function<void()>> tasks_;
  std::deque<BlockingJob> blocking_jobs_;
  std::condition_variable blocking_gone_;
  std::vector<std::thread> workers_;
  size_t blocking_alive_ = 0;  // blocking threads are detached; shutdown waits for this to reach 0
  size_t blocking_idle_ = 0;
  bool stopping_ = false;
};

}  // namespace tovrel::shell
