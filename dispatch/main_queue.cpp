// The main queue: a serial queue whose tasks run only where its driver calls drainMainQueue().
#include "dispatch/main_queue.h"

#include <deque>
#include <mutex>
#include <thread>

#include "dispatch/completion.h"
#include "dispatch/guarded_call.h"
#include "dispatch/held_queues.h"
#include "dispatch/queue.h"
#include "dispatch/worker_pool.h"

namespace dispatch {

namespace {

class MainQueue final : public Queue {
 public:
  MainQueue() : Queue("main", nullptr) {}

  bool isConcurrent() const override { return false; }

  void async(Task task) override {
    if (!task) return;
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    wakeDriverLocked();
  }

  // On the main thread the queue is either draining further up the stack or waiting for the
  // event loop that this very thread runs: either way the task can only run here and now.
  void sync(Task task) override {
    if (!task) return;
    if (isCurrent() || isMainThread()) {
      HeldQueue held(this);
      runGuarded(task, label());
      return;
    }
    Completion done;
    async([this, &task, &done] {
      runGuarded(task, label());
      done.signal();
    });
    WorkerPool::handOverNext();  // the main thread's task may wait for it
    done.wait();
  }

  void setDriver(MainQueueDriver* driver) {
    std::lock_guard lock(mutex_);
    driver_ = driver;
    wakePending_ = false;
    // Without a driver no thread runs the main queue, so none may run its tasks inline either.
    mainThread_ = driver ? std::this_thread::get_id() : std::thread::id();
    wakeDriverLocked();
  }

  bool onMainThread() {
    std::lock_guard lock(mutex_);
    return mainThread_ == std::this_thread::get_id();
  }

  // Runs the tasks that were queued when the drain began; later ones wait for the next wake-up,
  // so that a task that keeps re-submitting itself cannot starve the driver's event loop.
  void drain() {
    std::unique_lock lock(mutex_);
    wakePending_ = false;
    std::size_t n = tasks_.size();
    HeldQueue held(this);
    while (n-- > 0 && !tasks_.empty()) {
      Task task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      runGuarded(task, label());
      task = Task();
      lock.lock();
    }
    if (!tasks_.empty()) wakeDriverLocked();
  }

 private:
  // The driver is called under the mutex so that it cannot be uninstalled (and destroyed) while
  // being woken; wakeUp() must therefore not call back into the dispatch layer.
  void wakeDriverLocked() {
    if (!driver_ || wakePending_ || tasks_.empty()) return;
    wakePending_ = true;
    driver_->wakeUp();
  }

  std::mutex mutex_;
  std::deque<Task> tasks_;
  MainQueueDriver* driver_ = nullptr;
  std::thread::id mainThread_;
  bool wakePending_ = false;
};

MainQueue& theMainQueue() {
  static auto* queue = new std::shared_ptr<MainQueue>(std::make_shared<MainQueue>());
  return **queue;
}

}  // namespace

QueuePtr mainQueue() {
  return theMainQueue().shared_from_this();
}

void setMainQueueDriver(MainQueueDriver* driver) {
  theMainQueue().setDriver(driver);
}

void drainMainQueue() {
  theMainQueue().drain();
}

bool isMainThread() {
  return theMainQueue().onMainThread();
}

}  // namespace dispatch
