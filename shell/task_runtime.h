// The task runtime behind the asynchronous commands: a fixed pool of workers for command tasks and
// a growing, bounded pool for blocking work (file access, decoding, hashing, network). Blocking work
// that may come in floods (a folder's worth of one command) runs in a lane: a lane never holds more
// than its share of the threads, so the rest of the blocking work always finds one.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tovrel::shell {

class TaskRuntime {
 public:
  struct Limits {
    size_t workers = 0;               // 0: one per processor core
    size_t max_blocking = 64;         // blocking threads are made on demand up to this many
    std::chrono::milliseconds blocking_idle{10'000};  // an idle blocking thread ends after this
    size_t max_per_lane = 16;         // of which at most this many run the jobs of one lane
    // While a job put ahead runs, the others queued wait for it, but never longer than this after
    // its start: a stuck decoder must not hold up every other file operation.
    std::chrono::milliseconds ahead_hold{1'500};
  };

  TaskRuntime();
  explicit TaskRuntime(Limits limits);
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;
  // Stops accepting work, cancels what waits in the queues and joins the threads.
  ~TaskRuntime();

  // A blocking job runs `run` on a blocking thread, or `cancel` when the runtime shuts down first.
  // Jobs of one lane (any number the caller chooses) wait in their own queue while the lane is full.
  // A job put `ahead` (the picture or the flag write the user waits for) starts before every queued
  // job, the newest first, and while it runs no job that is not put ahead starts (see
  // Limits::ahead_hold), so it has the processors to itself.
  //
  // Jobs of one `newest` group stand for where the user is now (the picture stepped to), each about
  // its `subject`. A newer job of the group about another subject makes the older ones stale: those
  // still queued are dropped (`dropped` runs in place of `run`), and those already running hold the
  // others back no longer, go on at a lower priority, so they yield the processors to it, and are
  // called off (work_called_off turns true on their thread), so work that asks stops early.
  struct BlockingJob {
    std::function<void()> run;
    std::function<void()> cancel;
    std::optional<size_t> lane{};
    bool ahead = false;
    std::optional<size_t> newest{};
    std::string subject{};
    std::function<void()> dropped{};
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
  // `self` is the thread's own place in blocking_threads_, which it leaves when it ends.
  void blocking_loop(std::list<std::thread>::iterator self);
  // At the shutdown: joins the blocking threads that have ended.
  void join_ended_blocking_threads();
  // Under lock_: queues a job where it may start, or behind its full lane; true when it may start.
  bool admit(BlockingJob job);
  // Under lock_: a job of `lane` has ended; the next one waiting in the lane may start.
  void lane_job_ended(size_t lane);
  // Under lock_: a job joins the queue a thread takes from, one put ahead before all that are not.
  void make_runnable(BlockingJob job);
  // Under lock_: until when the front job must wait for a job put ahead, if it must.
  std::optional<std::chrono::steady_clock::time_point> held_back_until() const;
  // Under lock_: the jobs of `newer`'s group it makes stale; returns those dropped from the queues.
  std::vector<BlockingJob> supersede(const BlockingJob& newer);
  void start_blocking_thread();

  struct Lane {
    size_t admitted = 0;  // running, or queued where a thread may take them
    std::deque<BlockingJob> waiting;
  };

  Limits limits_;
  mutable std::mutex lock_;
  std::condition_variable task_ready_;
  std::condition_variable blocking_ready_;
  std::deque<std::function<void()>> tasks_;
  std::deque<BlockingJob> blocking_jobs_;  // the jobs a thread may take now
  std::map<size_t, Lane> lanes_;
  std::condition_variable blocking_gone_;
  std::vector<std::thread> workers_;
  std::list<std::thread> blocking_threads_;  // those whose loop runs; shutdown waits for none to be left
  std::vector<std::thread> ended_blocking_threads_;  // their loop ended; joined by the next spawn or the shutdown
  size_t blocking_idle_ = 0;
  // When each running job put ahead started: only those younger than the hold hold the others.
  using AheadMarks = std::multiset<std::chrono::steady_clock::time_point>;
  AheadMarks ahead_started_;
  // The running jobs of `newest` groups, by the order they started in.
  struct NewestRunning {
    size_t group;
    std::string subject;
    int thread;  // the kernel's id of the thread running it
    std::optional<AheadMarks::iterator> hold;
    // Read by the job's own thread without the lock.
    std::shared_ptr<std::atomic<bool>> stale = std::make_shared<std::atomic<bool>>(false);
  };
  std::map<std::uint64_t, NewestRunning> newest_running_;
  std::uint64_t newest_started_ = 0;
  bool stopping_ = false;
};

}  // namespace tovrel::shell
