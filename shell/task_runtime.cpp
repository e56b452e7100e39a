#include "shell/task_runtime.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "core/base/call_off.h"
#include "core/base/thread_priority.h"

namespace tovrel::shell {

TaskRuntime::TaskRuntime() : TaskRuntime(Limits{}) {}

TaskRuntime::TaskRuntime(Limits limits) : limits_(limits) {
  size_t count = limits_.workers;
  if (count == 0) count = std::max<size_t>(2, std::thread::hardware_concurrency());
  limits_.max_blocking = std::max<size_t>(1, limits_.max_blocking);
  workers_.reserve(count);
  for (size_t i = 0; i < count; ++i) workers_.emplace_back([this] { worker_loop(); });
}

TaskRuntime::~TaskRuntime() { shutdown(); }

bool TaskRuntime::spawn(std::function<void()> task) {
  {
    std::scoped_lock lock(lock_);
    if (stopping_) return false;
    tasks_.push_back(std::move(task));
  }
  task_ready_.notify_one();
  return true;
}

// A job put ahead goes to the very front: of two pictures waited for, the newer is the one on
// screen (the user stepped past the other).
template <typename Job>
static void queue_in_rank(std::deque<Job>& queue, Job job) {
  if (job.ahead) {
    queue.push_front(std::move(job));
  } else {
    queue.push_back(std::move(job));
  }
}

void TaskRuntime::make_runnable(BlockingJob job) { queue_in_rank(blocking_jobs_, std::move(job)); }

std::optional<std::chrono::steady_clock::time_point> TaskRuntime::held_back_until() const {
  if (ahead_started_.empty() || blocking_jobs_.empty() || blocking_jobs_.front().ahead) return std::nullopt;
  const auto until = *ahead_started_.rbegin() + limits_.ahead_hold;
  if (std::chrono::steady_clock::now() >= until) return std::nullopt;
  return until;
}

bool TaskRuntime::admit(BlockingJob job) {
  if (job.lane) {
    Lane& lane = lanes_[*job.lane];
    if (lane.admitted >= limits_.max_per_lane) {
      queue_in_rank(lane.waiting, std::move(job));
      return false;
    }
    ++lane.admitted;
  }
  make_runnable(std::move(job));
  return true;
}

void TaskRuntime::lane_job_ended(size_t lane_id) {
  const auto found = lanes_.find(lane_id);
  if (found == lanes_.end()) return;
  Lane& lane = found->second;
  --lane.admitted;
  if (!lane.waiting.empty()) {
    ++lane.admitted;
    make_runnable(std::move(lane.waiting.front()));
    lane.waiting.pop_front();
  } else if (lane.admitted == 0) {
    lanes_.erase(found);
  }
}

std::vector<TaskRuntime::BlockingJob> TaskRuntime::supersede(const BlockingJob& newer) {
  const auto stale = [&](const BlockingJob& job) { return job.newest == newer.newest && job.subject != newer.subject; };
  std::vector<BlockingJob> dropped;
  const auto drop = [&](std::deque<BlockingJob>& queue) {
    std::deque<BlockingJob> kept;
    for (auto& job : queue) {
      if (stale(job)) {
        dropped.push_back(std::move(job));
      } else {
        kept.push_back(std::move(job));
      }
    }
    queue = std::move(kept);
  };
  for (auto& [id, lane] : lanes_) drop(lane.waiting);
  const size_t waited_in_lanes = dropped.size();
  drop(blocking_jobs_);
  // Those taken from the runnable queue held places in their lanes, which the next ones waiting take.
  for (size_t i = waited_in_lanes; i < dropped.size(); ++i) {
    if (dropped[i].lane) lane_job_ended(*dropped[i].lane);
  }
  bool hold_ended = false;
  for (auto& [order, running] : newest_running_) {
    if (running.group != *newer.newest || running.subject == newer.subject || running.stale->load()) continue;
    running.stale->store(true);
    step_back_thread(running.thread);
    if (running.hold) {
      ahead_started_.erase(*running.hold);
      running.hold.reset();
      hold_ended = true;
    }
  }
  if (hold_ended) blocking_ready_.notify_all();
  return dropped;
}

void TaskRuntime::start_blocking_thread() {
  // The thread looks at its place only under the lock, so only once it has been filled in.
  const auto self = blocking_threads_.emplace(blocking_threads_.end());
  *self = std::thread([this, self] { blocking_loop(self); });
}

void TaskRuntime::spawn_blocking(BlockingJob job) {
  std::vector<BlockingJob> dropped;
  std::vector<std::thread> ended;
  bool refused = false;
  {
    std::scoped_lock lock(lock_);
    ended.swap(ended_blocking_threads_);
    if (stopping_) {
      refused = true;
    } else {
      if (job.newest) dropped = supersede(job);
      // A job behind its full lane starts when one of the lane's jobs ends, on that job's thread.
      // A new thread only when every existing one is busy, and never past the limit; otherwise the
      // job waits for the next thread to come free.
      if (admit(std::move(job))) {
        if (blocking_idle_ < blocking_jobs_.size() && blocking_threads_.size() < limits_.max_blocking) {
          start_blocking_thread();
        } else {
          blocking_ready_.notify_one();
        }
      }
    }
  }
  // Their owners hear so at once, outside the lock.
  for (auto& stale : dropped) {
    if (stale.dropped) {
      stale.dropped();
    } else if (stale.cancel) {
      stale.cancel();
    }
  }
  if (refused && job.cancel) job.cancel();
  // Those that ended since the last job have left their loop: only their return is waited for.
  for (std::thread& thread : ended) thread.join();
}

void TaskRuntime::run_each(size_t count, const std::function<void(size_t)>& work, size_t helpers) {
  // Shared with the helpers, which may outlive this call; `work` is only touched for an item taken
  // before the last one finished, and this call waits for that.
  struct Batch {
    std::atomic<size_t> next{0};
    size_t count = 0;
    size_t finished = 0;
    std::mutex lock;
    std::condition_variable all_finished;
    const std::function<void(size_t)>* work = nullptr;
  };
  const auto batch = std::make_shared<Batch>();
  batch->count = count;
  batch->work = &work;
  const auto take_items = [batch] {
    size_t done = 0;
    for (size_t item; (item = batch->next.fetch_add(1)) < batch->count; ++done) (*batch->work)(item);
    if (done == 0) return;
    std::scoped_lock lock(batch->lock);
    batch->finished += done;
    if (batch->finished == batch->count) batch->all_finished.notify_all();
  };
  for (size_t i = 0; i < std::min(helpers, count > 0 ? count - 1 : 0); ++i) spawn_blocking({take_items, {}});
  take_items();
  std::unique_lock lock(batch->lock);
  batch->all_finished.wait(lock, [&] { return batch->finished == batch->count; });
}

void TaskRuntime::worker_loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(lock_);
      task_ready_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;  // stopping, and nothing left
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

void TaskRuntime::blocking_loop(std::list<std::thread>::iterator self) {
  std::unique_lock lock(lock_);
  bool retire = false;  // the thread was stepped back with a stale job and ends with it
  for (;;) {
    if (blocking_jobs_.empty()) {
      ++blocking_idle_;
      const bool woke = blocking_ready_.wait_for(lock, limits_.blocking_idle,
                                                 [&] { return stopping_ || !blocking_jobs_.empty(); });
      --blocking_idle_;
      if (!woke || stopping_) break;
    }
    if (const auto until = held_back_until()) {
      // Counted as idle, so a job put ahead that comes meanwhile wakes this thread, not a new one.
      ++blocking_idle_;
      blocking_ready_.wait_until(lock, *until, [&] { return stopping_ || !held_back_until(); });
      --blocking_idle_;
      if (stopping_) break;
      continue;
    }
    BlockingJob job = std::move(blocking_jobs_.front());
    blocking_jobs_.pop_front();
    const std::optional<size_t> lane = job.lane;
    std::optional<AheadMarks::iterator> started;
    if (job.ahead) started = ahead_started_.insert(std::chrono::steady_clock::now());
    std::optional<std::uint64_t> newest_order;
    std::function<bool()> called_off;
    if (job.newest) {
      // Registered with its hold, which a newer job of the group may end.
      newest_order = newest_started_++;
      const auto entry =
          newest_running_.emplace(*newest_order, NewestRunning{*job.newest, job.subject, ::gettid(), started}).first;
      called_off = [stale = entry->second.stale] { return stale->load(); };
      started.reset();
    }
    lock.unlock();
    {
      const CallOffScope scope(std::move(called_off));
      job.run();
    }
    job = {};
    lock.lock();
    if (lane) lane_job_ended(*lane);
    if (newest_order) {
      const auto found = newest_running_.find(*newest_order);
      started = found->second.hold;
      retire = found->second.stale->load();
      newest_running_.erase(found);
    }
    if (started) {
      ahead_started_.erase(*started);
      blocking_ready_.notify_all();
    }
    if (retire) break;
  }
  ended_blocking_threads_.push_back(std::move(*self));
  blocking_threads_.erase(self);
  // A thread that ends with work still queued leaves another in its place.
  if (retire && !stopping_ && !blocking_jobs_.empty()) start_blocking_thread();
  blocking_gone_.notify_all();
}

void TaskRuntime::shutdown() {
  std::deque<BlockingJob> cancelled;
  {
    std::scoped_lock lock(lock_);
    if (stopping_ && workers_.empty()) return;
    stopping_ = true;
    cancelled.swap(blocking_jobs_);
    for (auto& [id, lane] : lanes_) {
      for (auto& job : lane.waiting) cancelled.push_back(std::move(job));
      lane.waiting.clear();
    }
  }
  task_ready_.notify_all();
  blocking_ready_.notify_all();
  for (auto& job : cancelled) {
    if (job.cancel) job.cancel();
  }
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  workers_.clear();
  {
    std::unique_lock lock(lock_);
    blocking_gone_.wait(lock, [&] { return blocking_threads_.empty(); });
  }
  join_ended_blocking_threads();
}

void TaskRuntime::join_ended_blocking_threads() {
  std::vector<std::thread> ended;
  {
    std::scoped_lock lock(lock_);
    ended.swap(ended_blocking_threads_);
  }
  // Each has left its loop and holds no lock of ours: only its return is waited for.
  for (std::thread& thread : ended) thread.join();
}

size_t TaskRuntime::blocking_threads() const {
  std::scoped_lock lock(lock_);
  return blocking_threads_.size();
}

}  // namespace tovrel::shell
