// The threads that drain serial queues. One default pool sized to the core count serves the whole
// process; tests make small pools of their own to show that nothing depends on the pool's size.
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

  // A task that a pool thread posts may wait for that thread's current task to end (see
  // worker_pool_impl.h). The layer calls this where a thread of any pool is about to block until
  // another task has run, and, with `onlyStale`, where a queue's drain starts its next task: the
  // thread's waiting task, if any (and only if it has waited long, with `onlyStale`), goes to its
  // pool's other threads. A task must block only in the layer's own waits (a queue's sync()).
  static void handOverNext(bool onlyStale = false);

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace dispatch
