// How long the main queue keeps a task waiting, for liveness tests and benchmarks: a thread of its
// own posts a task every 10 ms and keeps the longest wait before one ran. Whoever runs the main
// queue meanwhile is what is measured.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "dispatch/main_queue.h"
#include "dispatch/queue.h"

namespace qp::testing {

class MainQueueStall {
 public:
  MainQueueStall()
      : thread_([this] {
          while (!stopping_) {
            const auto posted = Clock::now();
            dispatch::mainQueue()->async([longest = longest_, posted] {
              const auto waited = Clock::now() - posted;
              std::lock_guard lock(longest->mutex);
              longest->value = std::max(longest->value, waited);
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
        }) {}
  ~MainQueueStall() {
    stopping_ = true;
    thread_.join();
  }
  MainQueueStall(const MainQueueStall&) = delete;
  MainQueueStall& operator=(const MainQueueStall&) = delete;

  // The longest wait so far, of the tasks that have run.
  std::chrono::milliseconds longest() const {
    std::lock_guard lock(longest_->mutex);
    return std::chrono::duration_cast<std::chrono::milliseconds>(longest_->value);
  }

 private:
  using Clock = std::chrono::steady_clock;
  // Shared with the tasks, which may run after the probe is gone.
  struct Longest {
    std::mutex mutex;
    Clock::duration value{};
  };
  std::shared_ptr<Longest> longest_ = std::make_shared<Longest>();
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace qp::testing
