// The threads behind the global queues. Their tasks may block for seconds (a CUPS request, a name
// lookup), so the pool starts a new thread whenever more tasks wait than threads are idle, up to a
// cap, and lets a thread go after it has been idle for a while.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

#include "dispatch/task.h"

namespace dispatch {

class BlockingPool {
 public:
  static constexpr std::size_t kMaxThreads = 64;
  static constexpr std::chrono::seconds kIdleTimeout{10};
  static constexpr std::size_t kLevels = 4;  // priorities, most urgent first

  // The pool of the process; never destroyed, since global tasks may outlive static objects.
  static BlockingPool& instance();

  // A pool of its own, for tests. Its threads hold on to it: destroy it only once threadCount()
  // is back to zero.
  explicit BlockingPool(std::chrono::milliseconds idleTimeout) : idleTimeout_(idleTimeout) {}

  void post(std::size_t level, Task task);
  std::size_t threadCount();

 private:
  bool startThread();
  void work();
  bool takeNext(Task& task);

  const std::chrono::milliseconds idleTimeout_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::array<std::deque<Task>, kLevels> tasks_;
  std::size_t queued_ = 0;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
};

}  // namespace dispatch
