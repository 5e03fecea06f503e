#include <condition_variable>
#include <mutex>

#include "dispatch/main_queue.h"

namespace dispatch {

struct RunLoop::Impl {
  std::mutex mutex;
  std::condition_variable wake;
  bool woken = false;
  bool stopRequested = false;
};

RunLoop::RunLoop() : impl_(std::make_unique<Impl>()) {}

RunLoop::~RunLoop() = default;

void RunLoop::run() {
  setMainQueueDriver(this);
  for (;;) {
    {
      std::unique_lock lock(impl_->mutex);
      impl_->wake.wait(lock, [this] { return impl_->woken || impl_->stopRequested; });
      if (impl_->stopRequested) {
        impl_->stopRequested = false;
        break;
      }
      impl_->woken = false;
    }
    drainMainQueue();
  }
  setMainQueueDriver(nullptr);
}

void RunLoop::stop() {
  std::lock_guard lock(impl_->mutex);
  impl_->stopRequested = true;
  impl_->wake.notify_one();
}

void RunLoop::wakeUp() {
  std::lock_guard lock(impl_->mutex);
  impl_->woken = true;
  impl_->wake.notify_one();
}

}  // namespace dispatch
