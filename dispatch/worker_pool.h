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

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace dispatch
