// A serial queue: an intrusive task list plus one atomic word that says how many tasks are waiting
// and whether someone is draining them. Whoever moves the word away from zero owns the queue and
// either drains it or hands it to a worker; submitting while it is owned costs two atomic steps.
//
// The owner drains on a pool thread (or as a task of the target queue). A synchronous caller takes
// the queue over instead of waiting for a worker: it queues a hand-over marker and either becomes
// the owner at once (the queue was idle or only waiting for a worker), draining the tasks queued
// before its marker itself, or waits until the current owner reaches the marker and hands the
// queue over. Either way the caller then runs its task on its own thread and hands what is left
// back to the pool.
#include <cstdint>
#include <thread>

#include "dispatch/completion.h"
#include "dispatch/held_queues.h"
#include "dispatch/queue.h"
#include "dispatch/task_queue.h"
#include "dispatch/worker_pool.h"
#include "dispatch/worker_pool_impl.h"

namespace dispatch {

namespace {

// The drain running on this thread, so that a hand-over marker can tell it to stop.
struct Drain {
  Completion* reached = nullptr;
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
    tasks_.push(std::move(task));
    if (state_.fetch_add(kOne, std::memory_order_acq_rel) == 0) schedule();
  }

  void sync(Task task) override {
    if (!task) return;
    if (isCurrent()) {
      HeldQueue held(this);
      task();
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
  // zero means idle with nothing to do; tasks without kRunning mean a drain has been requested.
  static constexpr std::uint64_t kRunning = 1;
  static constexpr std::uint64_t kOne = 2;
  static std::uint64_t count(std::uint64_t state) { return state / kOne; }

  void schedule() {
    Task drain = [self = std::static_pointer_cast<SerialQueue>(shared_from_this())] {
      self->drainRequested();
    };
    if (target()) {
      target()->async(std::move(drain));
    } else {
      pool_->impl().post(std::move(drain));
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
    if (runTasks(drain, kBatch)) return;
    if (drain.reached) {
      drain.reached->signal();
    } else {
      schedule();  // batch used up: give other queues on the pool a turn
    }
  }

  // Runs tasks while this thread owns the queue. Returns true when the queue went idle (ownership
  // given up); false when a hand-over marker was reached (drain.reached, ownership passes to that
  // caller with the marker's count) or when `limit` tasks ran (ownership given up, tasks left).
  bool runTasks(Drain& drain, std::uint64_t limit) {
    HeldQueue held(this);
    Drain* outer = currentDrain;
    currentDrain = &drain;
    std::uint64_t ran = 0;
    std::uint64_t state = state_.load(std::memory_order_acquire);
    bool idle = false;
    for (;;) {
      // Every counted task is already linked, so exactly count(state) tasks can be taken now.
      std::uint64_t taken = 0;
      const std::uint64_t available = count(state);
      while (taken < available && !drain.reached) {
        Task task = tasks_.pop();
        if (!task) {  // a producer between its two steps: it finishes in a moment
          std::this_thread::yield();
          continue;
        }
        ++taken;
        task();
      }
      ran += taken;
      if (drain.reached) {
        state_.fetch_sub((taken - 1) * kOne, std::memory_order_release);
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
      } while (!state_.compare_exchange_weak(state, next, std::memory_order_acq_rel));
      if (next == 0) {
        idle = true;
        break;
      }
      if (yield) break;
      state = next;
    }
    currentDrain = outer;
    return idle;
  }

  // Takes the queue over for a synchronous caller (see the top of the file), runs `task`, and hands
  // the queue back.
  void syncOwned(Task& task) {
    std::uint64_t idle = 0;
    if (!state_.compare_exchange_strong(idle, kOne | kRunning, std::memory_order_acquire)) {
      Completion mine;
      tasks_.push([&mine] { currentDrain->reached = &mine; });
      std::uint64_t state = state_.load(std::memory_order_relaxed);
      bool owner;
      do {
        owner = !(state & kRunning);
      } while (!state_.compare_exchange_weak(state, (state + kOne) | kRunning,
                                             std::memory_order_acq_rel));
      if (owner) {
        Drain drain;
        runTasks(drain, UINT64_MAX);  // stops at a marker at the latest: ours is queued
        if (drain.reached != &mine) {
          drain.reached->signal();
          mine.wait();
        }
      } else {
        mine.wait();
      }
    }
    {
      HeldQueue held(this);
      task();
    }
    release();
  }

  // Gives up a synchronous caller's ownership and its one count; tasks left go back to the pool.
  void release() {
    std::uint64_t state = state_.load(std::memory_order_relaxed);
    std::uint64_t next;
    do {
      next = state - kOne;
      next = count(next) == 0 ? 0 : next & ~kRunning;
    } while (!state_.compare_exchange_weak(state, next, std::memory_order_acq_rel));
    if (next != 0) schedule();
  }

  std::shared_ptr<WorkerPool> pool_;
  TaskQueue tasks_;
  std::atomic<std::uint64_t> state_{0};
};

}  // namespace

QueuePtr makeSerialQueue(std::string label, QueuePtr target, std::shared_ptr<WorkerPool> pool) {
  return std::make_shared<SerialQueue>(std::move(label), std::move(target), std::move(pool));
}

}  // namespace dispatch
