#include "dispatch/worker_pool.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "dispatch/guarded_call.h"
#include "dispatch/quiet_thread.h"
#include "dispatch/reactor.h"
#include "dispatch/spin_wait.h"
#include "dispatch/worker_pool_impl.h"

namespace dispatch {

namespace {

class ListGuard {
 public:
  explicit ListGuard(std::atomic_flag& flag) : flag_(flag) {
    while (flag_.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
  }
  ~ListGuard() { flag_.clear(std::memory_order_release); }
  ListGuard(const ListGuard&) = delete;
  ListGuard& operator=(const ListGuard&) = delete;

 private:
  std::atomic_flag& flag_;
};

}  // namespace

void WorkerPool::Impl::post(Task task) {
  state->push(std::move(task));
  // Pairs with the spinner's and the sleeper's checks of `queued` (all sequentially consistent):
  // either they see this task, or this post sees them spinning or asleep.
  if (state->spinning.load() == 0 && state->idle.load() > 0) state->wakeOne();
}

void WorkerPool::Impl::State::push(Task task) {
  ListGuard guard(listLock);
  tasks.push_back(std::move(task));
  queued.store(tasks.size());
}

Task WorkerPool::Impl::State::pop() {
  if (queued.load() == 0) return Task();
  ListGuard guard(listLock);
  if (tasks.empty()) return Task();
  Task task = std::move(tasks.front());
  tasks.pop_front();
  queued.store(tasks.size());
  return task;
}

void WorkerPool::Impl::State::wakeOne() {
  {
    std::lock_guard lock(sleepMutex);
    ++permits;
  }
  wake.notify_one();
}

// Waits up to kSpinTime for a task to be posted, taking the reactor's events meanwhile where the
// pool does (their handlers are posted, mostly to this pool). Returns whether work came. The thread
// leaves the spinners' count before it looks at `queued` again (in pop(), then in
// sleepUntilWoken()), so a post that counted on it as a spinner is always found.
bool WorkerPool::Impl::State::spinForWork() {
  Reactor* reactor = pollsReactor ? &Reactor::instance() : nullptr;
  const bool found = spinUntil([&] {
    if (reactor) reactor->pollFromSpinner();
    return queued.load() != 0 || stopping.load();
  });
  spinning.fetch_sub(1);
  return found;
}

void WorkerPool::Impl::State::sleepUntilWoken() {
  std::unique_lock lock(sleepMutex);
  idle.fetch_add(1);
  if (queued.load() == 0 && !stopping.load()) {
    wake.wait(lock, [this] { return permits > 0 || stopping.load(); });
    if (permits > 0) --permits;
  }
  idle.fetch_sub(1);
}

// A thread spins once after its last task, unless its recent waits for work were all long (see
// SpinBudget); a spin that found nothing ends in sleep, so that an idle pool uses no processor.
void WorkerPool::Impl::State::work() {
  SpinBudget budget;
  bool outOfWork = false;  // since the last task
  bool maySpin = true;
  for (;;) {
    if (Task task = pop()) {
      if (outOfWork) budget.workAt(SpinBudget::Clock::now());
      outOfWork = false;
      // Posts made while a spinner spun woke nobody; the spinner takes one of them, and the others
      // must not wait for its task while threads sleep (the task may run long).
      if (queued.load() != 0 && spinning.load() == 0 && idle.load() > 0) wakeOne();
      runGuarded(task, "worker pool");  // queues report their own tasks' exceptions first
      maySpin = true;
      continue;
    }
    if (!outOfWork) {
      outOfWork = true;
      budget.idleFrom(SpinBudget::Clock::now());
    }
    if (stopping.load() && queued.load() == 0) return;
    if (maySpin && budget.shouldSpin()) {
      maySpin = false;
      if (spinning.fetch_add(1) < maxSpinners) {
        // The last spinner to find nothing leaves the events to the reactor's own thread.
        if (!spinForWork() && pollsReactor && spinning.load() == 0)
          Reactor::instance().spinnersStopped();
        continue;
      }
      spinning.fetch_sub(1);
    }
    sleepUntilWoken();
    maySpin = true;
  }
}

WorkerPool::WorkerPool(std::size_t threads) : impl_(std::make_unique<Impl>()) {
  threads = std::max<std::size_t>(threads, 1);
  // Several spinners let a hop from one queue to another find a thread awake while other posts
  // (events from the reactor, say) take the rest: with fifty busy connections, two spinners left
  // most posts waking a sleeper, at a cost of several microseconds to the poster. A pool keeps at
  // least half its threads for work.
  impl_->state->maxSpinners = static_cast<int>(std::clamp<std::size_t>(threads / 2, 1, 4));
  impl_->threads.reserve(threads);
  // A system short of threads leaves a smaller pool, which still runs every task; only a pool
  // without a single thread is an error, of the caller that asked for it.
  try {
    for (std::size_t i = 0; i < threads; ++i) {
      impl_->threads.push_back(startQuietThread([state = impl_->state] { state->work(); }));
    }
  } catch (const std::system_error&) {
    if (impl_->threads.empty()) throw;
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(impl_->state->sleepMutex);
    impl_->state->stopping.store(true);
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
  static auto* pool = [] {
    auto* made = new std::shared_ptr<WorkerPool>(
        std::make_shared<WorkerPool>(std::max(2u, std::thread::hardware_concurrency())));
    (*made)->impl_->state->pollsReactor = true;  // the pool that serves sockets
    return made;
  }();
  return *pool;
}

std::size_t WorkerPool::threadCount() const {
  return impl_->threads.size();
}

}  // namespace dispatch
