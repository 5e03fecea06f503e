#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "dispatch/main_queue.h"
#include "dispatch/spin_wait.h"

namespace dispatch {

struct RunLoop::Impl {
  std::mutex mutex;
  std::condition_variable wake;
  std::atomic<bool> woken{false};
  std::atomic<bool> stopRequested{false};
  bool sleeping = false;  // guarded by mutex: only a sleeping loop needs a notification
  SpinBudget budget;      // the loop's thread only

  // Like an idle pool thread, the loop looks for work a little while before it sleeps, where work
  // came soon the last time: a task that arrives meanwhile costs no wake-up of a sleeping thread.
  void spin() {
    budget.idleFrom(SpinBudget::Clock::now());
    if (budget.shouldSpin()) spinUntil([this] { return woken.load() || stopRequested.load(); });
  }
};

RunLoop::RunLoop() : impl_(std::make_unique<Impl>()) {}

RunLoop::~RunLoop() = default;

void RunLoop::run() {
  setMainQueueDriver(this);
  for (;;) {
    impl_->spin();
    {
      std::unique_lock lock(impl_->mutex);
      impl_->sleeping = true;
      impl_->wake.wait(lock, [this] { return impl_->woken || impl_->stopRequested; });
      impl_->sleeping = false;
      if (impl_->stopRequested) {
        impl_->stopRequested = false;
        break;
      }
      impl_->woken = false;
    }
    impl_->budget.workAt(SpinBudget::Clock::now());
    drainMainQueue();
  }
  setMainQueueDriver(nullptr);
}

void RunLoop::stop() {
  std::lock_guard lock(impl_->mutex);
  impl_->stopRequested = true;
  if (impl_->sleeping) impl_->wake.notify_one();
}

void RunLoop::wakeUp() {
  std::lock_guard lock(impl_->mutex);
  impl_->woken = true;
  if (impl_->sleeping) impl_->wake.notify_one();
}

}  // namespace dispatch
