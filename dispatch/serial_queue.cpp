// A serial queue: an intrusive task list plus one atomic word that says how many tasks are waiting
// and whether someone is draining them. Whoever moves the word away from zero owns the queue and
// either drains it or hands it to a worker; submitting while it is owned costs two atomic steps.
//
// The owner drains on a pool thread (or as a task of the target queue). A synchronous caller takes
// the queue over instead of waiting for a worker: it queues a hand-over marker and, whenever the
// queue is not owned, becomes the owner and drains the tasks before its marker itself; while
// another thread owns the queue it waits until that owner reaches the marker and hands the queue
// over, or lets go of it. Either way the caller then runs its task on its own thread and hands
// what is left back to the pool. No waiter ever depends on a pool thread, so callers blocked in
// sync calls cannot starve a small pool into a deadlock.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "dispatch/guarded_call.h"
#include "dispatch/held_queues.h"
#include "dispatch/queue.h"
#include "dispatch/task_queue.h"
#include "dispatch/worker_pool.h"
#include "dispatch/worker_pool_impl.h"

namespace dispatch {

namespace {

// A synchronous caller waiting for its turn; `granted` is guarded by the queue's wait mutex.
struct Waiter {
  bool granted = false;
};

// The drain running on this thread, so that a hand-over marker can tell it to stop.
struct Drain {
  Waiter* reached = nullptr;
};
thread_local Drain* currentDrain = nullptr;

// Tasks a drainer runs before it lets the pool thread serve other queues.
constexpr std::uint64_t kBatch = 512;

class SerialQueue final : public Queue {
 public:
  SerialQueue(std::string label, QueuePtr target, std::shared_ptr<WorkerPool> pool)
      : Queue(std::move(label), std::move(target)), pool_(std::move(pool)) {
    if (!this->target() && !pool_) pool_ = WorkerPool::defaultPool();
  }

  bool isConcurrent() const override { return false; }

  void async(Task task) override {
    if (!task) return;
    // Count first, then link: the count never falls short of the tasks in the list, so a queue
    // that reads idle is empty, and a drainer that meets a counted task not yet linked waits for
    // it.
    const std::uint64_t before = state_.fetch_add(kOne, std::memory_order_seq_cst);
    tasks_.push(std::move(task));
    if (before == 0) handBack();
  }

  bool runNowIfFree(const std::function<bool()>& task) override {
    if (target()) return false;  // the target would have to be free too
    std::uint64_t idle = 0;
    if (!state_.compare_exchange_strong(idle, kOne | kRunning, std::memory_order_acquire))
      return false;
    bool done = true;  // a task that threw did what it could
    {
      HeldQueue held(this);
      auto run = [&] { done = task(); };
      runGuarded(run, label());
    }
    release();
    return done;
  }

  void sync(Task task) override {
    if (!task) return;
    if (isCurrent()) {
      HeldQueue held(this);
      runGuarded(task, label());
      return;
    }
    // Running as part of a serial target means holding the target too, or the task would run
    // beside the target's own tasks.
    if (target()) {
      target()->sync([this, &task] { syncOwned(task); });
    } else {
      syncOwned(task);
    }
  }

 private:
  // state_: kOne per waiting task (hand-over markers and a synchronous owner's own claim count as
  // tasks), plus kRunning while a thread owns the queue. Running implies at least one task, so
  // zero means idle with nothing to do; tasks without kRunning mean a drain has been requested and
  // the queue is free for a synchronous caller to take.
  static constexpr std::uint64_t kRunning = 1;
  static constexpr std::uint64_t kOne = 2;
  static std::uint64_t count(std::uint64_t state) { return state / kOne; }

  // `mayRunNext`: the pool thread posting the drain may keep it for itself (see
  // worker_pool_impl.h); not when this queue yields that thread to others.
  void schedule(bool mayRunNext = true) {
    Task drain = [self = std::static_pointer_cast<SerialQueue>(shared_from_this())] {
      self->drainRequested();
    };
    if (target()) {
      target()->async(std::move(drain));
    } else {
      pool_->impl().post(std::move(drain), mayRunNext);
    }
  }

  // A requested drain may find that a synchronous caller took the queue over in the meantime; then
  // it has nothing to do, and whoever holds the queue requests a new drain if one is needed.
  void drainRequested() {
    std::uint64_t state = state_.load(std::memory_order_acquire);
    do {
      if (state == 0 || (state & kRunning)) return;
    } while (!state_.compare_exchange_weak(state, state | kRunning, std::memory_order_acquire));
    Drain drain;
    switch (runTasks(drain, kBatch)) {
      case Stop::Idle:
        return;
      case Stop::Marker:
        grant(*drain.reached);
        return;
      case Stop::Limit:
        handBack(false);  // give other queues on the pool a turn
        return;
    }
  }

  // The queue has tasks and no owner: request a drain, and let waiting synchronous callers try to
  // take the queue first, since the pool may be busy with exactly those callers.
  void handBack(bool mayRunNext = true) {
    schedule(mayRunNext);
    if (waiters_.load(std::memory_order_seq_cst) == 0) return;
    std::lock_guard lock(waitMutex_);
    ++freedCount_;
    waitChanged_.notify_all();
  }

