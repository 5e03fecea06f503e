// The inside of a WorkerPool, for the queues that run on it.
//
// Work on sockets hops between queues several times per message, and waking a sleeping thread
// costs far more than the work of one hop (tens of microseconds on a virtual machine, against a
// fraction of one for the hop). So the pool avoids sleeping and waking on the path of a hop:
// - the task list is guarded by a spin lock, whose holders only push or pop, so that a thread
//   never sleeps on the list itself;
// - a thread that runs out of work spins for a short while (see spin_wait.h) before it sleeps,
//   and while one spins a post wakes nobody: the spinner takes the task. At most half the threads
//   spin, four at most, so an idle pool burns at most four cores for a fifth of a millisecond
//   after its last task. A thread whose recent waits for work all outlasted a spin does not spin
//   (see SpinBudget): requests that each wait on a disk would otherwise pay a spin apiece.
//   (Waking a new spinner whenever a spinner finds work was tried: the wake costs the finder more
//   than it saves.)
// - the default pool's spinners also take the reactor's events (see reactor.h), so that a socket's
//   event and its handler cost no hop at all;
// - a task that a pool thread posts goes to the poster's own "next" slot rather than to the list,
//   and the poster runs it as soon as its current task ends, waking nobody: a hop from one queue
//   to the next (a socket's queue telling its delegate's queue) then stays on the thread whose
//   caches hold its data, and the spinners, finding nothing, go to sleep. A thread runs at most
//   kMaxNextRuns tasks in a row from its slot before it looks at the list again, so that a chain
//   of hops cannot hold the list back.
// A slot is not private, since its poster's task may go on for long (compute, block in the
// kernel, wait for the very task it posted): a task that has waited in a slot for kNextWaitNs is
// any thread's to take. A spinner takes it; a queue's drain hands it to the list when a task of
// the drain starts after that wait; a thread hands it over before it blocks in the layer's own
// waits (see WorkerPool::handOverNext()); and, where none of them comes, a thread the pool's
// watcher wakes takes it.
// The watcher is a thread of its own that sleeps without a deadline while every slot is empty and
// nothing has been put in one since it last looked. The first task put in a slot after that wakes
// it (the only wake-up a slot costs, and only at the start of a stream of hops); from then on it
// looks at the slots every kWatchPeriod, wakes a sleeping thread for a task that has waited too
// long (unless a thread spins, which takes it anyway, or one woken before is still on its way),
// and goes back to its deadless sleep after one period in which no slot was used. (Waking a thread
// for every task put in a slot was tried: it costs as much as having no slot.) So a task waits in
// a slot at most about kWatchPeriod, and an idle pool has no thread awake. The watcher moves no
// task itself, so it allocates nothing and nothing it does can throw or lose a task.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "dispatch/task.h"
#include "dispatch/worker_pool.h"

namespace dispatch {

struct WorkerPool::Impl {
  // Runs `task` on one of the pool's threads. Safe from any thread, also while the pool is being
  // destroyed (a queue that its last batch re-posts is still drained). A thread of the pool may
  // keep the task for itself, to run after its current task; `mayRunNext` false sends it to the
  // list (a queue that yields its thread to others).
  void post(Task task, bool mayRunNext = true);

  // A thread's next task (see the top of the file). Only its thread fills it; any thread may
  // empty it.
  struct NextSlot {
    std::atomic_flag lock;  // guards task
    Task task;
    std::atomic<std::int64_t> since{0};  // steady clock, ns: when it was filled
    std::atomic<bool> full{false};
  };

  // Shared with the threads, so that a pool whose last owner lets go of it on one of its own
  // threads can still be torn down there.
  struct State {
    void work(NextSlot& mine);

    void push(Task task);
    void pushAndWake(Task task);  // wakes a sleeper unless a thread spins
    Task pop();
    bool putNext(NextSlot& mine, Task& task);
    void wakeWatcher();
    void watch();
    // Wakes a sleeping thread for the tasks that have waited too long in a slot, unless a thread
    // spins or one woken before is still on its way; returns whether a slot holds a task or has
    // been filled since `lastLook` (steady clock, ns).
    bool wakeForWaitingTasks(std::int64_t lastLook);
    Task takeNext(NextSlot& slot);
    static bool isStale(const NextSlot& slot, std::int64_t now);
    NextSlot* staleSlot(const NextSlot& mine) const;
    Task findWork(NextSlot& mine);
    void wakeOne();
    void wakeOneUnlessOneIsWaking();
    bool spinForWork(const NextSlot& mine);
    void sleepUntilWoken();

    // The task list and its spin lock.
    std::atomic_flag listLock;
    std::deque<Task> tasks;
    std::atomic<std::size_t> queued{0};  // tasks.size(), readable without the lock

    std::atomic<int> spinning{0};  // threads spinning now, at most maxSpinners
    int maxSpinners = 1;
    std::atomic<bool> pollsReactor{false};  // spinners take the reactor's events (see reactor.h)

    // One slot per thread, made before the threads start and never moved. Without a watcher
    // (no thread could be started for it) no task waits in a slot.
    std::vector<std::unique_ptr<NextSlot>> slots;
    std::atomic<int> slotsFull{0};
    bool keepsNext = true;

    // The watcher (see the top of the file): `watching` while it looks at the slots periodically.
    std::mutex watchMutex;
    std::condition_variable watchWake;
    std::atomic<bool> watching{false};

    // Sleeping threads wait for a permit. `idle` counts them; a post that sees one hands out a
    // permit.
    std::mutex sleepMutex;
    std::condition_variable wake;
    std::atomic<std::size_t> idle{0};
    std::size_t permits = 0;
    std::atomic<bool> stopping{false};
  };
  std::shared_ptr<State> state = std::make_shared<State>();
  std::vector<std::thread> threads;
  std::thread watcher;
};

}  // namespace dispatch
