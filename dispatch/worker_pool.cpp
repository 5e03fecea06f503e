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

// How long a task waits in its poster's slot before another thread may take it: longer than the
// rest of a hop's task usually runs after it posts (a socket's queue finishing its pass), well
// short of a spin.
constexpr std::int64_t kNextWaitNs = 50'000;
// Tasks a thread runs in a row from its own slot before it looks at the list again.
constexpr int kMaxNextRuns = 8;
// How often the watcher looks at the slots while they are in use: the longest a task waits in a
// slot, give or take a wake-up. A thousand looks a second while the pool works cost it next to
// nothing.
constexpr auto kWatchPeriod = std::chrono::milliseconds(1);

// The pool thread running here, if any.
struct Worker {
  WorkerPool::Impl::State* pool = nullptr;
  WorkerPool::Impl::NextSlot* slot = nullptr;
  int nextRuns = 0;  // tasks run in a row from the slot
};
thread_local Worker self;

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void WorkerPool::Impl::post(Task task, bool mayRunNext) {
  if (mayRunNext && self.pool == state.get() && state->keepsNext && self.nextRuns < kMaxNextRuns &&
      state->putNext(*self.slot, task)) {
    return;
  }
  state->pushAndWake(std::move(task));
}

void WorkerPool::Impl::State::pushAndWake(Task task) {
  push(std::move(task));
  // Pairs with the spinner's and the sleeper's checks of `queued` (all sequentially consistent):
  // either they see this task, or this post sees them spinning or asleep.
  if (spinning.load() == 0 && idle.load() > 0) wakeOne();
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

bool WorkerPool::Impl::State::putNext(NextSlot& mine, Task& task) {
  if (mine.full.load(std::memory_order_relaxed)) return false;  // only this thread fills it
  ListGuard guard(mine.lock);
  mine.task = std::move(task);
  mine.since.store(nowNs());
  mine.full.store(true);
  slotsFull.fetch_add(1);
  // Pairs with the watcher's check of `slotsFull` as it stops watching (both sequentially
  // consistent): either it sees this task, or this post sees it stopped.
  if (!watching.load()) wakeWatcher();
  return true;
}

void WorkerPool::Impl::State::wakeWatcher() {
  if (watching.exchange(true)) return;  // another post woke it
  {
    std::lock_guard lock(watchMutex);  // the watcher is either before its check or waiting
  }
  watchWake.notify_one();
}

bool WorkerPool::Impl::State::wakeForWaitingTasks(std::int64_t lastLook) {
  const std::int64_t now = nowNs();
  bool used = false;
  for (const auto& slot : slots) {
    // The woken thread takes the task from the slot itself (see findWork()): the watcher moves no
    // task, so it allocates nothing and can lose nothing.
    if (isStale(*slot, now) && spinning.load() == 0 && idle.load() > 0) wakeOneUnlessOneIsWaking();
    used = used || slot->full.load() || slot->since.load() >= lastLook;
  }
  return used;
}

// The watcher's thread (see worker_pool_impl.h).
void WorkerPool::Impl::State::watch() {
  std::unique_lock lock(watchMutex);
  std::int64_t lastLook = nowNs();
  for (;;) {
    if (!watching.load()) {
      watchWake.wait(lock, [this] { return watching.load() || stopping.load(); });
      lastLook = nowNs();
    }
    if (watchWake.wait_for(lock, kWatchPeriod, [this] { return stopping.load(); })) return;
    lock.unlock();
    const std::int64_t now = nowNs();
    const bool used = wakeForWaitingTasks(lastLook);
    lastLook = now;
    lock.lock();
    if (!used) {
      watching.store(false);
      if (slotsFull.load() != 0) watching.store(true);  // filled as it stopped
    }
  }
}

Task WorkerPool::Impl::State::takeNext(NextSlot& slot) {
  if (!slot.full.load()) return Task();
  ListGuard guard(slot.lock);
  if (!slot.full.load()) return Task();
  Task task = std::move(slot.task);
  slot.task = Task();
  slot.full.store(false);
  slotsFull.fetch_sub(1);
  return task;
}

bool WorkerPool::Impl::State::isStale(const NextSlot& slot, std::int64_t now) {
  return slot.full.load() && now - slot.since.load() >= kNextWaitNs;
}

// Another thread's slot whose task has waited too long, if any.
WorkerPool::Impl::NextSlot* WorkerPool::Impl::State::staleSlot(const NextSlot& mine) const {
  if (slotsFull.load() == 0) return nullptr;
  const std::int64_t now = nowNs();
  for (const auto& slot : slots) {
    if (slot.get() != &mine && isStale(*slot, now)) return slot.get();
  }
  return nullptr;
}

// The thread's own slot first (within its run of them), then the list, then a task that has
// waited too long in another thread's slot.
Task WorkerPool::Impl::State::findWork(NextSlot& mine) {
  if (self.nextRuns < kMaxNextRuns) {
    if (Task task = takeNext(mine)) {
      ++self.nextRuns;
      return task;
    }
  }
  self.nextRuns = 0;
  if (Task task = pop()) return task;
  if (Task task = takeNext(mine)) return task;
  NextSlot* stale = staleSlot(mine);
  return stale ? takeNext(*stale) : Task();
}

void WorkerPool::handOverNext(bool onlyStale) {
  if (!self.pool || !self.slot->full.load()) return;
  if (onlyStale && !Impl::State::isStale(*self.slot, nowNs())) return;
  if (Task task = self.pool->takeNext(*self.slot)) self.pool->pushAndWake(std::move(task));
}

void WorkerPool::Impl::State::wakeOne() {
  {
    std::lock_guard lock(sleepMutex);
    ++permits;
  }
  wake.notify_one();
}

// The watcher looks every kWatchPeriod, and a thread it woke may not have run yet on a loaded
// machine: a wake for each look would leave permits that wake threads later for nothing.
void WorkerPool::Impl::State::wakeOneUnlessOneIsWaking() {
  {
    std::lock_guard lock(sleepMutex);
    if (permits > 0) return;
    ++permits;
  }
  wake.notify_one();
}

// Waits up to kSpinTime for work, taking the reactor's events meanwhile where the pool does (their
// handlers are posted, mostly to this pool, and usually to this thread's slot). Returns whether
// work came. The thread leaves the spinners' count before it looks for work again (in findWork(),
// then in sleepUntilWoken()), so a post that counted on it as a spinner is always found.
bool WorkerPool::Impl::State::spinForWork(const NextSlot& mine) {
  Reactor* reactor = pollsReactor ? &Reactor::instance() : nullptr;
  const bool found = spinUntil([&] {
    if (reactor) reactor->pollFromSpinner();
    return mine.full.load() || queued.load() != 0 || stopping.load() || staleSlot(mine);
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
void WorkerPool::Impl::State::work(NextSlot& mine) {
  self = Worker{this, &mine, 0};
  SpinBudget budget;
  bool outOfWork = false;  // since the last task
  bool maySpin = true;
  for (;;) {
    if (Task task = findWork(mine)) {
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
        if (!spinForWork(mine) && pollsReactor && spinning.load() == 0)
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
  for (std::size_t i = 0; i < threads; ++i)
    impl_->state->slots.push_back(std::make_unique<Impl::NextSlot>());
  // A system short of threads leaves a smaller pool, which still runs every task; only a pool
  // without a single thread is an error, of the caller that asked for it.
  try {
    for (std::size_t i = 0; i < threads; ++i) {
      impl_->threads.push_back(startQuietThread(
          [state = impl_->state, slot = impl_->state->slots[i].get()] { state->work(*slot); }));
    }
  } catch (const std::system_error&) {
    if (impl_->threads.empty()) throw;
  }
  try {
    impl_->watcher = startQuietThread([state = impl_->state] { state->watch(); });
  } catch (const std::system_error&) {
    impl_->state->keepsNext = false;  // no task may then wait for its poster
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(impl_->state->sleepMutex);
    impl_->state->stopping.store(true);
  }
  impl_->state->wake.notify_all();
  { std::lock_guard lock(impl_->state->watchMutex); }
  impl_->state->watchWake.notify_all();
  if (impl_->watcher.joinable()) impl_->watcher.join();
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
