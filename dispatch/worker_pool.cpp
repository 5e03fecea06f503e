#include "dispatch/worker_pool.h"

#include <algorithm>

#include "dispatch/quiet_thread.h"
#include "dispatch/worker_pool_impl.h"

namespace dispatch {

void WorkerPool::Impl::post(Task task) {
  std::unique_lock lock(state->mutex);
  state->tasks.push_back(std::move(task));
  const bool wakeOne = state->idle > 0;
  lock.unlock();
  if (wakeOne) state->wake.notify_one();
}

void WorkerPool::Impl::State::work() {
  std::unique_lock lock(mutex);
  for (;;) {
    if (tasks.empty()) {
      if (stopping) return;
      ++idle;
      wake.wait(lock, [this] { return !tasks.empty() || stopping; });
      --idle;
      continue;
    }
    Task task = std::move(tasks.front());
    tasks.pop_front();
    lock.unlock();
    task();
    task = Task();  // release what the task holds before taking the lock again
    lock.lock();
  }
}

WorkerPool::WorkerPool(std::size_t threads) : impl_(std::make_unique<Impl>()) {
  threads = std::max<std::size_t>(threads, 1);
  impl_->threads.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    impl_->threads.push_back(startQuietThread([state = impl_->state] { state->work(); }));
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(impl_->state->mutex);
    impl_->state->stopping = true;
  }
  impl_->state->wake.notify_all();
  for (auto& thread : impl_->threads) {
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();  // the last owner let go inside one of our tasks; that thread ends itself
    } else {
      thread.join();
    }
  }
}

std::shared_ptr<WorkerPool> WorkerPool::defaultPool() {
  // Never destroyed: queues may still run while static objects are torn down at exit.
  static auto* pool = new std::shared_ptr<WorkerPool>(
      std::make_shared<WorkerPool>(std::max(2u, std::thread::hardware_concurrency())));
  return *pool;
}

std::size_t WorkerPool::threadCount() const {
  return impl_->threads.size();
}

}  // namespace dispatch
