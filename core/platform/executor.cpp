#include "core/platform/executor.h"

#include <fmt/format.h>

#include <system_error>

#include "core/base/thread_priority.h"
#include "core/platform/logger.h"

namespace tovrel {

Executor::Executor(std::string name, std::size_t max_threads, ExecutorPriority priority)
    : name_(std::move(name)), max_threads_(max_threads), priority_(priority) {}

Executor::~Executor() { stop(); }

void Executor::stop() {
  std::vector<std::thread> threads;
  {
    const std::scoped_lock lock(mutex_);
    stopping_ = true;
    threads.swap(threads_);
  }
  work_.notify_all();
  changed_.notify_all();
  for (std::thread& thread : threads) thread.join();
}

void Executor::post_at(Clock::time_point due, Task task) {
  {
    const std::scoped_lock lock(mutex_);
    tasks_.emplace(due, std::move(task));
    grow_if_all_busy();
  }
  work_.notify_one();
}

// Called under the lock. Once the executor ends no thread is added, so its join sees them all.
void Executor::grow_if_all_busy() {
  if (idle_ > 0 || stopping_ || threads_.size() >= max_threads_) return;
  try {
    threads_.emplace_back([this] { run_tasks(); });
    ++idle_;
  } catch (const std::system_error& error) {
    // With no thread at all, the task would wait for nobody.
    if (threads_.empty()) panic(fmt::format("failed to start the {} thread: {}", name_, error.what()));
  }
}

// A thread counts as idle except while it runs a task.
void Executor::run_tasks() {
  if (priority_ == ExecutorPriority::Background) step_back_thread(0);
  std::unique_lock lock(mutex_);
  for (;;) {
    const auto first = tasks_.begin();
    const bool due = first != tasks_.end() && first->first <= Clock::now();
    if (!due) {
      if (stopping_) return;  // what is not due yet is dropped
      if (first == tasks_.end()) {
        work_.wait(lock);
      } else {
        work_.wait_until(lock, first->first);
      }
      continue;
    }
    Task task = std::move(first->second);
    tasks_.erase(first);
    --idle_;
    // The next task need not wait for this one to end.
    if (!tasks_.empty()) grow_if_all_busy();
    lock.unlock();
    task();
    task = nullptr;  // what the task holds goes before the lock is taken again
    lock.lock();
    ++idle_;
  }
}

void Executor::wake() {
  { const std::scoped_lock lock(mutex_); }  // a waiter between asking and waiting does not miss it
  changed_.notify_all();
}

bool Executor::wait_until(Clock::time_point deadline, const std::function<bool()>& ready) {
  std::unique_lock lock(mutex_);
  changed_.wait_until(lock, deadline, [&] { return stopping_ || ready(); });
  return !stopping_ && ready();
}

}  // namespace tovrel
