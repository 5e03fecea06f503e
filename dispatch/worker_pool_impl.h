// The inside of a WorkerPool, for the queues that run on it.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "dispatch/task.h"
#include "dispatch/worker_pool.h"

namespace dispatch {

struct WorkerPool::Impl {
  // Runs `task` on one of the pool's threads. Safe from any thread, also while the pool is being
  // destroyed (a queue that its last batch re-posts is still drained).
  void post(Task task);

  // Shared with the threads, so that a pool whose last owner lets go of it on one of its own
  // threads can still be torn down there.
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> tasks;
    std::size_t idle = 0;
    bool stopping = false;
    void work();
  };
  std::shared_ptr<State> state = std::make_shared<State>();
  std::vector<std::thread> threads;
};

}  // namespace dispatch
