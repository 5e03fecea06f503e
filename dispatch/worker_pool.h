// The threads that drain serial queues. One default pool sized to the core count serves the whole
// process; tests make small pools of their own to show that nothing depends on the pool's size.
//
// What the pool guarantees: a task handed to it starts on a free thread of the pool within about a
// millisecond (a few on a loaded machine), whatever the thread that posted it does next: runs
// on, computes, blocks in a system call, or waits on something outside the layer, the posted task
// itself included. The task may instead run on its poster's thread, right after the poster's
// task, when that comes first (see worker_pool_impl.h). Only when every thread of the pool is busy
// does a task wait for one of them to be free. An idle pool keeps no thread awake.
#pragma once

#include <cstddef>
#include <memory>

namespace dispatch {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads);
  ~WorkerPool();  // finishes the work already handed to the pool, then joins its threads
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  static std::shared_ptr<WorkerPool> defaultPool();
  std::size_t threadCount() const;

  // A task that a pool thread posts may wait a little for that thread's current task to end (see
  // worker_pool_impl.h). The layer calls this where a thread of any pool is about to block until
  // another task has run, and, with `onlyStale`, where a queue's drain starts its next task: the
  // thread's waiting task, if any (and only if it has waited long, with `onlyStale`), goes to its
  // pool's other threads at once rather than when the pool's watcher finds it.
  static void handOverNext(bool onlyStale = false);

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace dispatch
