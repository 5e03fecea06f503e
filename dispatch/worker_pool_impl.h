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
//   event and its handler cost no hop at all.
#pragma once

#include <atomic>
#include <condition_variable>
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
  // destroyed (a queue that its last batch re-posts is still drained).
  void post(Task task);

  // Shared with the threads, so that a pool whose last owner lets go of it on one of its own
  // threads can still be torn down there.
  struct State {
    void work();

    void push(Task task);
    Task pop();
    void wakeOne();
    bool spinForWork();
    void sleepUntilWoken();

    // The task list and its spin lock.
    std::atomic_flag listLock;
    std::deque<Task> tasks;
    std::atomic<std::size_t> queued{0};  // tasks.size(), readable without the lock

    std::atomic<int> spinning{0};  // threads spinning now, at most maxSpinners
    int maxSpinners = 1;
    std::atomic<bool> pollsReactor{false};  // spinners take the reactor's events (see reactor.h)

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
};

}  // namespace dispatch
