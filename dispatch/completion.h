// A one-time signal between two threads: one thread waits until another says it may go on.
// Signalling under the mutex lets the waiter (which usually owns this object on its stack) return
// and destroy it as soon as wait() returns, without racing the signalling thread.
#pragma once

#include <condition_variable>
#include <mutex>

namespace dispatch {

class Completion {
 public:
  void signal() {
    std::lock_guard lock(mutex_);
    done_ = true;
    wake_.notify_one();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return done_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
};

}  // namespace dispatch
