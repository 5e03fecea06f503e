// Queues: the one way work is scheduled in this code base.
//
// A serial queue runs its tasks one at a time, in submission order, on a thread of a worker pool
// (or, with a target, as part of its target queue). A global queue runs its tasks concurrently on a
// pool made for blocking work (CUPS requests, name resolution) that grows beyond the core count, so
// that blocked tasks never starve the serial queues. The main queue is a serial queue whose tasks
// run on the thread that drives it (see main_queue.h).
//
// Synchronous submission runs the task on the calling thread once the queue is free: the caller
// takes the queue over instead of waiting for a worker, so nested synchronous calls across queues
// never tie up pool threads and cannot deadlock a small pool. A synchronous call to a queue that
// the calling thread already holds (somewhere up its stack of synchronous calls) runs inline.
// The main queue is the exception: its tasks always run on the main thread.
//
// A task that throws is reported on stderr with its queue's label, and its queue goes on as if it
// had returned; the exception reaches no caller, synchronous ones included.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "dispatch/task.h"

namespace dispatch {

class WorkerPool;
class Queue;
using QueuePtr = std::shared_ptr<Queue>;
using Duration = std::chrono::steady_clock::duration;

class Queue : public std::enable_shared_from_this<Queue> {
 public:
  virtual ~Queue();
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  const std::string& label() const { return label_; }
  virtual bool isConcurrent() const = 0;

  // Runs `task` later, on this queue.
  virtual void async(Task task) = 0;

  // Runs `task` on this queue and returns once it has run (see above for which thread runs it).
  virtual void sync(Task task) = 0;

  // Runs `task` at once on the calling thread, as a task of this queue, when the queue is free:
  // nothing waiting, nothing running, no target. Returns false without running it otherwise, and
  // whatever `task` returns: false tells the caller that `task` left its work undone (to submit it
  // after all). For work cheaper than the hop to a pool thread and back, which a caller whose own
  // queue stays busy would pay for in latency. Queues that cannot do this return false.
  virtual bool runNowIfFree(const std::function<bool()>& task);

  // Runs `task` on this queue once `delay` has passed. When the layer cannot set a timer for it
  // (see source.h), a line on stderr says so and a thread of the blocking pool waits instead.
  void after(Duration delay, Task task);

  // Queue-specific values: `key` is any address the caller owns; `value` is not owned.
  // Setting nullptr removes the entry. Safe from any thread.
  void setSpecific(const void* key, void* value);
  // The value set on this queue for `key`, else on its target, and so on; nullptr when none.
  void* getSpecific(const void* key) const;

  // The value for `key` as seen from the code now running: looked up on the queue this thread is
  // running a task of (and its targets); nullptr on a thread that runs no queue's task.
  static void* currentSpecific(const void* key);

  // The queue this thread is running a task of, or nullptr.
  static Queue* current();

  // True when this thread holds `this` somewhere up its stack of synchronous calls, or runs one of
  // its tasks. For a serial queue this means code can touch the queue's state without submitting.
  bool isCurrent() const;

  const QueuePtr& target() const { return target_; }

 protected:
  Queue(std::string label, QueuePtr target);

 private:
  struct Specifics;
  std::string label_;
  QueuePtr target_;
  std::unique_ptr<Specifics> specifics_;
};

// A serial queue on `pool` (the default pool when nullptr). With a `target`, the queue's tasks run
// as tasks of the target (and its pool is ignored).
QueuePtr makeSerialQueue(std::string label, QueuePtr target = nullptr,
                         std::shared_ptr<WorkerPool> pool = nullptr);

enum class Priority { High, Default, Low, Background };

// The shared concurrent queue for blocking work at `priority`.
QueuePtr globalQueue(Priority priority = Priority::Default);

// The main queue of the process (see main_queue.h for how it is driven).
QueuePtr mainQueue();

// Convenience: run `task` on `queue` after `delay`.
inline void after(Duration delay, const QueuePtr& queue, Task task) {
  queue->after(delay, std::move(task));
}

}  // namespace dispatch