  void grant(Waiter& waiter) {
    std::lock_guard lock(waitMutex_);
    waiter.granted = true;
    waitChanged_.notify_all();
  }

  // Makes this thread the owner when the queue has tasks and no owner.
  bool claim() {
    std::uint64_t state = state_.load(std::memory_order_seq_cst);
    do {
      if (count(state) == 0 || (state & kRunning)) return false;
    } while (!state_.compare_exchange_weak(state, state | kRunning, std::memory_order_seq_cst));
    return true;
  }

  enum class Stop {
    Idle,    // no task left: ownership given up
    Marker,  // drain.reached: ownership passes to that caller, with its marker's count
    Limit,   // `limit` tasks ran: ownership given up, tasks left
  };

  // Runs tasks while this thread owns the queue. A synchronous caller passes kUntilMarker: its own
  // marker is counted, so the queue cannot run dry before a marker is reached.
  static constexpr std::uint64_t kUntilMarker = UINT64_MAX;
  Stop runTasks(Drain& drain, std::uint64_t limit) {
    HeldQueue held(this);
    Drain* outer = currentDrain;
    currentDrain = &drain;
    std::uint64_t ran = 0;
    std::uint64_t state = state_.load(std::memory_order_acquire);
    Stop stop;
    for (;;) {
      std::uint64_t taken = 0;
      const std::uint64_t available = count(state);
      while (taken < available && !drain.reached) {
        Task task = tasks_.pop();
        if (!task) {  // counted, but its producer has yet to link it: a moment
          std::this_thread::yield();
          continue;
        }
        ++taken;
        WorkerPool::handOverNext(true);  // a task posted by an earlier one has waited long enough
        runGuarded(task, label());
      }
      ran += taken;
      if (drain.reached) {
        state_.fetch_sub((taken - 1) * kOne, std::memory_order_release);
        stop = Stop::Marker;
        break;
      }
      const bool yield = ran >= limit;
      std::uint64_t next;
      do {
        next = state - taken * kOne;
        if (count(next) == 0) {
          next = 0;
        } else if (yield) {
          next &= ~kRunning;
        }
      } while (!state_.compare_exchange_weak(state, next, std::memory_order_seq_cst));
      if (next == 0) {
        stop = Stop::Idle;
        break;
      }
      if (yield) {
        stop = Stop::Limit;
        break;
      }
      state = next;
    }
    currentDrain = outer;
    return stop;
  }

  // Takes the queue over for a synchronous caller (see the top of the file), runs `task`, and hands
  // the queue back.
  void syncOwned(Task& task) {
    std::uint64_t idle = 0;
    if (!state_.compare_exchange_strong(idle, kOne | kRunning, std::memory_order_acquire)) {
      Waiter me;
      waiters_.fetch_add(1, std::memory_order_seq_cst);
      state_.fetch_add(kOne, std::memory_order_seq_cst);  // without an owner it is ours to claim
      tasks_.push([&me] { currentDrain->reached = &me; });
      waitForTurn(me);
      waiters_.fetch_sub(1, std::memory_order_relaxed);
    }
    {
      HeldQueue held(this);
      runGuarded(task, label());
    }
    release();
  }

  // Returns once `me` owns the queue: granted by the owner that reached its marker, or taken over
  // (with the tasks before the marker drained here) whenever the queue had no owner.
  void waitForTurn(Waiter& me) {
    for (;;) {
      std::uint64_t freed;
      {
        std::lock_guard lock(waitMutex_);
        if (me.granted) return;
        freed = freedCount_;
      }
      if (claim()) {
        Drain drain;
        runTasks(drain, kUntilMarker);
        if (drain.reached == &me) return;
        grant(*drain.reached);  // another caller's turn came first
        continue;
      }
      WorkerPool::handOverNext();  // the owner we wait for may need it
      std::unique_lock lock(waitMutex_);
      waitChanged_.wait(lock, [&] { return me.granted || freedCount_ != freed; });
    }
  }

  // Gives up a synchronous caller's ownership and its one count; tasks left go back to the pool.
  void release() {
    std::uint64_t state = state_.load(std::memory_order_relaxed);
    std::uint64_t next;
    do {
      next = state - kOne;
      next = count(next) == 0 ? 0 : next & ~kRunning;
    } while (!state_.compare_exchange_weak(state, next, std::memory_order_seq_cst));
    if (next != 0) handBack();
  }

  std::shared_ptr<WorkerPool> pool_;
  TaskQueue tasks_;
  std::atomic<std::uint64_t> state_{0};
  // Synchronous callers waiting for their turn; handBack() wakes them by bumping freedCount_.
  std::atomic<int> waiters_{0};
  std::mutex waitMutex_;
  std::condition_variable waitChanged_;
  std::uint64_t freedCount_ = 0;
};

}  // namespace

QueuePtr makeSerialQueue(std::string label, QueuePtr target, std::shared_ptr<WorkerPool> pool) {
  return std::make_shared<SerialQueue>(std::move(label), std::move(target), std::move(pool));
}

}  // namespace dispatch
