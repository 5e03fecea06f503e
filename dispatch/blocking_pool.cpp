#include "dispatch/blocking_pool.h"

#include <system_error>

#include "dispatch/guarded_call.h"
#include "dispatch/quiet_thread.h"

namespace dispatch {

BlockingPool& BlockingPool::instance() {
  static auto* pool = new BlockingPool(kIdleTimeout);
  return *pool;
}

void BlockingPool::post(std::size_t level, Task task) {
  std::unique_lock lock(mutex_);
  tasks_[level].push_back(std::move(task));
  ++queued_;
  // Every idle thread takes one task; a task that would wait behind busy threads gets a new one.
  if (queued_ > idle_ && threads_ < kMaxThreads) {
    ++threads_;
    lock.unlock();
    if (startThread()) return;
  } else {
    lock.unlock();
  }
  wake_.notify_one();
}

// When the system has no thread to give, the task waits for one of the pool's threads to be free,
// or for the next post to try again.
bool BlockingPool::startThread() {
  try {
    startQuietThread([this] { work(); }).detach();
    return true;
  } catch (const std::system_error&) {
    std::lock_guard lock(mutex_);
    --threads_;
    return false;
  }
}

std::size_t BlockingPool::threadCount() {
  std::lock_guard lock(mutex_);
  return threads_;
}

bool BlockingPool::takeNext(Task& task) {
  for (auto& level : tasks_) {
    if (level.empty()) continue;
    task = std::move(level.front());
    level.pop_front();
    --queued_;
    return true;
  }
  return false;
}

void BlockingPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    Task task;
    if (takeNext(task)) {
      lock.unlock();
      runGuarded(task, "blocking pool");  // the global queues report their tasks' exceptions first
      task = Task();
      lock.lock();
      continue;
    }
    ++idle_;
    const bool woken = wake_.wait_for(lock, idleTimeout_, [this] { return queued_ > 0; });
    --idle_;
    if (!woken) {
      --threads_;
      return;
    }
  }
}

}  // namespace dispatch
